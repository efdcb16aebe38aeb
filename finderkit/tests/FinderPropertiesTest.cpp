// Item properties against finderd, the stand-in Finder, in another process:
// kinds as the desktop names them, comments in user.xdg.comment, the view
// font and size from finderd's preferences, icons from the item's resource
// fork or the icon theme.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderProperties.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "testing/FinderdTestSupport.h"

namespace {

using finderd_test::Desc;
using finderd_test::RunningFinder;
using finderd_test::SendToFinder;
using tw::test::ReadFile;
using tw::test::WriteFile;

// The same idle adapter as the requests need: a non-null procedure forwarding to
// MoreAESimpleIdleFunction.
Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) { return MoreAESimpleIdleFunction(nullptr, sleep, rgn); }

// Resolves a path to an FSRef. A failure is recorded against the test together with the path, but
// the zeroed ref is still returned, so the caller carries on.
FSRef RefOf(const std::string& path) {
  FSRef ref{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// Goes through an FSRef because the FSSpec comes from FSGetCatalogInfo. On failure the path is
// recorded and the spec stays zeroed.
FSSpec SpecOf(const std::string& path) {
  FSRef ref = RefOf(path);
  FSSpec spec{};
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

std::string Attr(const std::string& path) {
  char value[1024];
  const ssize_t n = ::getxattr(path.c_str(), "user.xdg.comment", value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, size_t(n));
}

// The first byte is the length, so a Str255 gives at most 255 characters.
std::string PString(const Str255 s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Copies a CFString as UTF-8 into a 4096-byte buffer. A null string, or one that does not fit,
// reads as "<bad>".
std::string UTF8(CFStringRef s) {
  char buffer[4096];
  if (s == nullptr || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<bad>";
  return buffer;
}

// A 1x1 PNG (red, opaque), written by hand.
const unsigned char kOnePixelPNG[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
    0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
    0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82};

class FinderProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kinds are the database's words in its own language.
    ::setenv("LANGUAGE", "C", 1);
    // The folder, the text file and the PNG give the tests one item of each kind they check, all
    // under the private environment's root.
    work_ = env_.root() + "/work";
    std::filesystem::create_directories(work_ + "/Folder");
    WriteFile(work_ + "/notes.txt", "Some words.\n");
    WriteFile(work_ + "/picture.png", std::string(reinterpret_cast<const char*>(kOnePixelPNG), sizeof kOnePixelPNG));
    // Probes whether the file system takes user attributes. Where it does not, the comment test
    // skips instead of failing.
    if (::setxattr((work_ + "/notes.txt").c_str(), "user.tw.probe", "x", 1, 0) != 0) attributes_ = false;
    // finderd starts only after the items exist. If it fails to come up, the test stops and shows
    // its stderr.
    finder_ = std::make_unique<RunningFinder>();
    ASSERT_TRUE(finder_->ok()) << finder_->child().Stderr();
  }
  void TearDown() override {
    // Quits finderd only if it is still running, and expects exit status 0.
    if (finder_ && finder_->child().running()) {
      EXPECT_EQ(finder_->Quit(), 0);
    }
  }

  tw::test::PrivateEnvironment env_;
  std::string work_;
  bool attributes_ = true;
  std::unique_ptr<RunningFinder> finder_;
};

// Each item's kind is read twice: as a Str255 through its FSSpec and as a CFString through its
// FSRef. Both must give the same words, in the language set above.
TEST_F(FinderProperties, KindsAsTheDesktopNamesThem) {
  const struct {
    std::string name, kind;
  } rows[] = {{"Folder", "folder"}, {"notes.txt", "plain text document"}, {"picture.png", "PNG image"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = work_ + "/" + row.name;
    const FSSpec spec = SpecOf(path);
    Str255 kind = {0};
    ASSERT_EQ(noErr, MoreFEGetKind(&spec, kind, Idle));
    EXPECT_EQ(row.kind, PString(kind));
    const FSRef ref = RefOf(path);
    CFStringRef text = nullptr;
    ASSERT_EQ(noErr, MoreFEGetKindCFString(&ref, &text, Idle));
    EXPECT_EQ(row.kind, UTF8(text));
    // The caller releases the string the CFString reader returns.
    CFRelease(text);
  }
}

// Sends raw get-data and set-data events for property objects of one item, so the Finder's own
// error replies are seen directly. Writing the kind must be refused with errAEWriteDenied.
TEST_F(FinderProperties, KindIsReadOnlyAndAMissingItemIsNoSuchObject) {
  const FSSpec spec = SpecOf(work_ + "/notes.txt");
  AEDesc item;
  MoreAENullDesc(&item);
  ASSERT_EQ(noErr, MoreAEOCreateObjSpecifierFromFSSpec(&spec, &item));
  // send returns the send's own error if that failed, otherwise the error the reply carries, so
  // both paths compare against one code.
  auto send = [&](DescType code, AEEventID id) {
    AEDesc container, property;
    MoreAENullDesc(&property);
    EXPECT_EQ(noErr, AEDuplicateDesc(&item, &container));
    EXPECT_EQ(noErr, MoreAEOCreatePropertyObject(code, &container, &property));
    MoreAEDisposeDesc(&container);
    Desc reply;
    // A set-data also carries a one-character UTF-8 data parameter; @ places the property object
    // as the direct object.
    OSErr err = id == kAESetData ? SendToFinder(finder_->psn(), kAECoreSuite, id, &reply,
                                                "'----':@,data:'utf8'(\"x\")", &property)
                                 : SendToFinder(finder_->psn(), kAECoreSuite, id, &reply, "'----':@", &property);
    MoreAEDisposeDesc(&property);
    return err != noErr ? SInt32(err) : finderd_test::ReplyError(reply.get());
  };
  EXPECT_EQ(errAEWriteDenied, send(kMoreFEKindProperty, kAESetData));

  // The item is gone: its properties are no object, read or written.
  ASSERT_EQ(0, ::unlink((work_ + "/notes.txt").c_str()));
  // The specifier still names the deleted file. Reading its kind, comment or icon must give
  // errAENoSuchObject, and so must writing its comment.
  for (DescType code : {kMoreFEKindProperty, kMoreFECommentProperty, kMoreFEIconImageProperty}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(errAENoSuchObject, send(code, kAEGetData));
  }
  EXPECT_EQ(errAENoSuchObject, send(kMoreFECommentProperty, kAESetData));
  MoreAEDisposeDesc(&item);
}

// Comments written through either the CFString or the Str255 calls land in user.xdg.comment as
// UTF-8, and both readers convert back from it.
TEST_F(FinderProperties, CommentsLiveInTheFreedesktopAttribute) {
  if (!attributes_) GTEST_SKIP() << "no user attributes here";
  const std::string path = work_ + "/notes.txt";
  const FSRef ref = RefOf(path);
  const FSSpec spec = SpecOf(path);

  CFStringRef comment = CFStringCreateWithCString(nullptr, "caf\xC3\xA9 cr\xC3\xA8me", kCFStringEncodingUTF8);
  ASSERT_EQ(noErr, MoreFESetCommentCFString(&ref, comment, Idle));
  CFRelease(comment);
  // The attribute holds the written UTF-8 bytes unchanged.
  EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", Attr(path));

  CFStringRef back = nullptr;
  ASSERT_EQ(noErr, MoreFEGetCommentCFString(&ref, &back, Idle));
  EXPECT_EQ("caf\xC3\xA9 cr\xC3\xA8me", UTF8(back));
  CFRelease(back);
  Str255 text = {0};
  ASSERT_EQ(noErr, MoreFEGetComment(&spec, text, Idle));
  EXPECT_EQ("caf\x8E cr\x8Fme", PString(text));  // Mac Roman

  // A Str255 comment, written as 'TEXT' (Mac Roman), reads as UTF-8.
  const unsigned char pascal[] = "\x05na\x8Fve";
  // A five-byte Pascal string becomes six UTF-8 bytes in the attribute, so the 'TEXT' comment is
  // converted, not copied.
  ASSERT_EQ(noErr, MoreFESetComment(&spec, pascal, Idle));
  EXPECT_EQ("na\xC3\xA8ve", Attr(path));

  // 255 bytes fit a Str255; 256 do not, but do a CFString.
  for (size_t length : {255u, 256u}) {
    SCOPED_TRACE(length);
    const std::string longText(length, 'x');
    CFStringRef c = CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8);
    ASSERT_EQ(noErr, MoreFESetCommentCFString(&ref, c, Idle));
    CFRelease(c);
    Str255 s = {0};
    // A 255-byte comment comes back whole as a Str255. For 256 bytes the Str255 reader returns
    // errAECoercionFail rather than cutting it, while the CFString reader still returns all of it.
    if (length == 255) {
      ASSERT_EQ(noErr, MoreFEGetComment(&spec, s, Idle));
      EXPECT_EQ(longText, PString(s));
    } else {
      EXPECT_EQ(errAECoercionFail, MoreFEGetComment(&spec, s, Idle));
    }
    CFStringRef all = nullptr;
    ASSERT_EQ(noErr, MoreFEGetCommentCFString(&ref, &all, Idle));
    EXPECT_EQ(longText, UTF8(all));
    CFRelease(all);
  }

  // The empty comment removes the attribute; the item then has none.
  const unsigned char empty[] = "";
  // An empty Pascal string, with length byte 0, removes the attribute rather than storing an empty
  // value. Reading it back gives an empty Str255 with noErr.
  ASSERT_EQ(noErr, MoreFESetComment(&spec, empty, Idle));
  EXPECT_EQ("<none>", Attr(path));
  ASSERT_EQ(noErr, MoreFEGetComment(&spec, text, Idle));
  EXPECT_EQ("", PString(text));
}

// With no preferences written, finderd reports font 3 and size 12. After macctl writes ViewFont
// and ViewFontSize, the next request returns the new values, so they are read per request.
TEST_F(FinderProperties, ViewFontAndSizeFollowDefaults) {
  SInt16 font = -1, size = -1;
  ASSERT_EQ(noErr, MoreFEGetViewFontAndSize(Idle, &font, &size));
  EXPECT_EQ(3, font);
  EXPECT_EQ(12, size);
  const std::string macctl = tw::test::BinPath("macctl");
  ASSERT_EQ(0, tw::test::Run({macctl, "defaults", "write", "com.apple.finder", "ViewFont", "-int", "22"}));
  ASSERT_EQ(0, tw::test::Run({macctl, "defaults", "write", "com.apple.finder", "ViewFontSize", "-int", "10"}));
  ASSERT_EQ(noErr, MoreFEGetViewFontAndSize(Idle, &font, &size));
  EXPECT_EQ(22, font);
  EXPECT_EQ(10, size);
  // What cannot be a font size reads as the default.
  ASSERT_EQ(0, tw::test::Run({macctl, "defaults", "write", "com.apple.finder", "ViewFontSize", "-int", "0"}));
  ASSERT_EQ(noErr, MoreFEGetViewFontAndSize(Idle, &font, &size));
  // A size of 0 falls back to 12.
  EXPECT_EQ(12, size);
  // A missing size pointer is refused even with a Finder running.
  EXPECT_EQ(paramErr, MoreFEGetViewFontAndSize(Idle, &font, nullptr));
}

// Every item, with or without an icon of its own, yields a suite of the same six types. The
// fixed-size ones are checked exactly; 'il32', marked -1, need only be non-empty.
TEST_F(FinderProperties, IconSuitesHoldTheSixTypes) {
  for (const char* name : {"notes.txt", "Folder", "picture.png"}) {
    SCOPED_TRACE(name);
    const FSSpec spec = SpecOf(work_ + "/" + name);
    IconSuiteRef suite = nullptr;
    ASSERT_EQ(noErr, MoreFEGetItemIconSuite(&spec, Idle, &suite));
    const struct {
      ResType type;
      Size size;
    } types[] = {{'ICN#', 256}, {'l8mk', 1024}, {'il32', -1}, {'icl8', 1024}, {'icl4', 512}, {'ics#', 64}};
    for (const auto& t : types) {
      SCOPED_TRACE(t.type);
      Handle h = nullptr;
      ASSERT_EQ(noErr, GetIconFromSuite(&h, suite, t.type));
      ASSERT_NE(nullptr, h);
      if (t.size >= 0) EXPECT_EQ(t.size, GetHandleSize(h));
      else EXPECT_GT(GetHandleSize(h), 0);
    }
    Handle h = nullptr;
    EXPECT_NE(noErr, GetIconFromSuite(&h, suite, 'ics8'));  // a suite is made of six only
    DisposeIconSuite(suite, true);
  }
}

// Adds a three-icon suite with distinct fill bytes, then reads the stored icon family back through
// macctl. Exactly those three entries, each with its own bytes, must be there, and the Finder must
// then answer with them.
TEST_F(FinderProperties, CustomIconIsTheOneMacctlReturns) {
  const std::string path = work_ + "/notes.txt";
  const FSSpec spec = SpecOf(path);
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(noErr, NewIconSuite(&suite));
  const struct {
    ResType type;
    Size size;
    char fill;
  } icons[] = {{'ICN#', 256, '\x11'}, {'ics#', 64, '\x22'}, {'l8mk', 1024, '\x33'}};
  for (const auto& icon : icons) {
    Handle h = NewHandle(icon.size);
    ASSERT_NE(nullptr, h);
    // Each type gets its own fill byte, so the comparison below can tell the entries apart.
    std::memset(*h, icon.fill, size_t(icon.size));
    ASSERT_EQ(noErr, AddIconToSuite(h, suite, icon.type));
  }
  ASSERT_EQ(noErr, MoreFEAddCustomIconToItem(&spec, suite, kSelectorAllAvailableData, Idle));
  DisposeIconSuite(suite, true);

  const std::string out = env_.root() + "/got.icns";
  ASSERT_EQ(0, tw::test::Run({tw::test::BinPath("macctl"), "icon", "get", path, out}));
  const std::string bytes = ReadFile(out);
  std::vector<macplatform::resourcetypes::FamilyEntry> entries;
  ASSERT_TRUE(macplatform::resourcetypes::ParseIconFamily(bytes, &entries));
  // Exactly three entries: writing the suite may add no other type.
  ASSERT_EQ(3u, entries.size());
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.type);
    bool found = false;
    for (const auto& e : entries)
      if (e.type == icon.type) {
        found = true;
        EXPECT_EQ(std::string(size_t(icon.size), icon.fill), std::string(e.data));
      }
    EXPECT_TRUE(found);
  }

  // And the Finder now answers with it.
  IconSuiteRef back = nullptr;
  ASSERT_EQ(noErr, MoreFEGetItemIconSuite(&spec, Idle, &back));
  Handle h = nullptr;
  ASSERT_EQ(noErr, GetIconFromSuite(&h, back, 'ICN#'));
  // The 0x11 fill shows that this 'ICN#' is the one added above.
  EXPECT_EQ(std::string(256, '\x11'), std::string(*h, 256));
  DisposeIconSuite(back, true);
}

}  // namespace
