// The item operations against finderd, the stand-in Finder, in another
// process: each request is sent as a client sends it, and the file system
// (or finderd's answer to a read-back request) shows what became of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderOperations.h"
#include "platform/preferences/CFPreferences.h"
#include "platform/processes/Processes.h"
#include "platform/processes/tests/ProcessDouble.h"
#include "testing/FinderdTestSupport.h"

namespace {

using finderd_test::Desc;
using finderd_test::RunningFinder;
using finderd_test::SendToFinder;
using tw::test::ReadFile;
using tw::test::WriteFile;

// Adapts MoreAESimpleIdleFunction to the idle callback signature the operations take, ignoring the
// event record.
Boolean Idle(EventRecord*, SInt32* sleep, RgnHandle* rgn) { return MoreAESimpleIdleFunction(nullptr, sleep, rgn); }

// Converts the path to an FSRef and then to an FSSpec. A failure is recorded with its path, and a
// zeroed spec is returned rather than aborting.
FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

std::string Attr(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, size_t(n));
}

class FinderOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = env_.root() + "/work";
    std::filesystem::create_directories(work_ + "/Folder");
    WriteFile(work_ + "/a.txt", "a");
    // The item gets a comment and Finder information, so that duplicates and moves can be checked
    // for carrying them along.
    ASSERT_EQ(::setxattr((work_ + "/a.txt").c_str(), "user.xdg.comment", "note", 4, 0), 0);
    // Only the first ten bytes are non-zero.
    // DuplicateNamesCopiesAsTheFinderAndKeepsTheirInformation compares exactly those ten on each
    // copy.
    const char info[32] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0, 0x0C};
    ASSERT_EQ(::setxattr((work_ + "/a.txt").c_str(), "user.com.apple.FinderInfo", info, 32, 0), 0);
    opened_ = env_.root() + "/opened";
    const std::string opener = env_.root() + "/opener";
    // The opener appends its first argument to `opened_`, so each open shows up as one line naming
    // the path.
    WriteFile(opener, "#!/bin/sh\necho \"$1\" >> '" + opened_ + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    CFStringRef value = CFStringCreateWithCString(nullptr, opener.c_str(), kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("Opener"), value, CFSTR("com.apple.finder"));
    CFRelease(value);
    // Synchronised before finderd starts, so that the Opener preference is on disk when it starts.
    ASSERT_TRUE(CFPreferencesAppSynchronize(CFSTR("com.apple.finder")));
    finder_ = std::make_unique<RunningFinder>();
    ASSERT_TRUE(finder_->ok()) << finder_->child().Stderr();
  }
  void TearDown() override {
    // InformationWindowReachesTheFileManagerWithTheItemsURI quits finderd and may skip before
    // starting another, so only a running one is asked to quit.
    if (finder_ && finder_->child().running()) {
      EXPECT_EQ(finder_->Quit(), 0);
    }
  }

  // The value of property `property` of the item at `path`, as finderd
  // answers 'getd' of it; the handler error when it has none.
  SInt32 GetProperty(const std::string& path, DescType property, AEDesc* value) {
    AEDesc item, specifier;
    MoreAENullDesc(&item);
    MoreAENullDesc(&specifier);
    FSSpec spec = SpecOf(path);
    // Builds a property specifier over a file specifier, and disposes of the item after the
    // property object has been made from it.
    OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(&spec, &item);
    if (err == noErr) err = MoreAEOCreatePropertyObject(property, &item, &specifier);
    MoreAEDisposeDesc(&item);
    Desc reply;
    if (err == noErr) err = SendToFinder(finder_->psn(), kAECoreSuite, kAEGetData, &reply, "'----':@", &specifier);
    MoreAEDisposeDesc(&specifier);
    if (err != noErr) return err;
    // A handler error carried in the reply takes precedence over reading the direct object.
    if (SInt32 e = finderd_test::ReplyError(reply.get())) return e;
    return AEGetParamDesc(reply.get(), keyDirectObject, typeWildCard, value);
  }

  std::vector<std::string> Windows() {
    Desc reply, list;
    std::vector<std::string> paths;
    // 'MPfd'/'wind' asks finderd for the information windows it has recorded. The marker strings
    // make a failed request show up in the comparison instead of as an empty list.
    if (SendToFinder(finder_->psn(), 'MPfd', 'wind', &reply, "") != noErr) return {"<no answer>"};
    if (AEGetParamDesc(reply.get(), keyDirectObject, typeAEList, &list) != noErr) return {"<no list>"};
    long count = 0;
    AECountItems(list.get(), &count);
    for (long i = 1; i <= count; ++i) {
      char buffer[1024];
      DescType type;
      Size size = 0;
      AEKeyword key;
      // Each window is read as UTF-8 text into a 1024-byte buffer, with `size` giving the byte
      // count to keep.
      if (AEGetNthPtr(list.get(), i, typeUTF8Text, &key, &type, buffer, sizeof buffer, &size) == noErr)
        paths.emplace_back(buffer, size_t(size));
    }
    return paths;
  }

  tw::test::PrivateEnvironment env_;
  std::string work_, opened_;
  std::unique_ptr<RunningFinder> finder_;
};

TEST_F(FinderOperations, DuplicateNamesCopiesAsTheFinderAndKeepsTheirInformation) {
  const FSSpec a = SpecOf(work_ + "/a.txt"), work = SpecOf(work_), folder = SpecOf(work_ + "/Folder");
  // Duplicating twice into the item's own folder numbers the names as the Finder does: "a
  // copy.txt", then "a copy 2.txt".
  for (const char* expected : {"a copy.txt", "a copy 2.txt"}) {
    SCOPED_TRACE(expected);
    AEDesc made;
    MoreAENullDesc(&made);
    ASSERT_EQ(MoreFEDuplicate(&a, &work, false, &made, Idle), noErr);
    EXPECT_EQ(made.descriptorType, DescType(typeObjectSpecifier));
    MoreAEDisposeDesc(&made);
    const std::string copy = work_ + "/" + expected;
    EXPECT_EQ(ReadFile(copy), "a");
    EXPECT_EQ(Attr(copy, "user.xdg.comment"), "note");
    EXPECT_EQ(Attr(copy, "user.com.apple.FinderInfo").substr(0, 10), std::string("TEXTttxt\0\x0c", 10));
  }

  AEDesc made;
  MoreAENullDesc(&made);
  // Into another folder the copy keeps the original name.
  ASSERT_EQ(MoreFEDuplicate(&a, &folder, false, &made, Idle), noErr);
  MoreAEDisposeDesc(&made);
  EXPECT_EQ(ReadFile(work_ + "/Folder/a.txt"), "a");
  // Taken, not replacing: dupFNErr, the caller's descriptor untouched.
  made.descriptorType = 'xxxx';
  EXPECT_EQ(MoreFEDuplicate(&a, &folder, false, &made, Idle), dupFNErr);
  EXPECT_EQ(made.descriptorType, DescType('xxxx'));
  MoreAENullDesc(&made);

  WriteFile(work_ + "/Folder/a.txt", "old");
  // With replacing on, the existing "old" file is overwritten by the copy and takes the source's
  // comment.
  ASSERT_EQ(MoreFEDuplicate(&a, &folder, true, &made, Idle), noErr);
  MoreAEDisposeDesc(&made);
  EXPECT_EQ(ReadFile(work_ + "/Folder/a.txt"), "a");
  EXPECT_EQ(Attr(work_ + "/Folder/a.txt", "user.xdg.comment"), "note");
}

TEST_F(FinderOperations, MoveKeepsAnExistingItemUnlessReplacing) {
  WriteFile(work_ + "/Folder/a.txt", "old");
  FSRef a, folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((work_ + "/a.txt").c_str()), &a, nullptr), noErr);
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((work_ + "/Folder").c_str()), &folder, nullptr), noErr);
  AEDesc made;
  MoreAENullDesc(&made);
  // Without replacing, a taken name fails with dupFNErr and leaves both the source and the
  // existing file as they were.
  EXPECT_EQ(MoreFEMoveFSRef(&a, &folder, false, &made, Idle), dupFNErr);
  EXPECT_EQ(ReadFile(work_ + "/Folder/a.txt"), "old");
  EXPECT_EQ(ReadFile(work_ + "/a.txt"), "a");

  const FSSpec aSpec = SpecOf(work_ + "/a.txt"), folderSpec = SpecOf(work_ + "/Folder");
  // 255 is passed as the replacing flag, and the existing file is replaced. The source's comment
  // travels with it, and the source is gone afterwards.
  ASSERT_EQ(MoreFEMove(&aSpec, &folderSpec, 255, &made, Idle), noErr);
  MoreAEDisposeDesc(&made);
  EXPECT_EQ(ReadFile(work_ + "/Folder/a.txt"), "a");
  EXPECT_EQ(Attr(work_ + "/Folder/a.txt", "user.xdg.comment"), "note");
  EXPECT_FALSE(std::filesystem::exists(work_ + "/a.txt"));
}

TEST_F(FinderOperations, AliasFileIsALinkToTheItemsPath) {
  const FSSpec a = SpecOf(work_ + "/a.txt"), folder = SpecOf(work_ + "/Folder");
  // A Pascal string: the leading length byte 0x0c is 12, the number of characters in "link to a
  // ok".
  const unsigned char name[] = "\x0c" "link to a ok";
  ASSERT_EQ(MoreFECreateAliasFile(&a, &folder, name, Idle), noErr);
  // The alias is a symbolic link holding the item's absolute path.
  EXPECT_EQ(std::filesystem::read_symlink(work_ + "/Folder/link to a ok").string(), work_ + "/a.txt");
  // A second alias with the same name is refused with dupFNErr, not overwritten.
  EXPECT_EQ(MoreFECreateAliasFile(&a, &folder, name, Idle), dupFNErr);
}

// Moving to the Trash, by 'core'/'delo' or by a move into the Trash's
// folder, writes each item's information file, numbers a clash as GLib
// does, and takes the item's "._NAME" along.
TEST_F(FinderOperations, MovingToTheTrashWritesInformationFiles) {
  const std::string trash = env_.home() + "/.local/share/Trash";
  const struct {
    const char* what;
    bool byMove;  // a move into the Trash's folder rather than 'delo'
    const char* trashed;
  } rows[] = {
      {"delete", false, "a.txt"},
      {"delete again", false, "a.2.txt"},
      {"move into the Trash", true, "a.3.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row writes its expected trashed name as the content, so reading the Trash shows which
    // item landed under which name.
    WriteFile(work_ + "/a.txt", row.trashed);
    WriteFile(work_ + "/._a.txt", "side");
    FSRef a;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((work_ + "/a.txt").c_str()), &a, nullptr), noErr);
    AEDesc made;
    MoreAENullDesc(&made);
    if (row.byMove) {
      std::filesystem::create_directories(trash + "/files");
      FSRef folder;
      ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((trash + "/files").c_str()), &folder, nullptr), noErr);
      ASSERT_EQ(MoreFEMoveFSRef(&a, &folder, false, &made, Idle), noErr);
    } else {
      ASSERT_EQ(MoreFEMoveToTrash(&a, &made, Idle), noErr);
    }
    MoreAEDisposeDesc(&made);
    EXPECT_FALSE(std::filesystem::exists(work_ + "/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(work_ + "/._a.txt"));
    // Clashes number before the extension: a.txt, then a.2.txt, then a.3.txt. The "._" side file
    // is renamed to match.
    EXPECT_EQ(ReadFile(trash + "/files/" + row.trashed), row.trashed);
    EXPECT_EQ(ReadFile(trash + "/files/._" + row.trashed), "side");
    const std::string info = ReadFile(trash + "/info/" + row.trashed + ".trashinfo");
    // The information file must begin with the header, the original path and the DeletionDate key.
    // The date's value is not checked.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + work_ + "/a.txt\nDeletionDate=", 0), 0u) << info;
  }
  AEDesc made;
  MoreAENullDesc(&made);
  FSRef a;
  EXPECT_EQ(MoreFEMoveToTrash(&a, &made, nullptr), paramErr);
}

TEST_F(FinderOperations, EmptyTrashEmptiesTheFreedesktopTrash) {
  const std::string trash = env_.home() + "/.local/share/Trash";
  // Both a nested folder and a file are trashed, each with its information file, together with the
  // directorysizes cache.
  std::filesystem::create_directories(trash + "/files/old folder/inner");
  std::filesystem::create_directories(trash + "/info");
  WriteFile(trash + "/files/old.txt", "x");
  WriteFile(trash + "/info/old.txt.trashinfo", "[Trash Info]\nPath=/x/old.txt\n");
  WriteFile(trash + "/info/old folder.trashinfo", "[Trash Info]\nPath=/x/old folder\n");
  WriteFile(trash + "/directorysizes", "4096 1 old%20folder\n");
  // A null idle function is refused with paramErr.
  EXPECT_EQ(MoreFEEmptyTrash(nullptr), paramErr);
  ASSERT_EQ(MoreFEEmptyTrash(Idle), noErr);
  // The files and info folders are kept but emptied, and directorysizes is removed.
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/info"));
  EXPECT_FALSE(std::filesystem::exists(trash + "/directorysizes"));
}

TEST_F(FinderOperations, OpenFileStartsTheOpenerWithThePath) {
  const FSSpec a = SpecOf(work_ + "/a.txt");
  ASSERT_EQ(MoreFEOpenFile(&a), noErr);
  // The opener runs apart from the call, so its output is polled until the path line appears.
  EXPECT_TRUE(tw::test::WaitFor([&] { return ReadFile(opened_) == work_ + "/a.txt\n"; })) << ReadFile(opened_);
}

TEST_F(FinderOperations, InformationWindowIsRecordedWithoutAFileManager) {
  const FSSpec a = SpecOf(work_ + "/a.txt");
  ASSERT_EQ(MoreFEOpenInfoWindow(&a, Idle), noErr);
  CFStringRef path = CFStringCreateWithCString(nullptr, (work_ + "/Folder").c_str(), kCFStringEncodingUTF8);
  // The final argument marks the URL as a directory.
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
  ASSERT_EQ(MoreFEOpenInfoWindowCFURL(url, Idle), noErr);
  CFRelease(url);
  CFRelease(path);
  // With no file manager on a session bus, finderd only records the windows, in the order they
  // were opened.
  EXPECT_EQ(Windows(), (std::vector<std::string>{work_ + "/a.txt", work_ + "/Folder"}));
}

TEST_F(FinderOperations, InformationWindowReachesTheFileManagerWithTheItemsURI) {
  // A Finder started after the private bus, so that it talks to it.
  ASSERT_EQ(finder_->Quit(), 0);
  if (!env_.StartSessionBus()) GTEST_SKIP() << "dbus-daemon is not installed";
  tw::test::Child fileManager({"file_manager_recorder"});
  // Waits until the recorder announces "ready" or exits, then insists on "ready" so a failed start
  // shows its stderr.
  ASSERT_TRUE(tw::test::WaitFor([&] { return fileManager.Stdout() == "ready\n" || !fileManager.running(); }));
  ASSERT_EQ(fileManager.Stdout(), "ready\n") << fileManager.Stderr();
  finder_ = std::make_unique<RunningFinder>();
  ASSERT_TRUE(finder_->ok()) << finder_->child().Stderr();

  WriteFile(work_ + "/a b%.txt", "x");
  const FSSpec item = SpecOf(work_ + "/a b%.txt");
  ASSERT_EQ(MoreFEOpenInfoWindow(&item, Idle), noErr);
  // The item is passed as a file URI with the space encoded as %20 and the percent sign as %25.
  const std::string expected = "ready\nShowItemProperties\tfile://" + work_ + "/a%20b%25.txt\n";
  EXPECT_TRUE(tw::test::WaitFor([&] { return fileManager.Stdout() == expected; })) << fileManager.Stdout();
  // The window is recorded as well as sent to the file manager.
  EXPECT_EQ(Windows(), (std::vector<std::string>{work_ + "/a b%.txt"}));
}

TEST_F(FinderOperations, FolderViewBySetDataAndByTheOlderEventReadsBack) {
  const FSSpec folder = SpecOf(work_ + "/Folder");
  Desc none;
  // Before any view is set the folder has no 'pvew', and the request is answered with
  // errAENoSuchObject.
  EXPECT_EQ(GetProperty(work_ + "/Folder", 'pvew', &none), errAENoSuchObject);
  const struct {
    OSErr (*send)(const FSSpec*, SInt32, AEIdleUPP);
    SInt32 view;
  } rows[] = {{MoreFEChangeFolderViewNewSuite, 3}, {MoreFEChangeFolderViewOldSuite, 7}, {MoreFEChangeFolderView, -2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.view);
    ASSERT_EQ(row.send(&folder, row.view, Idle), noErr);
    Desc value;
    ASSERT_EQ(GetProperty(work_ + "/Folder", 'pvew', &value), noErr);
    SInt32 view = 0;
    ASSERT_EQ(AEGetDescData(value.get(), &view, sizeof view), noErr);
    EXPECT_EQ(view, row.view);
  }
}

// 'getd' of 'pvis' of the process `container` names (an object specifier in
// the builder's text); the handler error when there is none.
SInt32 VisibleAsTheFinderSays(const ProcessSerialNumber& finder, const std::string& container, Boolean* visible) {
  // The container text is placed inside a property specifier for 'pvis', so any process specifier,
  // or 'null'() for the Finder itself, can be asked.
  const std::string format =
      "'----':obj {form:prop, want:type(prop), seld:type(pvis), from:" + container + "}";
  Desc reply;
  OSErr err = SendToFinder(finder, kAECoreSuite, kAEGetData, &reply, format.c_str());
  if (err != noErr) return err;
  if (SInt32 e = finderd_test::ReplyError(reply.get())) return e;
  DescType type;
  Size size = 0;
  // A Boolean is read into exactly one byte.
  return AEGetParamPtr(reply.get(), keyDirectObject, typeBoolean, &type, visible, 1, &size);
}

TEST_F(FinderOperations, ProcessVisibilityHidesAndShowsAPeerAndTheFinder) {
  tw::test::ProcessDouble peer("Peer", 'APPL', 'peer');
  ASSERT_TRUE(peer.ok());
  const ProcessSerialNumber psn = peer.psn();
  // The same process is named two ways: by name, and by the low word of its serial number as its
  // ID.
  const std::string byName = "obj {form:name, want:type(prcs), seld:\"Peer\", from:'null'()}";
  const std::string byID =
      "obj {form:'ID  ', want:type(prcs), seld:long(" + std::to_string(psn.lowLongOfPSN) + "), from:'null'()}";
  Boolean visible = 0;
  ASSERT_EQ(VisibleAsTheFinderSays(finder_->psn(), byName, &visible), noErr);
  EXPECT_EQ(visible, 1);

  ASSERT_EQ(MoreFESetProcessVisibility(&psn, false), noErr);
  // The visibility change is applied apart from the call, so it is polled before finderd is asked.
  EXPECT_TRUE(tw::test::WaitFor([&] { return !IsProcessVisible(&psn); }));
  for (const std::string& container : {byName, byID}) {
    SCOPED_TRACE(container);
    visible = 1;
    ASSERT_EQ(VisibleAsTheFinderSays(finder_->psn(), container, &visible), noErr);
    EXPECT_EQ(visible, 0);
  }
  std::string out, err;
  ASSERT_EQ(tw::test::Run({"macctl", "ps"}, &out, &err), 0) << err;
  // macctl lists the hidden peer with the H flag.
  EXPECT_NE(out.find(" H  Peer\n"), std::string::npos) << out;

  ASSERT_EQ(MoreFESetProcessVisibility(&psn, true), noErr);
  EXPECT_TRUE(tw::test::WaitFor([&] { return IsProcessVisible(&psn); }));

  // The Finder itself is the application, named by the null specifier.
  ASSERT_EQ(MoreFESetProcessVisibility(&finder_->psn(), false), noErr);
  EXPECT_TRUE(tw::test::WaitFor([&] { return !IsProcessVisible(&finder_->psn()); }));
  ASSERT_EQ(VisibleAsTheFinderSays(finder_->psn(), "'null'()", &visible), noErr);
  EXPECT_EQ(visible, 0);
  EXPECT_TRUE(IsProcessVisible(&psn));

  // Processes that are not there, and properties a process does not have.
  const std::string nobody = "obj {form:name, want:type(prcs), seld:\"Nobody\", from:'null'()}";
  EXPECT_EQ(VisibleAsTheFinderSays(finder_->psn(), nobody, &visible), errAENoSuchObject);
  Desc reply;
  // 'sele' is a property processes do not have here, and it is refused with errAENoSuchObject,
  // like the missing process.
  const std::string selection =
      "'----':obj {form:prop, want:type(prop), seld:type(sele), from:" + byName + "}";
  ASSERT_EQ(SendToFinder(finder_->psn(), kAECoreSuite, kAEGetData, &reply, selection.c_str()), noErr);
  EXPECT_EQ(finderd_test::ReplyError(reply.get()), errAENoSuchObject);
  peer.Crash();
  // Once the peer has crashed, its ID no longer resolves.
  EXPECT_EQ(VisibleAsTheFinderSays(finder_->psn(), byID, &visible), errAENoSuchObject);
}

TEST_F(FinderOperations, DiskIconPositionIsKept) {
  const FSSpec volume = SpecOf("/");
  Point position;
  position.v = 40;
  position.h = 600;
  ASSERT_EQ(MoreFEMoveDiskIcon(&volume, position), noErr);
  Desc value;
  // The position may not be readable at once, so the read is retried until it succeeds.
  ASSERT_TRUE(tw::test::WaitFor([&] { return GetProperty("/", 'posn', &value) == noErr; }));
  long count = 0;
  ASSERT_EQ(AECountItems(value.get(), &count), noErr);
  ASSERT_EQ(count, 2);
  SInt32 hv[2] = {0, 0};
  for (long i = 1; i <= 2; ++i) {
    DescType type;
    Size size;
    AEKeyword key;
    ASSERT_EQ(AEGetNthPtr(value.get(), i, typeSInt32, &key, &type, &hv[i - 1], 4, &size), noErr);
  }
  // The position is kept as a two-item list with horizontal first: 600 then 40, the reverse of the
  // Point's v, h fields.
  EXPECT_EQ(hv[0], 600);
  EXPECT_EQ(hv[1], 40);
}

}  // namespace
