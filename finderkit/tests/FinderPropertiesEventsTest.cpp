// The item property requests as they leave this process, against the
// in-process Finder double: their events, their argument checks, and how
// the Finder's replies and errors come back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderProperties.h"
#include "finderkit/tests/FinderDouble.h"
#include "finderkit/tests/FinderDoubleEnvironment.h"
#include "platform/processes/Processes.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace fd = tw::finderdouble;

namespace {

// The Finder double lives in this process for the whole program.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new fd::ProgramWithFinderDouble);

// Adapts the idle-procedure signature the readers take by forwarding to MoreAESimpleIdleFunction
// with no event record. Tests pass it wherever a non-null idle procedure is wanted, so each
// paramErr check sees only the argument under test.
Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) { return MoreAESimpleIdleFunction(nullptr, sleep, rgn); }

// Returns the raw data of one parameter of a sent event, of any type, or "<absent>" when the event
// lacks it. When type is given, it receives the parameter's descriptor type. A zero-length
// parameter yields an empty string without calling AEGetDescData.
std::string ParamBytes(const AppleEvent* event, AEKeyword key, DescType* type = nullptr) {
  AEDesc d;
  MoreAENullDesc(&d);
  if (AEGetParamDesc(event, key, typeWildCard, &d) != noErr) return "<absent>";
  if (type) *type = d.descriptorType;
  std::string bytes(size_t(AEGetDescDataSize(&d)), '\0');
  if (!bytes.empty()) AEGetDescData(&d, bytes.data(), Size(bytes.size()));
  MoreAEDisposeDesc(&d);
  return bytes;
}

// Renders the direct object through the double's printer, so tests can search the specifier text
// for its want, form and seld parts. Gives "<absent>" when there is no direct object.
std::string DirectPrint(const AppleEvent* event) {
  AEDesc d;
  MoreAENullDesc(&d);
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &d) != noErr) return "<absent>";
  std::string text = fd::Print(&d);
  MoreAEDisposeDesc(&d);
  return text;
}

class FinderProperties : public ::testing::Test {
 protected:
  // Clears the double's recorded events and expectations, then makes a real one-byte file in the
  // scratch directory and resolves its FSSpec. Every request below names that FSSpec as its item.
  void SetUp() override {
    fd::Reset();
    file_ = scratch_ / "notes.txt";
    tw::test::WriteFile(file_, "x");
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file_.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec_, nullptr), noErr);
  }
  // The test fails if the double recorded any failures. The reset then leaves nothing behind for
  // the next test.
  void TearDown() override {
    EXPECT_EQ(fd::Failures(), "");
    fd::Reset();
  }
  tw::test::ScratchDir scratch_;
  std::string file_;
  FSSpec spec_{};
};

// Each call lacks its idle procedure or an output pointer and must return paramErr before anything
// is sent, so the double's event count stays zero.
TEST_F(FinderProperties, ReadersWithoutIdleProcedureOrOutputSendNothing) {
  Str255 text = {0};
  CFStringRef string = nullptr;
  SInt16 font = 0, size = 0;
  IconSuiteRef suite = nullptr;
  FSRef ref;
  EXPECT_EQ(paramErr, MoreFEGetComment(&spec_, text, nullptr));
  EXPECT_EQ(paramErr, MoreFEGetKind(&spec_, text, nullptr));
  EXPECT_EQ(paramErr, MoreFEGetCommentCFString(&ref, &string, nullptr));
  EXPECT_EQ(paramErr, MoreFEGetKindCFString(&ref, &string, nullptr));
  EXPECT_EQ(paramErr, MoreFEGetViewFontAndSize(nullptr, &font, &size));
  EXPECT_EQ(paramErr, MoreFEGetViewFontAndSize(Idle, nullptr, &size));
  EXPECT_EQ(paramErr, MoreFEGetViewFontAndSize(Idle, &font, nullptr));
  EXPECT_EQ(paramErr, MoreFEGetItemIconSuite(&spec_, nullptr, &suite));
  EXPECT_EQ(paramErr, MoreFEGetItemIconSuite(&spec_, Idle, nullptr));
  EXPECT_EQ(0, fd::EventCount());
}

// Both readers share one signature, so one table drives the same check for 'comt' and 'kind': a
// get-data event whose direct object asks for that property by code, and a UTF-8 reply brought
// back as a Str255.
TEST_F(FinderProperties, CommentAndKindRequestsAreExact) {
  const struct {
    DescType code;
    OSErr (*read)(const FSSpec*, Str255, AEIdleUPP);
  } rows[] = {{'comt', MoreFEGetComment}, {'kind', MoreFEGetKind}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&row.code), 4));
    // Reset per row, so event 0 below belongs to this row's request.
    fd::Reset();
    fd::Expect({kAECoreSuite, kAEGetData, {{keyDirectObject, typeObjectSpecifier}}});
    fd::SetResponder([](const AppleEvent*, AppleEvent* reply) {
      AEDesc text;
      // Five UTF-8 bytes; the reader must convert them so the Str255 holds four bytes with length
      // byte 4, as checked below.
      OSErr err = AECreateDesc(typeUTF8Text, "caf\xC3\xA9", 5, &text);
      if (err == noErr) err = fd::PutDirectObject(reply, &text);
      AEDisposeDesc(&text);
      return err;
    });
    Str255 value = {0};
    ASSERT_EQ(noErr, row.read(&spec_, value, Idle));
    EXPECT_EQ(std::string("caf\x8E"), std::string(reinterpret_cast<char*>(value + 1), value[0]));
    // At least one event is required, and only the first is inspected.
    ASSERT_GE(fd::EventCount(), 1);
    const std::string direct = DirectPrint(fd::Event(0));
    EXPECT_NE(std::string::npos, direct.find("want:type(prop)")) << direct;
    EXPECT_NE(std::string::npos, direct.find("form:prop")) << direct;
    // The four bytes of a code print most significant first.
    std::string code = "    ";
    // For 'comt' the shifts are 24, 16, 8 and 0 bits, giving the characters c, o, m, t in that
    // order, as the printed seld shows them.
    for (int i = 0; i < 4; ++i) code[size_t(i)] = char(row.code >> (24 - 8 * i));
    EXPECT_NE(std::string::npos, direct.find("seld:type(" + code + ")")) << direct;
  }
}

// Lengths 0, 1 and 255 cover the empty comment and the full Str255. Each must arrive as one
// typeChar keyAEData parameter holding exactly the comment's bytes, without its length byte.
TEST_F(FinderProperties, SetCommentSendsTheTextWhole) {
  const struct {
    size_t length;
  } rows[] = {{0}, {1}, {255}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    fd::Reset();
    fd::Expect({kAECoreSuite, kAESetData, {{keyDirectObject, typeObjectSpecifier}, {keyAEData, typeChar}}});
    Str255 comment;
    comment[0] = UInt8(row.length);
    // Fills with a repeating alphabet starting at 'b' (i starts at 1), so any shift or cut in the
    // sent bytes shows in the comparison.
    for (size_t i = 1; i <= row.length; ++i) comment[i] = UInt8('a' + i % 26);
    ASSERT_EQ(noErr, MoreFESetComment(&spec_, comment, Idle));
    ASSERT_EQ(1, fd::EventCount());
    DescType type = 0;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(comment + 1), row.length),
              ParamBytes(fd::Event(0), keyAEData, &type));
    EXPECT_EQ(DescType(typeChar), type);
  }
}

// The font and size come from two get-data events, font first. The responder answers the first
// with 4 and fails the second, so the call must return that error with font set and size left at
// -1.
TEST_F(FinderProperties, ViewFontAndSizeSendOneEventTwice) {
  int calls = 0;
  fd::Expect({kAECoreSuite, kAEGetData, {{keyDirectObject, typeObjectSpecifier}}});
  fd::SetResponder([&calls](const AppleEvent*, AppleEvent* reply) -> OSErr {
    // calls is captured by reference, so the count carries over from the first event to the
    // second.
    if (++calls == 2) return errAENoSuchObject;
    const SInt16 font = 4;
    AEDesc value;
    OSErr err = AECreateDesc(typeSInt16, &font, sizeof font, &value);
    if (err == noErr) err = fd::PutDirectObject(reply, &value);
    AEDisposeDesc(&value);
    return err;
  });
  SInt16 font = -1, size = -1;
  EXPECT_EQ(errAENoSuchObject, MoreFEGetViewFontAndSize(Idle, &font, &size));
  EXPECT_EQ(4, font);
  EXPECT_EQ(-1, size);
  ASSERT_EQ(2, fd::EventCount());
  const std::string first = DirectPrint(fd::Event(0)), second = DirectPrint(fd::Event(1));
  EXPECT_NE(std::string::npos, first.find("vfnt")) << first;
  EXPECT_NE(std::string::npos, first.find("pvwp")) << first;
  EXPECT_NE(std::string::npos, second.find("vfsz")) << second;
  EXPECT_NE(std::string::npos, second.find("pvwp")) << second;
}

// With this process taking a non-Finder identity, each kind-based call returns procNotFound. The
// comment read only has to fail somehow.
TEST_F(FinderProperties, WithoutAFinderKindIsProcNotFoundBeforeAnyEvent) {
  const MacProcessIdentity other = {"not the Finder", 'APPL', 'TEST', 0};
  ASSERT_EQ(MacProcessTakeIdentity(&other), noErr);
  Str255 text = {0};
  SInt16 font = 0, size = 0;
  IconSuiteRef suite = nullptr;
  EXPECT_EQ(procNotFound, MoreFEGetKind(&spec_, text, Idle));
  EXPECT_EQ(procNotFound, MoreFEGetViewFontAndSize(Idle, &font, &size));
  EXPECT_EQ(procNotFound, MoreFEGetItemIconSuite(&spec_, Idle, &suite));
  EXPECT_EQ(procNotFound, MoreFEAddCustomIconToItem(&spec_, nullptr, kSelectorAllAvailableData, Idle));
  // The comment goes by signature: what the send reports.
  EXPECT_NE(noErr, MoreFEGetComment(&spec_, text, Idle));
  // None of the calls above may have reached the double.
  EXPECT_EQ(0, fd::EventCount());
  const MacProcessIdentity finder = {"Finder", 'FNDR', 'MACS', 0};
  // Restores the Finder identity for the tests that run after this one in the same process.
  ASSERT_EQ(MacProcessTakeIdentity(&finder), noErr);
}

}  // namespace
