// Tests of the Resource Manager's calls: the chain, the three places a fork
// lives, writing back, and refusing malformed forks.
#include "platform/resources/AppleDoubleMerge.h"
#include "platform/resources/Resources.h"

#include <filesystem>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <malloc.h>

#include <cstring>

#include "platform/core/SysCalls.h"
#include "platform/resources/tests/Fixtures.h"
#include "testing/TestSupport.h"

namespace {

namespace sys = macplatform::sys;
namespace res = macplatform::resources;
using tw::test::ScratchDir;
using resfixtures::B;

// The extended attribute that holds a fork on this platform. Attr and SetAttr read and write it
// directly, without the Resource Manager, so tests can set up and compare the raw fork bytes.
constexpr const char* kForkAttr = "user.com.apple.ResourceFork";
constexpr OSErr kSentinel = -32000;  // no call returns it

// Makes ResError hold a value no call sets, so a call that forgets to set
// it is caught.
void PoisonResError() {
  // A refnum that no test opens, so UseResFile fails with resFNotFound. A later check that expects
  // any other code shows that the call under test set ResError itself.
  UseResFile(0x7FF0);  // no such file
  // A fatal assertion inside a void helper returns from the helper only, not from the calling
  // test.
  ASSERT_EQ(ResError(), resFNotFound);
}

std::string Attr(const std::string& path) {
  ssize_t n = ::getxattr(path.c_str(), kForkAttr, nullptr, 0);
  if (n < 0) return "<none>";
  std::string v(static_cast<size_t>(n), '\0');
  // The second read can return fewer bytes, or fail, if the attribute changed between the two
  // calls. The resize trims to what was read, or to empty on failure.
  n = ::getxattr(path.c_str(), kForkAttr, v.data(), v.size());
  v.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return v;
}

void SetAttr(const std::string& path, const std::string& value) {
  // Flags 0 create the attribute or replace it. On failure, errno's text is added to the message.
  ASSERT_EQ(::setxattr(path.c_str(), kForkAttr, value.data(), value.size(), 0), 0) << std::strerror(errno);
}

FSRef RefOf(const std::string& path) {
  FSRef ref;
  // EXPECT rather than ASSERT, so a ref is returned even when the path cannot be resolved. The
  // later open then fails visibly.
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// Resolves the path and opens its fork. The default is read/write permission, and the tests treat
// -1 as failure.
ResFileRefNum Open(const std::string& path, SInt8 permission = fsRdWrPerm) {
  FSRef ref = RefOf(path);
  return FSOpenResFile(&ref, permission);
}

// Copies exactly GetHandleSize bytes from the handle's block. A null handle gives "<null>", so a
// missing resource compares unequal to any contents.
std::string Bytes(Handle h) { return h == nullptr ? "<null>" : std::string(*h, static_cast<size_t>(GetHandleSize(h))); }

Handle HandleOf(const std::string& bytes) {
  // The caller owns the new handle until AddResource accepts it. If AddResource refuses it, the
  // handle stays the caller's to dispose.
  Handle h = NewHandle(static_cast<Size>(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

class Resources : public ::testing::Test {
 protected:
  void TearDown() override {
    // Faults injected by FailCall or AfterCall are cleared so none carries into the next test.
    // Closing the current file makes the one below it current, so the loop empties the chain until
    // CurResFile returns 0.
    sys::ClearFaults();
    // Close whatever a failed test left open.
    for (ResFileRefNum f = CurResFile(); f != 0; f = CurResFile()) CloseResFile(f);
  }
  // Writes data (empty by default) to a new file in the scratch directory and returns its path.
  // Each test gets a fresh fixture, and with it a fresh dir_.
  std::string File(const std::string& name, const std::string& data = "") {
    std::string path = dir_ / name;
    tw::test::WriteFile(path, data);
    return path;
  }
  ScratchDir dir_;
};

// Opens the fork held in the item's resource-fork attribute. Opening makes the file current, and
// the calls that follow read both of the fixture's resources, their names, their types and their
// order. Closing an unchanged file writes nothing back.
TEST_F(Resources, ReadsAForkFromTheAttribute) {
  std::string path = File("a");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum ref = Open(path);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(CurResFile(), ref);
  // ResError is poisoned before the lookup, so the noErr check after it proves that Get1Resource
  // set the code on success.
  PoisonResError();
  Handle icon = Get1Resource('ICN#', 128);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Bytes(icon), "ABCD");
  EXPECT_EQ(Get1Resource('ICN#', 128), icon);  // the same handle again
  // The name is a Pascal string: the first byte, 4, is the length of "Icon".
  EXPECT_EQ(Bytes(Get1NamedResource('ICN#', reinterpret_cast<const UInt8*>("\004Icon"))), "ABCD");
  EXPECT_EQ(Count1Types(), 2);
  ResType type = 0;
  // Indexes start at 1 and follow the order of the types in the fork, so index 2 is the second
  // type.
  Get1IndType(&type, 2);
  EXPECT_EQ(type, 'scpt');
  EXPECT_EQ(Count1Resources('scpt'), 1);
  EXPECT_EQ(Bytes(Get1IndResource('scpt', 1)), "xyz");
  ResID id = 0;
  Str255 name;
  GetResInfo(icon, &id, &type, name);
  EXPECT_EQ(id, 128);
  EXPECT_EQ(type, 'ICN#');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Icon");
  EXPECT_EQ(GetResAttrs(icon), 0x20);
  EXPECT_EQ(GetResourceSizeOnDisk(icon), 4);
  PoisonResError();
  // ID 129 is absent from the fixture, so the lookup gives null and must set resNotFound over the
  // poisoned value.
  EXPECT_EQ(Get1Resource('ICN#', 129), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  ReleaseResource(icon);
  EXPECT_EQ(ResError(), noErr);
  // The count of setxattr calls is taken before closing. An equal count afterwards shows that
  // closing an unchanged file wrote nothing.
  const unsigned long writes = sys::CallCount(sys::Call::Setxattr);
  CloseResFile(ref);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(sys::CallCount(sys::Call::Setxattr), writes);  // nothing changed, nothing written
  EXPECT_EQ(Attr(path), resfixtures::TwoResourceFork());
  EXPECT_EQ(CurResFile(), 0);
}

TEST_F(Resources, Get1LooksInTheCurrentFileOnlyAndTheChainRestores) {
  std::string a = File("a"), b = File("b");
  SetAttr(a, resfixtures::TwoResourceFork());
  SetAttr(b, resfixtures::EmptyForkBytes());
  ResFileRefNum ra = Open(a);
  ResFileRefNum rb = Open(b);
  ASSERT_GT(ra, 0);
  ASSERT_GT(rb, 0);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(CurResFile(), rb);
  // b is current and its fork is empty, so Get1Resource, which searches b alone, finds nothing,
  // although a holds the resource.
  EXPECT_EQ(Get1Resource('scpt', 128), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  EXPECT_EQ(Bytes(GetResource('scpt', 128)), "xyz");  // the chain goes down to `a`
  // Opening a file that is already open returns its existing refnum and does not push it on the
  // chain again.
  EXPECT_EQ(Open(a), ra);                               // already open: same number
  EXPECT_EQ(CurResFile(), rb);                          // and the current file stays
  UseResFile(ra);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "xyz");
  EXPECT_EQ(HomeResFile(Get1Resource('scpt', 128)), ra);
  UseResFile(rb);
  // b is made current again, so closing it tests how the chain is restored.
  CloseResFile(rb);
  EXPECT_EQ(CurResFile(), ra);  // the file below becomes current
  PoisonResError();
  // A refnum that is already closed is no longer found.
  CloseResFile(rb);
  EXPECT_EQ(ResError(), resFNotFound);
  CloseResFile(ra);
  EXPECT_EQ(CurResFile(), 0);
  // With no file open, a one-file lookup has nowhere to search and gives null.
  EXPECT_EQ(Get1Resource('scpt', 128), nullptr);
}

TEST_F(Resources, CreatesAFileWithAnEmptyForkInTheAttributeAndAddsToIt) {
  FSSpec spec;
  std::string name = "\x04new1";
  FSRef folder = RefOf(dir_.path());
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  // The name does not exist yet, so FSMakeFSSpec returns fnfErr but still fills in a spec that
  // FSpCreateResFile can use.
  EXPECT_EQ(FSMakeFSSpec(0, static_cast<SInt32>(info.nodeID), reinterpret_cast<const UInt8*>(name.c_str()), &spec), fnfErr);
  PoisonResError();
  FSpCreateResFile(&spec, 'ttxt', 'TEXT', smSystemScript);
  ASSERT_EQ(ResError(), noErr);
  const std::string path = dir_ / "new1";
  EXPECT_EQ(Attr(path), resfixtures::EmptyForkBytes());
  FSRef ref = RefOf(path);
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
  // The Finder information begins with the file type and then the creator, which is why 'TEXT'
  // comes before 'ttxt' here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.finderInfo), 8), "TEXTttxt");
  FSpCreateResFile(&spec, 'ttxt', 'TEXT', smSystemScript);
  EXPECT_EQ(ResError(), dupFNErr);  // it has a fork now

  ResFileRefNum f = FSpOpenResFile(&spec, fsRdWrPerm);
  ASSERT_GT(f, 0);
  // AddResource takes this handle, so the test neither keeps nor disposes it.
  AddResource(HandleOf("xyz"), 'scpt', 128, nullptr);
  EXPECT_EQ(ResError(), noErr);
  Handle icon = HandleOf("ABCD");
  AddResource(icon, 'ICN#', 128, reinterpret_cast<const UInt8*>("\004Icon"));
  // The attributes are set after the resource is added and are written with it on close.
  SetResAttrs(icon, 0x20);
  Handle dup = HandleOf("dup");
  AddResource(dup, 'scpt', 128, nullptr);
  // Type 'scpt' already has ID 128 in this file, so the duplicate is refused.
  EXPECT_EQ(ResError(), addResFailed);
  DisposeHandle(dup);  // refused, so still ours
  // A handle that is already a resource cannot be added a second time, even under another ID.
  AddResource(icon, 'ICN#', 129, nullptr);
  EXPECT_EQ(ResError(), addResFailed);  // already a resource
  CloseResFile(f);
  EXPECT_EQ(ResError(), noErr);
  // The types in the order added: 'scpt' first this time.
  std::string expected = resfixtures::TwoResourceFork();
  {
    f = Open(path);
    ASSERT_GT(f, 0);
    EXPECT_EQ(Bytes(Get1Resource('ICN#', 128)), "ABCD");
    EXPECT_EQ(GetResAttrs(Get1Resource('ICN#', 128)), 0x20);
    ResType first = 0;
    Get1IndType(&first, 1);
    EXPECT_EQ(first, 'scpt');
    CloseResFile(f);
  }
  // The sizes match the fixture because the contents are the same. The bytes differ, because here
  // 'scpt' was added before 'ICN#'.
  EXPECT_EQ(Attr(path).size(), expected.size());
}

// A name too long for "._NAME" beside it (254 and 255 bytes) keeps its
// fork in the attribute: created, opened through its FSSpec (which holds a
// shortened name), written and read back.
TEST_F(Resources, NamesTooLongForAnAppleDoubleFileKeepTheForkInTheAttribute) {
  FSRef folder = RefOf(dir_.path());
  // 100 and 253 are controls. A 253-byte name plus the "._" prefix makes 255, which still fits,
  // while 254 + 2 = 256 does not.
  for (size_t length : {size_t{100}, size_t{253}, size_t{254}, size_t{255}}) {
    SCOPED_TRACE(length);
    // The 'r' padding plus ".rsr" makes the name exactly `length` bytes long.
    const std::string leaf = std::string(length - 4, 'r') + ".rsr";
    // Each ASCII byte becomes one UTF-16 code unit.
    std::vector<UniChar> units(leaf.begin(), leaf.end());
    FSRef ref;
    FSSpec spec;
    PoisonResError();
    // One call returns both an FSRef and an FSSpec. The spec's name is shortened for the long
    // leaves, and the spec is what opens the file below.
    ASSERT_EQ(FSCreateResFile(&folder, units.size(), units.data(), kFSCatInfoNone, nullptr, &ref, &spec), noErr);
    const std::string path = dir_ / leaf;
    EXPECT_EQ(Attr(path), resfixtures::EmptyForkBytes());
    ResFileRefNum f = FSpOpenResFile(&spec, fsRdWrPerm);
    ASSERT_GT(f, 0);
    AddResource(HandleOf("long"), 'scpt', 128, nullptr);
    CloseResFile(f);
    ASSERT_EQ(ResError(), noErr);
    // The file is reopened through its real path, read-only, to read back what the spec-based open
    // wrote.
    f = Open(path, fsRdPerm);
    ASSERT_GT(f, 0);
    EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "long");
    CloseResFile(f);
  }
  // No "._" file may have been made for any of the four lengths.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string().rfind("._", 0), 0u) << entry.path();
}

// A "._NAME" is merged only when every attribute is written: a file system
// that refuses the fork's size leaves it whole (kRefused), and a call that
// fails leaves it too, with the call's error.
TEST_F(Resources, MergingAnAppleDoubleFileRemovesItOnlyOnceTheAttributesHoldItAll) {
  // Each row injects one syscall fault, or none, and checks the error, the outcome, whether "._"
  // survives and where the fork ends up.
  const std::string fork = resfixtures::TwoResourceFork();
  const struct {
    const char* what;
    sys::Call call;
    int error;
    OSErr expected;
    res::DoubleMerge outcome;
    bool forkAttribute;
  } rows[] = {
      {"merged", sys::Call::Count, 0, noErr, res::DoubleMerge::kMerged, true},
      {"fork too large", sys::Call::Setxattr, E2BIG, noErr, res::DoubleMerge::kRefused, false},
      {"no attributes", sys::Call::Setxattr, ENOTSUP, noErr, res::DoubleMerge::kRefused, false},
      {"read-only", sys::Call::Setxattr, EROFS, wPrErr, res::DoubleMerge::kLeft, false},
      {"unlink refused", sys::Call::Unlink, EACCES, afpAccessDenied, res::DoubleMerge::kLeft, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = File(std::string("merge-") + row.what, "data");
    const std::string dbl = dir_ / (std::string("._merge-") + row.what);
    tw::test::WriteFile(dbl, resfixtures::AppleDoubleWith(fork));
    // Call::Count marks the row that injects no fault.
    if (row.call != sys::Call::Count) sys::FailCall(row.call, row.error);
    res::DoubleMerge outcome = res::DoubleMerge::kLeft;
    EXPECT_EQ(res::MergeAppleDouble(dbl, res::DoubleKeep::kNative, &outcome), row.expected);
    sys::ClearFaults();
    EXPECT_EQ(outcome, row.outcome);
    // "._" is removed only in the merged case.
    EXPECT_EQ(std::filesystem::exists(dbl), row.outcome != res::DoubleMerge::kMerged);
    // The "unlink refused" row still has the fork in the attribute, because the attributes were
    // written before the removal failed.
    EXPECT_EQ(Attr(path), row.forkAttribute ? fork : "<none>");
    if (row.outcome == res::DoubleMerge::kMerged) {
      FSRef ref = RefOf(path);
      FSCatalogInfo info{};
      ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
      // On a successful merge, the Finder information from the AppleDouble file is now on the
      // item.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(info.finderInfo), 10), std::string("TEXTttxt\0\x0C", 10));
    }
  }
}

TEST_F(Resources, ChangesAScriptResourceAsScriptStorageDoes) {
  std::string path = File("script");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  ASSERT_GT(f, 0);
  // This follows the save, use and restore sequence that a caller keeps around its resource calls.
  ResFileRefNum saved = CurResFile();
  UseResFile(f);
  Handle h = Get1Resource('scpt', 128);
  ASSERT_NE(h, nullptr);
  // The script data grows from 3 bytes ("xyz") to 6, which moves everything after it in the data
  // area.
  SetHandleSize(h, 6);
  std::memcpy(*h, "STORED", 6);
  ChangedResource(h);
  EXPECT_EQ(ResError(), noErr);
  // UpdateResFile writes the fork without closing the file, so the attribute can be checked while
  // the file is still open.
  UpdateResFile(f);
  EXPECT_EQ(ResError(), noErr);
  ReleaseResource(h);
  UseResFile(saved);
  // The fork written whole, laid out as the Mac does.
  std::string expected = B({0, 0, 1, 0, 0, 0, 1, 0x12, 0, 0, 0, 18, 0, 0, 0, 0x4B}) + std::string(240, '\0');
  expected += B({0, 0, 0, 4}) + "ABCD" + B({0, 0, 0, 6}) + "STORED";
  // The map begins with a copy of the 16-byte header.
  expected += B({0, 0, 1, 0, 0, 0, 1, 0x12, 0, 0, 0, 18, 0, 0, 0, 0x4B});
  // In the original fork the map sat at 256 + 8 + 7 = 271. The rest of the map, past its 16-byte
  // header copy, is unchanged.
  expected += resfixtures::TwoResourceFork().substr(271 + 16);
  EXPECT_EQ(Attr(path), expected);
  CloseResFile(f);
}

TEST_F(Resources, ReleasedChangesAreWrittenByTheNextUpdate) {
  std::string path = File("released");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  Handle h = Get1Resource('scpt', 128);
  // The new bytes are the same length as the old ones, so no resize is needed.
  std::memcpy(*h, "XYZ", 3);
  ChangedResource(h);
  // Releasing a changed resource must not lose the change: closing the file still writes it.
  ReleaseResource(h);
  CloseResFile(f);
  f = Open(path);
  EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "XYZ");
  CloseResFile(f);
}

TEST_F(Resources, RemoveDetachAndProtection) {
  std::string path = File("remove");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  Handle script = Get1Resource('scpt', 128);
  RemoveResource(script);
  EXPECT_EQ(ResError(), noErr);
  // After RemoveResource the handle belongs to no file, and the caller disposes of it.
  EXPECT_EQ(HomeResFile(script), -1);  // the handle is the caller's now
  DisposeHandle(script);
  Handle icon = Get1Resource('ICN#', 128);
  // A protected resource refuses removal, changes and SetResInfo. Each check that follows expects
  // the refusal.
  SetResAttrs(icon, resProtected);
  RemoveResource(icon);
  EXPECT_EQ(ResError(), rmvResFailed);
  ChangedResource(icon);
  EXPECT_EQ(ResError(), resAttrErr);
  SetResInfo(icon, 5, nullptr);
  EXPECT_EQ(ResError(), resAttrErr);
  // Protection is cleared again so the resource can be detached.
  SetResAttrs(icon, 0x20);
  DetachResource(icon);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Bytes(icon), "ABCD");
  // After detaching, the next lookup reads the resource from the fork again into a new handle.
  EXPECT_NE(Get1Resource('ICN#', 128), icon);  // a new handle
  DisposeHandle(icon);
  Handle again = Get1Resource('ICN#', 128);
  ChangedResource(again);
  DetachResource(again);
  // A resource with a pending change cannot be detached.
  EXPECT_EQ(ResError(), resAttrErr);  // its changes would be lost
  PoisonResError();
  // A null handle is no resource.
  ChangedResource(nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  // Closing writes the removal of 'scpt', so after reopening only 'ICN#' is left.
  CloseResFile(f);
  f = Open(path);
  EXPECT_EQ(Count1Types(), 1);
  EXPECT_EQ(Get1Resource('scpt', 128), nullptr);
  CloseResFile(f);
}

TEST_F(Resources, ReadOnlyFilesRefuseChanges) {
  std::string path = File("ro");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path, fsRdPerm);
  ASSERT_GT(f, 0);
  Handle h = Get1Resource('scpt', 128);
  ChangedResource(h);
  // The file is open read-only, so marking a change fails with wrPermErr instead of being
  // accepted.
  EXPECT_EQ(ResError(), wrPermErr);
  RemoveResource(h);
  EXPECT_EQ(ResError(), rmvResFailed);
  Handle x = HandleOf("x");
  AddResource(x, 'TEXT', 1, nullptr);
  EXPECT_EQ(ResError(), addResFailed);
  // The add was refused, so the handle is still the caller's to dispose.
  DisposeHandle(x);
  CloseResFile(f);
  EXPECT_EQ(ResError(), noErr);
  // Nothing refused was written, and the attribute is byte-for-byte the same.
  EXPECT_EQ(Attr(path), resfixtures::TwoResourceFork());
}

TEST_F(Resources, ReadsAndWritesTheAppleDoubleFileKeepingItsOtherEntries) {
  std::string path = File("doc");
  // The fork lives only in the "._doc" file beside the item.
  tw::test::WriteFile(dir_ / "._doc", resfixtures::AppleDoubleWith(resfixtures::TwoResourceFork()));
  ResFileRefNum f = Open(path);
  ASSERT_GT(f, 0);
  Handle h = Get1Resource('scpt', 128);
  EXPECT_EQ(Bytes(h), "xyz");
  SetHandleSize(h, 6);
  std::memcpy(*h, "STORED", 6);
  ChangedResource(h);
  CloseResFile(f);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Attr(path), "<none>");  // written back where it was
  const std::string after = tw::test::ReadFile(dir_ / "._doc");
  // The fixture places the fork at byte 82 of the AppleDouble file.
  std::string fork = after.substr(82);
  // Rebuilding with the fixture around the new fork shows that the header and the Finder entry
  // were kept unchanged.
  EXPECT_EQ(after, resfixtures::AppleDoubleWith(fork));  // Finder information as it was, at 50
  // The data area starts at 256: first the 4-byte 'ICN#' data, then the script grown to 6 bytes.
  EXPECT_EQ(fork.substr(256, 18), B({0, 0, 0, 4}) + "ABCD" + B({0, 0, 0, 6}) + "STORED");
}

TEST_F(Resources, OpensADataForkThatIsAResourceFileAndWritesItBack) {
  std::string path = File("data.rsrc", resfixtures::TwoResourceFork());
  const std::string finder = "TEXTttxt";
  // Finder information is 32 bytes: the type and creator, then zeros.
  ASSERT_EQ(::setxattr(path.c_str(), "user.com.apple.FinderInfo", (finder + std::string(24, '\0')).data(), 32, 0), 0);
  ResFileRefNum f = Open(path);
  ASSERT_GT(f, 0);
  Handle h = Get1Resource('scpt', 128);
  EXPECT_EQ(Bytes(h), "xyz");
  std::memcpy(*h, "XYZ", 3);
  ChangedResource(h);
  CloseResFile(f);
  EXPECT_EQ(ResError(), noErr);
  std::string data = tw::test::ReadFile(path);
  // The 'ICN#' entry (a 4-byte length plus "ABCD") fills bytes 256 to 263, so the script's length
  // and bytes start at 264.
  EXPECT_EQ(data.substr(256 + 8, 7), B({0, 0, 0, 3}) + "XYZ");
  // A fork found in the data fork is written back there, and no attribute is added.
  EXPECT_EQ(Attr(path), "<none>");
  char info[32];
  ASSERT_EQ(::getxattr(path.c_str(), "user.com.apple.FinderInfo", info, 32), 32);  // kept
  EXPECT_EQ(std::string(info, 8), finder);
}

TEST_F(Resources, OpeningRefusesWhatIsNoFork) {
  std::string none = File("none", "plain text, no resource file");
  std::string bad = File("bad");
  // Cutting the fork to 300 bytes leaves its header pointing past the end, so the map cannot be
  // read.
  SetAttr(bad, resfixtures::TwoResourceFork().substr(0, 300));
  std::string badDouble = File("baddouble");
  tw::test::WriteFile(dir_ / "._baddouble", "not AppleDouble at all, just bytes");
  struct Row {
    const char* what;
    std::string path;
    OSErr expected;
  } rows[] = {
      {"no fork anywhere", none, eofErr},
      {"malformed map", bad, mapReadErr},
      {"malformed AppleDouble file", badDouble, mapReadErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PoisonResError();
    // Every failed open returns -1 and sets its own error over the poisoned value.
    EXPECT_EQ(Open(row.path), -1);
    EXPECT_EQ(ResError(), row.expected);
  }
  // A failed open leaves nothing on the chain.
  EXPECT_EQ(CurResFile(), 0);
}

TEST_F(Resources, AFailedWriteKeepsTheForkAndReportsTheError) {
  std::string path = File("fail");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  Handle h = Get1Resource('scpt', 128);
  std::memcpy(*h, "XYZ", 3);
  ChangedResource(h);
  // The second UpdateResFile below expects noErr, so this fault must affect only the first write.
  sys::FailCall(sys::Call::Setxattr, EIO);
  UpdateResFile(f);
  EXPECT_EQ(ResError(), ioErr);
  // The failed write leaves the old fork as it was, instead of a part-written one.
  EXPECT_EQ(Attr(path), resfixtures::TwoResourceFork());
  UpdateResFile(f);  // the change is still there to be written
  EXPECT_EQ(ResError(), noErr);
  CloseResFile(f);
  f = Open(path);
  EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "XYZ");
  CloseResFile(f);
}

TEST_F(Resources, FSCreateResFileMakesANewFileOnly) {
  FSRef folder = RefOf(dir_.path());
  const UniChar name[] = {'n', 'e', 'w'};
  FSRef made;
  ASSERT_EQ(FSCreateResFile(&folder, 3, name, kFSCatInfoNone, nullptr, &made, nullptr), noErr);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(Attr(dir_ / "new"), resfixtures::EmptyForkBytes());
  // The FSRef returned by the create call can be opened directly.
  EXPECT_GT(FSOpenResFile(&made, fsRdWrPerm), 0);
  // The name now exists, so a second create is refused.
  EXPECT_EQ(FSCreateResFile(&folder, 3, name, kFSCatInfoNone, nullptr, nullptr, nullptr), dupFNErr);
  // Without a parent folder, the call fails at once with paramErr.
  EXPECT_EQ(FSCreateResFile(nullptr, 3, name, kFSCatInfoNone, nullptr, nullptr, nullptr), paramErr);
}

// A creation that fails part-way takes away what it made, and only that:
// an AppleDouble file that was there before (left by an item that is gone,
// with a fork in it) stays as it was; one the creation made goes.
TEST_F(Resources, CreatingAResourceFileThatFailsRemovesOnlyWhatItMade) {
  FSRef folder = RefOf(dir_.path());
  const UniChar name[] = {'n', 'e', 'w'};
  const std::string orphan = resfixtures::AppleDoubleWith(resfixtures::TwoResourceFork());
  // A fault to inject: the syscall, the errno it fails with, and the `after` value passed on to
  // FailCall.
  struct Fault {
    sys::Call call;
    int error;
    unsigned after;
  };
  const struct {
    const char* what;
    bool orphanBefore;
    std::vector<Fault> faults;
    OSErr expected;
  } rows[] = {
      {"a fork already in ._new", true, {}, dupFNErr},
      {"the file itself cannot be made", false, {{sys::Call::Open, ENOSPC, 0}}, dskFulErr},
      {"the fork's attribute fails", false, {{sys::Call::Setxattr, EIO, 0}}, ioErr},
      // No attributes here: the fork goes into a new ._new, then the
      // Finder information cannot be stored.
      {"no attributes", false, {{sys::Call::Setxattr, ENOTSUP, 0}, {sys::Call::Fsetxattr, ENOTSUP, 0}},
       errFSOperationNotSupported},
  };
  FSCatalogInfo folderInfo{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &folderInfo, nullptr, nullptr, nullptr), noErr);
  // Both creation calls must clean up in the same way.
  for (bool classic : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (classic ? ", FSpCreateResFile" : ", FSCreateResFile"));
      // The orphan "._new" exists before the call. A fork in it makes the create fail with
      // dupFNErr.
      if (row.orphanBefore) tw::test::WriteFile(dir_ / "._new", orphan);
      for (const Fault& f : row.faults) sys::FailCall(f.call, f.error, f.after, f.after == 0);
      OSErr err = noErr;
      if (classic) {
        FSSpec spec{};
        // "new" must not exist at the start of each pass. Otherwise FSMakeFSSpec would not return
        // fnfErr.
        ASSERT_EQ(FSMakeFSSpec(0, static_cast<SInt32>(folderInfo.nodeID), reinterpret_cast<const UInt8*>("\x03new"), &spec),
                  fnfErr);
        PoisonResError();
        FSpCreateResFile(&spec, 'ttxt', 'TEXT', smSystemScript);
        err = ResError();
      } else {
        FSCatalogInfo info{};
        // A nonzero Finder-info byte, so kFSCatInfoFinderInfo asks the call to store something.
        info.finderInfo[0] = 'T';
        err = FSCreateResFile(&folder, 3, name, kFSCatInfoFinderInfo, &info, nullptr, nullptr);
      }
      sys::ClearFaults();
      EXPECT_EQ(err, row.expected);
      struct stat st;
      // Whatever failed, the data file that the call made must be gone.
      EXPECT_NE(0, ::lstat((dir_ / "new").c_str(), &st)) << "the new file was left";
      if (row.orphanBefore) {
        EXPECT_EQ(tw::test::ReadFile(dir_ / "._new"), orphan) << "the AppleDouble file that was there changed";
      } else {
        EXPECT_NE(0, ::lstat((dir_ / "._new").c_str(), &st)) << "an AppleDouble file was left";
      }
      ::unlink((dir_ / "new").c_str());
      ::unlink((dir_ / "._new").c_str());
    }
  }
}

// A file that another process makes at the name between FSpCreateResFile's
// look and its creation is that process's: dupFNErr, and the file stays.
// The other file is made right after the Nth stat of the call, N = 0, 1,
// ... until one lands between the look and the creation.
TEST_F(Resources, FSpCreateResFileLeavesAFileMadeMeanwhileAlone) {
  FSRef folder = RefOf(dir_.path());
  FSCatalogInfo info{};
  ASSERT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
  const std::string theirs = dir_ / "theirs";
  bool raced = false;
  // At most 20 positions are tried. The loop ends at the first one that lands between the look and
  // the creation.
  for (unsigned n = 0; n < 20 && !raced; ++n) {
    SCOPED_TRACE("made after stat " + std::to_string(n));
    ::unlink(theirs.c_str());
    ::unlink((dir_ / "._theirs").c_str());
    bool made = false;
    // The callback makes "their" file after the nth stat inside the call, and records that it did
    // so.
    sys::AfterCall(sys::Call::Stat, [&] {
      tw::test::WriteFile(theirs, "their data");
      made = true;
    }, n);
    FSSpec spec{};
    ASSERT_EQ(FSMakeFSSpec(0, static_cast<SInt32>(info.nodeID), reinterpret_cast<const UInt8*>("\x06theirs"), &spec),
              fnfErr);
    PoisonResError();
    FSpCreateResFile(&spec, 'ttxt', 'TEXT', smSystemScript);
    const OSErr err = ResError();
    sys::ClearFaults();
    if (!made) break;  // past the call's last stat
    // Made before the look, the file is an existing one and gets its fork.
    if (err == noErr) continue;
    // A file made between the look and the create must be reported as a duplicate, not taken over.
    EXPECT_EQ(err, dupFNErr);
    raced = true;
    // Their data is untouched.
    EXPECT_EQ(tw::test::ReadFile(theirs), "their data");
  }
  EXPECT_TRUE(raced) << "no stat between the look and the creation";
}

// A length byte of 0 up front means a handle with no name, or a failed call, gives an empty
// string.
std::string NameOf(Handle h) {
  ResID id = 0;
  ResType type = 0;
  Str255 name;
  // GetResInfo might leave name untouched, so the length is set to zero first.
  name[0] = 0;
  GetResInfo(h, &id, &type, name);
  return std::string(reinterpret_cast<char*>(name + 1), name[0]);
}

TEST_F(Resources, SetResInfoRenumbersAndRenamesAndTheForkKeepsIt) {
  std::string path = File("info");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  ASSERT_GT(f, 0);
  Handle icon = Get1Resource('ICN#', 128);
  ASSERT_NE(icon, nullptr);
  PoisonResError();
  SetResInfo(icon, 200, reinterpret_cast<const UInt8*>("\005Other"));
  EXPECT_EQ(ResError(), noErr);
  // Renumbering moves the resource: the old ID finds nothing, and the new ID finds the same
  // handle.
  EXPECT_EQ(Get1Resource('ICN#', 128), nullptr);
  EXPECT_EQ(Get1Resource('ICN#', 200), icon);
  // No name given: the name stays.
  SetResInfo(icon, 201, nullptr);
  EXPECT_EQ(ResError(), noErr);
  // The name set with ID 200 survives the renumbering to 201.
  EXPECT_EQ(NameOf(icon), "Other");
  CloseResFile(f);
  ASSERT_EQ(ResError(), noErr);

  f = Open(path);
  ASSERT_GT(f, 0);
  // After reopening, only the last ID that was set is in the fork.
  EXPECT_EQ(Get1Resource('ICN#', 200), nullptr);
  Handle again = Get1Resource('ICN#', 201);
  EXPECT_EQ(Bytes(again), "ABCD");
  EXPECT_EQ(NameOf(again), "Other");
  EXPECT_EQ(Bytes(Get1NamedResource('ICN#', reinterpret_cast<const UInt8*>("\005Other"))), "ABCD");
  EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "xyz");
  CloseResFile(f);
}

TEST_F(Resources, SetResInfoRefusesAndChangesNothing) {
  struct Row {
    const char* what;
    SInt8 permission;
    ResID newID;
    bool protect;
    bool notAResource;
    OSErr expected;
  };
  // Each row gives one reason to refuse. Every check after the call expects that nothing changed.
  const Row rows[] = {
      {"a handle that is no resource", fsRdWrPerm, 300, false, true, resNotFound},
      {"a protected resource", fsRdWrPerm, 300, true, false, resAttrErr},
      {"a file opened read-only", fsRdPerm, 300, false, false, wrPermErr},
      {"an ID another resource of the type holds", fsRdWrPerm, 129, false, false, addResFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = File("refuse");
    SetAttr(path, resfixtures::TwoResourceFork());
    // Only the duplicate-ID row needs an 'ICN#' 129 to collide with.
    if (row.newID == 129) {
      // A second 'ICN#', at 129, written into the fork first.
      ResFileRefNum w = Open(path);
      AddResource(HandleOf("EFGH"), 'ICN#', 129, nullptr);
      ASSERT_EQ(ResError(), noErr);
      CloseResFile(w);
    }
    const std::string before = Attr(path);
    ResFileRefNum f = Open(path, row.permission);
    ASSERT_GT(f, 0);
    Handle icon = Get1Resource('ICN#', 128);
    ASSERT_NE(icon, nullptr);
    if (row.protect) SetResAttrs(icon, resProtected);
    // A plain handle that is never added, used for the row that passes no resource.
    Handle loose = NewHandle(4);
    PoisonResError();
    SetResInfo(row.notAResource ? loose : icon, row.newID, reinterpret_cast<const UInt8*>("\003New"));
    EXPECT_EQ(ResError(), row.expected);
    // The refused call left the ID and the name as they were.
    EXPECT_EQ(Get1Resource('ICN#', 128), icon);
    EXPECT_EQ(NameOf(icon), "Icon");
    DisposeHandle(loose);
    // Restores the attributes the resource had before it was protected.
    if (row.protect) SetResAttrs(icon, 0x20);
    CloseResFile(f);
    // The fork on disk is unchanged by the refused call.
    EXPECT_EQ(Attr(path), before);
  }
}

TEST_F(Resources, FileAttributesAreReadAndKeptByTheNextWrite) {
  std::string path = File("attrs");
  SetAttr(path, resfixtures::TwoResourceFork());
  ResFileRefNum f = Open(path);
  ASSERT_GT(f, 0);
  PoisonResError();
  EXPECT_EQ(GetResFileAttrs(f), 0);
  EXPECT_EQ(ResError(), noErr);
  ChangedResource(Get1Resource('scpt', 128));
  // ChangedResource sets mapChanged in the file's attributes.
  EXPECT_EQ(GetResFileAttrs(f), mapChanged);  // a write is due
  SetResFileAttrs(f, mapCompact);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(GetResFileAttrs(f), mapCompact | mapChanged);
  CloseResFile(f);
  ASSERT_EQ(ResError(), noErr);
  // The map's attributes: 2 bytes, 22 bytes into the map, whose offset is
  // the fork's bytes 4 to 7.
  const std::string fork = Attr(path);
  ASSERT_GE(fork.size(), 8u);
  // The map offset is big-endian in bytes 4 to 7 of the fork.
  const size_t map = (size_t(UInt8(fork[4])) << 24) | (size_t(UInt8(fork[5])) << 16) |
                     (size_t(UInt8(fork[6])) << 8) | size_t(UInt8(fork[7]));
  ASSERT_GE(fork.size(), map + 24);
  // The stored attribute word reads 0x0040, and reopening reports mapCompact alone, so mapChanged
  // is not kept on disk.
  EXPECT_EQ(UInt8(fork[map + 22]), 0);
  EXPECT_EQ(UInt8(fork[map + 23]), 0x40);

  f = Open(path);
  ASSERT_GT(f, 0);
  EXPECT_EQ(GetResFileAttrs(f), mapCompact);
  // mapChanged alone asks for a write though nothing else changed.
  const unsigned long writes = sys::CallCount(sys::Call::Setxattr);
  SetResFileAttrs(f, mapCompact | mapChanged);
  CloseResFile(f);
  EXPECT_EQ(ResError(), noErr);
  // At least one more setxattr call shows that the fork was written.
  EXPECT_GT(sys::CallCount(sys::Call::Setxattr), writes);

  // A map marked read-only takes no change and is never written back.
  f = Open(path);
  ASSERT_GT(f, 0);
  // With mapReadOnly set, the add below is refused and closing writes nothing.
  SetResFileAttrs(f, mapReadOnly);
  Handle refused = HandleOf("new");
  AddResource(refused, 'TEXT', 1, nullptr);
  EXPECT_EQ(ResError(), addResFailed);
  DisposeHandle(refused);  // still the caller's
  CloseResFile(f);
  // The fork is still the one written before this open.
  EXPECT_EQ(Attr(path), fork);
}

TEST_F(Resources, FileAttributesOfAFileNotOpen) {
  PoisonResError();
  // A file that is not open gives 0 and resFNotFound. SetResFileAttrs below also fails with
  // resFNotFound.
  EXPECT_EQ(GetResFileAttrs(0x7FF0), 0);
  EXPECT_EQ(ResError(), resFNotFound);
  PoisonResError();
  SetResFileAttrs(0x7FF0, mapCompact);
  EXPECT_EQ(ResError(), resFNotFound);
}

}  // namespace

// Heap in use now: the small blocks and the mapped ones.
size_t HeapInUse() {
  // From glibc's allocator statistics: uordblks counts the bytes in use in ordinary blocks, and
  // hblkhd the bytes in mmap'd blocks.
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

bool HeapIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__)
  return false;  // the sanitizer's allocator keeps its own books
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  return true;
}

TEST_F(Resources, AnOpenForkCostsASmallMultipleOfItsSizeHoweverItsReferencesShareANameOrList) {
  // 4 types of 65,536 references each, all with one 255-byte name: 3.1 MB of
  // fork, where a copy of the name per reference would be 67 MB.
  const std::string name(255, 'n');
  // Builds a fork of 4 types with 65,536 references each, all sharing the one name.
  const std::string fork = resfixtures::SharedReferencesFork(4, 65536, name);
  const std::string path = File("shared.rsrc", fork);
  const size_t before = HeapInUse();
  const ResFileRefNum file = Open(path, fsRdPerm);
  ASSERT_NE(file, -1) << ResError();
  const size_t held = HeapInUse() - before;
  if (HeapIsMeasurable()) {
    // The allowance is twice the fork plus 1 MiB, which is far below what one copy of the name per
    // reference would take.
    EXPECT_LE(held, 2 * fork.size() + (1u << 20)) << "fork of " << fork.size() << " bytes";
  }
  // Every reference is there, with its name.
  EXPECT_EQ(Count1Types(), 4);
  // 65,536 references exceed the 32,767 that a signed 16-bit count holds, so the count stops at
  // 0x7FFF.
  EXPECT_EQ(Count1Resources('R\0\0\3'), 0x7FFF);  // counted in 16 signed bits
  Handle h = Get1IndResource('R\0\0\3', 0x7FFF);
  ASSERT_NE(h, nullptr) << ResError();
  Str255 got;
  ResID id = -1;
  GetResInfo(h, &id, nullptr, got);
  // The reference at index 0x7FFF carries ID 0x7FFE, one less than its index.
  EXPECT_EQ(id, 0x7FFE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got + 1), got[0]), name);
  EXPECT_EQ(Bytes(h), "data");
  ReleaseResource(h);
  // Reading one after another, each released, keeps nothing per reference.
  const size_t listed = HeapInUse();
  // Walks indexes 1 to 0x7FFE of the second type, releasing each one.
  for (ResourceIndex i = 1; i < 0x7FFF; ++i) {
    Handle each = Get1IndResource('R\0\0\1', i);
    ASSERT_NE(each, nullptr) << i;
    ReleaseResource(each);
  }
  if (HeapIsMeasurable()) {
    // After the walk, memory may grow by no more than 64 KiB over what was in use before it.
    EXPECT_LE(HeapInUse(), listed + (64u << 10));
  }
  CloseResFile(file);
  EXPECT_EQ(ResError(), noErr);
}

TEST_F(Resources, AForkOf65535TypesIsCountedAndIndexedWithinSixteenSignedBits) {
  // A fork of 65,535 types, read-only, as the data fork of a ".rsrc" file.
  const std::string path = File("types.rsrc", resfixtures::ManyTypesFork(65535));
  const ResFileRefNum file = Open(path, fsRdPerm);
  ASSERT_NE(file, -1) << ResError();
  // 65,535 types also exceed the signed 16-bit range, so the count is capped at 0x7FFF.
  EXPECT_EQ(Count1Types(), 0x7FFF);
  struct Row {
    ResourceIndex index;
    ResType type;
    OSErr err;
  } rows[] = {
      {1, 0x0000FFFF, noErr},
      {2, 0x0001FFFF, noErr},
      {0x7FFF, 0x7FFEFFFF, noErr},
      {0, 0, resNotFound},
      {-1, 0, resNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    ResType type = 1;
    PoisonResError();
    Get1IndType(&type, row.index);
    EXPECT_EQ(ResError(), row.err);
    EXPECT_EQ(type, row.type);
  }
  // The last type of all is found by its code.
  EXPECT_EQ(Count1Resources(0xFFFEFFFF), 1);
  Handle h = Get1Resource(0xFFFEFFFF, 0);
  ASSERT_NE(h, nullptr) << ResError();
  // Its resource holds zero bytes of data.
  EXPECT_EQ(GetHandleSize(h), 0);
  CloseResFile(file);
  EXPECT_EQ(ResError(), noErr);
}

// A "._NAME" whose entry table is full (65,535 entries, the most its 16-bit
// count holds) takes no fork: the write is refused and the file, with the
// item's Finder information, stays as it was.
TEST_F(Resources, AnAppleDoubleFileWithAFullTableTakesNoForkAndKeepsItsEntries) {
  const std::string item = File("item", "text");
  const std::string side = dir_ / "._item";
  const std::string full = resfixtures::AppleDoubleWithEntries(65535);
  tw::test::WriteFile(side, full);
  // setxattr fails with ENOTSUP, so the fork would have to go into "._item", whose table has no
  // room.
  sys::FailCall(sys::Call::Setxattr, ENOTSUP, 0, true);  // a file system without attributes
  FSSpec spec;
  // The FSSpec is built from the absolute path, with its length as a Pascal length byte.
  ASSERT_EQ(FSMakeFSSpec(0, 0, reinterpret_cast<const UInt8*>((std::string(1, char(item.size())) + item).c_str()),
                         &spec),
            noErr);
  PoisonResError();
  FSpCreateResFile(&spec, 'ttxt', 'TEXT', smSystemScript);
  // There is no room for another entry, so the create is refused with dskFulErr.
  EXPECT_EQ(ResError(), dskFulErr);
  EXPECT_TRUE(tw::test::ReadFile(side) == full);
  EXPECT_EQ(Attr(item), "<none>");
  // No fork was made anywhere, so opening fails as if no fork existed.
  EXPECT_EQ(Open(item), -1);
  EXPECT_EQ(ResError(), eofErr);
}

TEST_F(Resources, AnEmptyForkIsTakenAwayWhereverItIsAndOnlyThen) {
  const std::string empty = resfixtures::EmptyForkBytes();
  const std::string emptyInDouble = resfixtures::AppleDoubleWith(empty);
  // What "._NAME" holds after: the Finder information kept, the fork entry
  // emptied (an empty entry is no fork).
  std::string emptied = emptyInDouble.substr(0, 82);
  emptied[26 + 12 + 11] = 0;
  emptied[26 + 12 + 10] = 0;
  struct Row {
    const char* what;
    std::string attribute;  // "" for none
    std::string side;       // "._NAME", "" for none
    OSErr expected;
    std::string attributeAfter, sideAfter;  // "<none>" when gone
  } rows[] = {
      {"attribute", empty, "", noErr, "<none>", "<none>"},
      {"only in ._NAME", "", "AppleDouble of the fork alone", noErr, "<none>", "<none>"},
      {"._NAME with Finder information", "", emptyInDouble, noErr, "<none>", emptied},
      {"holds resources", resfixtures::TwoResourceFork(), "", paramErr, resfixtures::TwoResourceFork(), "<none>"},
      {"no fork", "", "", noErr, "<none>", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string item = File(row.what, "data");
    const std::string side = dir_ / (std::string("._") + row.what);
    if (!row.attribute.empty()) SetAttr(item, row.attribute);
    std::string sideBytes = row.side;
    // A "._NAME" that holds the empty fork and nothing else, so removing the fork leaves nothing
    // to keep.
    if (sideBytes == "AppleDouble of the fork alone") {
      sideBytes = resfixtures::B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + resfixtures::B({0, 1});
      // One entry, at offset 38 (the 26-byte header plus one 12-byte descriptor), with a length of
      // 0x011E = 286. That is the size the empty fork must have for this file to be well formed.
      sideBytes += resfixtures::B({0, 0, 0, 2, 0, 0, 0, 38, 0, 0, 1, 30}) + empty;
    }
    if (!sideBytes.empty()) tw::test::WriteFile(side, sideBytes);
    FSRef ref = RefOf(item);
    PoisonResError();
    // The result is both returned and set as ResError.
    EXPECT_EQ(RemoveEmptyResFork(&ref), row.expected);
    EXPECT_EQ(ResError(), row.expected);
    EXPECT_EQ(Attr(item), row.attributeAfter);
    EXPECT_TRUE((::access(side.c_str(), F_OK) == 0 ? tw::test::ReadFile(side) : "<none>") == row.sideAfter);
    // The data fork is never touched.
    EXPECT_EQ(tw::test::ReadFile(item), "data");
  }
  // An open fork is not taken away.
  const std::string open = File("open", "data");
  SetAttr(open, empty);
  const ResFileRefNum file = Open(open);
  ASSERT_NE(file, -1);
  FSRef ref = RefOf(open);
  // A fork that is open is busy, so it is kept even though it is empty.
  EXPECT_EQ(RemoveEmptyResFork(&ref), fBsyErr);
  CloseResFile(file);
  EXPECT_EQ(Attr(open), empty);
}

// A fork named through a symbolic link is the fork of the file the link
// points to, wherever that fork lives: it is written there, the link stays a
// link, and no "._NAME" appears beside the link.
TEST_F(Resources, AForkIsWrittenThroughASymbolicLinkToItsFile) {
  const std::string fork = resfixtures::TwoResourceFork();
  ASSERT_EQ(::mkdir((dir_ / "real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "links").c_str(), 0755), 0);
  enum Place { kAttribute, kAppleDouble, kDataFork };
  struct Row {
    const char* what;
    Place place;
  } rows[] = {{"attribute", kAttribute}, {"appledouble", kAppleDouble}, {"datafork", kDataFork}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string target = dir_ / ("real/" + std::string(row.what));
    const std::string link = dir_ / ("links/" + std::string(row.what));
    tw::test::WriteFile(target, row.place == kDataFork ? fork : "data");
    if (row.place == kAttribute) SetAttr(target, fork);
    if (row.place == kAppleDouble) {
      tw::test::WriteFile(dir_ / ("real/._" + std::string(row.what)), resfixtures::AppleDoubleWith(fork));
    }
    // The link is relative, so it must be resolved from the link's own folder.
    const std::string pointsTo = std::string("../real/") + row.what;
    ASSERT_EQ(::symlink(pointsTo.c_str(), link.c_str()), 0);

    // The fork is opened by the link's path. A resource is added and the file closed, and the
    // write must reach the target's fork.
    const ResFileRefNum file = Open(link);
    ASSERT_NE(file, -1) << ResError();
    AddResource(HandleOf("new"), 'TEXT', 1, nullptr);
    ASSERT_EQ(ResError(), noErr);
    CloseResFile(file);
    EXPECT_EQ(ResError(), noErr);

    struct stat st;
    // lstat does not follow the link, so this shows the link was not replaced by a regular file.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char buf[256] = {};
    ASSERT_GT(::readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), pointsTo);
    // Nothing was made beside the link.
    EXPECT_NE(::access((dir_ / ("links/._" + std::string(row.what))).c_str(), F_OK), 0);
    // The target's own fork holds the new resource beside the old ones.
    const ResFileRefNum again = Open(target, fsRdPerm);
    ASSERT_NE(again, -1) << ResError();
    EXPECT_EQ(Bytes(Get1Resource('TEXT', 1)), "new");
    EXPECT_EQ(Bytes(Get1Resource('ICN#', 128)), "ABCD");
    CloseResFile(again);
  }
}

// A resource file with two names (hard links) is one file: a write through
// one name is seen through the other, and the file keeps both names.
TEST_F(Resources, ADataForkWithHardLinksIsRewrittenInPlace) {
  const std::string item = File("item.rsrc", resfixtures::TwoResourceFork());
  const std::string twin = dir_ / "twin.rsrc";
  ASSERT_EQ(::link(item.c_str(), twin.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(item.c_str(), &before), 0);
  const ResFileRefNum file = Open(item);
  ASSERT_NE(file, -1) << ResError();
  AddResource(HandleOf("new"), 'TEXT', 1, nullptr);
  CloseResFile(file);
  ASSERT_EQ(ResError(), noErr);
  struct stat a, b;
  ASSERT_EQ(::stat(item.c_str(), &a), 0);
  ASSERT_EQ(::stat(twin.c_str(), &b), 0);
  // The inode is kept and both names still link to it, so the file was rewritten in place. A file
  // written elsewhere and renamed over the name would get a new inode and leave the twin on the
  // old contents.
  EXPECT_EQ(a.st_ino, before.st_ino);
  EXPECT_EQ(b.st_ino, before.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  const ResFileRefNum again = Open(twin, fsRdPerm);
  ASSERT_NE(again, -1) << ResError();
  EXPECT_EQ(Bytes(Get1Resource('TEXT', 1)), "new");
  EXPECT_EQ(Bytes(Get1Resource('scpt', 128)), "xyz");
  CloseResFile(again);
  // A write that fails in the middle reports it.
  const ResFileRefNum third = Open(item);
  ASSERT_NE(third, -1);
  AddResource(HandleOf("more"), 'TEXT', 2, nullptr);
  // The rewrite truncates the file, so a failing ftruncate shows up in the error that closing
  // reports.
  sys::FailCall(sys::Call::Ftruncate, EIO);
  CloseResFile(third);
  EXPECT_EQ(ResError(), ioErr);
}
