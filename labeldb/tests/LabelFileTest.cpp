// Per-file labels: the three bits of finderFlags, the date switch and its
// retry, unreadable items, read-only volumes.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "labeldb/LabelDB.h"
#include "platform/core/SysCalls.h"
#include "platform/preferences/CFPreferences.h"
#include "testing/TestSupport.h"

using namespace macplatform;
using tw::test::ScratchDir;

namespace {

// The extended attribute through which these tests plant and inspect an item's 32-byte Finder
// information directly, without going through TWdb_GetLabel or TWdb_SetLabel.
const char* kAttr = "user.com.apple.FinderInfo";

// A failing FSPathMakeRef is recorded as a non-fatal failure, so the caller still receives a ref
// that may be unset and the test goes on.
FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  return ref;
}

// Any getxattr failure reads as the word "absent". A value longer than the 64-byte buffer fails
// with ERANGE, so it reads as absent too.
std::string Attr(const std::string& path) {
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), kAttr, buf, sizeof buf);
  return n < 0 ? "absent" : std::string(buf, n);
}

// 32 bytes of Finder information with every bit of finderFlags set except
// the label bits, plus recognisable bytes around them.
std::string BusyInfo(UInt16 flags) {
  std::string s(32, '\0');
  // Each byte gets its own value, 0xA0 plus its index, so ExpectOnlyFlagsDiffer can see any byte
  // outside the flags that was moved, zeroed or rewritten.
  for (int i = 0; i < 32; ++i) s[i] = static_cast<char>(0xA0 + i);
  // finderFlags is stored big-endian at bytes 8 and 9: flags 0x0006 give byte 8 = 0x00 and byte 9
  // = 0x06.
  s[8] = static_cast<char>(flags >> 8);
  s[9] = static_cast<char>(flags);
  return s;
}

// An absent attribute counts as all flags clear. A record that is not 32 bytes fails the check and
// returns 0xFFFF instead of reading past its end.
UInt16 FlagsOf(const std::string& attr) {
  if (attr == "absent") return 0;
  EXPECT_EQ(attr.size(), 32u);
  if (attr.size() != 32) return 0xFFFF;
  return static_cast<UInt16>((UInt8(attr[8]) << 8) | UInt8(attr[9]));
}

// Everything but bytes 8-9 is as in `expected`.
void ExpectOnlyFlagsDiffer(const std::string& attr, const std::string& expected) {
  ASSERT_EQ(attr.size(), 32u);
  for (size_t i = 0; i < 32; ++i) {
    if (i != 8 && i != 9) {
      EXPECT_EQ(attr[i], expected[i]) << "byte " << i;
    }
  }
}

// Scoped switch: turns gAffectFileModDate on and clears it when the scope ends, even if an
// assertion returns early. Later tests rely on it being off, as
// SwitchOffWritesOnceWithTheFinderInfoAlone asserts.
struct SwitchOn {
  SwitchOn() { gAffectFileModDate = true; }
  ~SwitchOn() { gAffectFileModDate = false; }
};

// Mismatches are gathered as text rather than raised as gtest failures, because these checks run
// in a child process whose only way back is the returned string. An empty report means every check
// passed.
void Expect(std::string* report, const char* what, long got, long want) {
  if (got != want) *report += std::string(what) + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "; ";
}

}  // namespace

TEST(LabelFile, SetAndGetKeepEveryOtherBitOnFileAndFolder) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  TWdb_Initialize();
  // Each of the three sets of other flags starts at label 3 and must survive labels 0, 7 and 5 on
  // both a file and a folder. For others 0xFFF1, whose bits 1-3 are clear, and label 5 the
  // expected word is 0xFFF1 | (5 << 1) = 0xFFFB.
  for (std::string path : {dir / "file", dir / "folder"}) {
    for (UInt16 others : {UInt16(0xFFF1), UInt16(0x0000), UInt16(kIsAlias | kHasCustomIcon | kIsOnDesk)}) {
      SCOPED_TRACE(path + " flags " + std::to_string(others));
      // The label sits one bit up in finderFlags, so label 3 is 3 << 1 = 0x0006.
      std::string start = BusyInfo(static_cast<UInt16>(others | 0x0006));  // label 3
      ASSERT_EQ(::setxattr(path.c_str(), kAttr, start.data(), start.size(), 0), 0);
      FSRef ref = RefOf(path);
      EXPECT_EQ(TWdb_GetLabel(&ref), 3);
      for (SInt16 label : {0, 7, 5}) {
        ASSERT_EQ(TWdb_SetLabel(&ref, label), noErr);
        EXPECT_EQ(TWdb_GetLabel(&ref), label);
        std::string attr = Attr(path);
        // Every non-label bit of `others` must stay as it was, and the new label must appear
        // shifted into the label field.
        EXPECT_EQ(FlagsOf(attr), static_cast<UInt16>((others & ~kColor) | (label << 1)));
        ExpectOnlyFlagsDiffer(attr, start);
      }
    }
  }
}

// Only the low three bits of the argument are kept: 9 & 7 = 1, -1 (0xFFFF) & 7 = 7, -8 (0xFFF8) &
// 7 = 0, 0x7FFF & 7 = 7.
TEST(LabelFile, OnlyTheLowThreeBitsAreStored) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  FSRef ref = RefOf(dir / "f");
  struct {
    SInt16 given, stored;
  } rows[] = {{9, 1}, {-1, 7}, {8, 0}, {15, 7}, {-8, 0}, {0x7FFF, 7}};
  for (auto row : rows) {
    ASSERT_EQ(TWdb_SetLabel(&ref, row.given), noErr);
    EXPECT_EQ(TWdb_GetLabel(&ref), row.stored) << row.given;
    // Negative arguments have every high bit set, yet none of those bits may leak into the flags
    // outside the label field.
    EXPECT_EQ(FlagsOf(Attr(dir / "f")) & ~kColor, 0);
  }
  // Label 0 on an item with no other information leaves no attribute.
  ASSERT_EQ(TWdb_SetLabel(&ref, 0), noErr);
  EXPECT_EQ(Attr(dir / "f"), "absent");
}

// The ref was made before the unlink. Afterwards it reads label 0 and refuses writes with fnfErr,
// even once a new file exists at the same path, so it is bound to the original item and not to its
// name.
TEST(LabelFile, VanishedItemReadsZeroAndIsNotWritten) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  FSRef ref = RefOf(dir / "f");
  ASSERT_EQ(TWdb_SetLabel(&ref, 4), noErr);
  ASSERT_EQ(::unlink((dir / "f").c_str()), 0);
  EXPECT_EQ(TWdb_GetLabel(&ref), 0);
  EXPECT_EQ(TWdb_SetLabel(&ref, 2), fnfErr);
  tw::test::WriteFile(dir / "f", "x");  // another file of the same name
  EXPECT_EQ(TWdb_SetLabel(&ref, 2), fnfErr);
  EXPECT_EQ(Attr(dir / "f"), "absent");
  // A value-initialised FSRef that no call produced must also read 0 and be refused.
  FSRef garbage{};
  EXPECT_EQ(TWdb_GetLabel(&garbage), 0);
  EXPECT_NE(TWdb_SetLabel(&garbage, 2), noErr);
}

TEST(LabelFile, SwitchOffWritesOnceWithTheFinderInfoAlone) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  // Both times are pinned to a fixed value, so any stamp made by the call under test shows up as a
  // change in st_mtim.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0), 0);
  FSRef ref = RefOf(dir / "f");
  ASSERT_FALSE(gAffectFileModDate);
  // The counters are sampled here, so calls made by earlier tests do not count. Only their
  // increase across SetLabel is compared.
  unsigned long dates = sys::CallCount(sys::Call::Futimens) + sys::CallCount(sys::Call::Utimensat);
  unsigned long writes = sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr);
  ASSERT_EQ(TWdb_SetLabel(&ref, 6), noErr);
  EXPECT_EQ(sys::CallCount(sys::Call::Futimens) + sys::CallCount(sys::Call::Utimensat), dates);
  // Exactly one attribute write, from either the path or the descriptor form, and no date call at
  // all.
  EXPECT_EQ(sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr), writes + 1);
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// With the switch on, the modification time must leave its pinned value and land within five
// seconds of the current clock.
TEST(LabelFile, SwitchOnStampsTheModificationDate) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0), 0);
  FSRef ref = RefOf(dir / "f");
  SwitchOn on;
  ASSERT_EQ(TWdb_SetLabel(&ref, 2), noErr);
  EXPECT_EQ(TWdb_GetLabel(&ref), 2);
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_LE(std::abs(st.st_mtim.tv_sec - ::time(nullptr)), 5);
}

TEST(LabelFile, SwitchOnRetriesWithoutTheDateOnlyAfterAccessDenied) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  FSRef ref = RefOf(dir / "f");
  SwitchOn on;
  // A date refused with -5000: the label still gets written, result 0.
  sys::FailCall(sys::Call::Futimens, EPERM);
  sys::FailCall(sys::Call::Utimensat, EPERM);
  EXPECT_EQ(TWdb_SetLabel(&ref, 5), noErr);
  sys::ClearFaults();
  EXPECT_EQ(TWdb_GetLabel(&ref), 5);
  // Any other error of the first write is returned without a retry.
  unsigned long writes = sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr);
  sys::FailCall(sys::Call::Futimens, EIO);
  sys::FailCall(sys::Call::Utimensat, EIO);
  EXPECT_EQ(TWdb_SetLabel(&ref, 1), ioErr);
  sys::ClearFaults();
  EXPECT_EQ(sys::CallCount(sys::Call::Fsetxattr) + sys::CallCount(sys::Call::Setxattr), writes);
  // The label written in the EPERM case is still there after the refused call.
  EXPECT_EQ(TWdb_GetLabel(&ref), 5);
}

// A 20-byte attribute is not a 32-byte record. Reading treats it as label 0, and writing is
// refused with ioErr, so the odd bytes are left exactly as they were rather than replaced by a
// fresh record.
TEST(LabelFile, DamagedFinderInfoReadsZeroAndIsNotOverwritten) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "f", "x");
  std::string odd(20, '\x0E');
  ASSERT_EQ(::setxattr((dir / "f").c_str(), kAttr, odd.data(), odd.size(), 0), 0);
  FSRef ref = RefOf(dir / "f");
  EXPECT_EQ(TWdb_GetLabel(&ref), 0);
  EXPECT_EQ(TWdb_SetLabel(&ref, 3), ioErr);
  EXPECT_EQ(Attr(dir / "f"), odd);
}

// Root only: a group member who may write the attributes of another user's
// file, but not set its date.
TEST(LabelFile, DateRefusedByOwnershipStillWritesTheLabel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  std::string path = dir / "shared";
  tw::test::WriteFile(path, "x");
  std::string start = BusyInfo(0xFFF1);
  ASSERT_EQ(::setxattr(path.c_str(), kAttr, start.data(), start.size(), 0), 0);
  // The file is given to one user and group. Mode 0664 lets the group write, and the child later
  // becomes a third user who belongs to that group but is not the owner.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // InChild runs the lambda in a separate process, so dropping root and setting gAffectFileModDate
  // there leave the test process untouched.
  std::string report = tw::test::InChild([&] {
    gid_t groups[] = {4343};
    // The groups and gid are changed before the uid, because once the uid stops being root the
    // process may no longer change them.
    if (::setgroups(1, groups) != 0 || ::setresgid(4343, 4343, 4343) != 0 || ::setresuid(5555, 5555, 5555) != 0)
      return std::string("cannot change user");
    std::string r;
    gAffectFileModDate = true;
    FSRef ref = RefOf(path);
    Expect(&r, "set", TWdb_SetLabel(&ref, 6), noErr);
    Expect(&r, "get", TWdb_GetLabel(&ref), 6);
    return r;
  });
  EXPECT_EQ(report, "");
  std::string attr = Attr(path);
  // Label 6 is 6 << 1 = 0x000C, combined with the untouched 0xFFF1 of the other flags.
  EXPECT_EQ(FlagsOf(attr), 0xFFF1 | 0x000C);
  ExpectOnlyFlagsDiffer(attr, start);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The modification time is equal to the nanosecond, so the label went in without any change of
  // date.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Root only: a folder bind-mounted read-only in a private mount namespace.
TEST(LabelFile, ReadOnlyVolumeReadsButRefusesWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "vol").c_str(), 0755), 0);
  std::string path = dir / "vol/f";
  tw::test::WriteFile(path, "x");
  std::string start = BusyInfo(0x0008);  // label 4
  ASSERT_EQ(::setxattr(path.c_str(), kAttr, start.data(), start.size(), 0), 0);
  // unshare gives the child its own mount namespace, so the read-only bind mount exists only there
  // and disappears with the child.
  std::string report = tw::test::InChild([&] {
    std::string vol = dir / "vol";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
    // "/" is made recursively private first so the new mounts do not propagate out. The bind is
    // then remounted with MS_RDONLY because the first bind mount does not apply that flag. Any
    // failure returns a "SKIP" report instead of a failure.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(vol.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, vol.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("SKIP mount: ") + std::strerror(errno);
    std::string r;
    FSRef ref = RefOf(path);
    FSCatalogInfo info{};
    // The platform's own catalog calls are checked first, so wPrErr from the label calls is known
    // to match what the platform reports for this volume.
    Expect(&r, "catalog read", FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    Expect(&r, "catalog write", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), wPrErr);
    Expect(&r, "get", TWdb_GetLabel(&ref), 4);
    Expect(&r, "set", TWdb_SetLabel(&ref, 1), wPrErr);
    // With the switch on, the date path must also stop at wPrErr.
    gAffectFileModDate = true;
    Expect(&r, "set with date", TWdb_SetLabel(&ref, 1), wPrErr);
    return r;
  });
  // rfind with position 0 tests whether the report begins with "SKIP".
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
  // Seen from the host's namespace, the attribute is byte-for-byte the planted record.
  EXPECT_EQ(Attr(path), start);
}

// Tags beside the label take their names from the user's label table: the
// stored one before it is loaded, the loaded one (with its unflushed
// renames) after. A label's tag under the system's name goes as well.
TEST(LabelFile, TagsTakeTheLabelTableNames) {
  // The private environment gives this test its own configuration directory, so the plist written
  // below is the only stored table.
  tw::test::PrivateEnvironment env;
  const std::string prefs = env.config() + "/macplatform/Preferences";
  ASSERT_EQ(::system(("mkdir -p '" + prefs + "'").c_str()), 0);
  // Only LabelNames is stored, and label 2's name is non-ASCII in UTF-8, so the tag text must
  // carry those bytes through unchanged.
  tw::test::WriteFile(prefs + "/com.tolvane.tintwell.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>LabelNames</key><array><string>Kein</string><string>Grau</string>"
                      "<string>Gr\xC3\xBCn</string><string>Lila</string><string>Blau</string><string>Gelb</string>"
                      "<string>Rot</string><string>Orange</string></array></dict></plist>\n");
  // Synchronising makes the preferences cache read the file just written before any label code
  // looks at it.
  ASSERT_TRUE(CFPreferencesAppSynchronize(CFSTR("com.tolvane.tintwell")));
  ScratchDir dir;
  const std::string f = dir / "f";
  tw::test::WriteFile(f, "x");
  // The tags are one comma-separated value. The length 8 covers "Work,Red" without a terminating
  // NUL.
  ASSERT_EQ(::setxattr(f.c_str(), "user.xdg.tags", "Work,Red", 8, 0), 0);
  auto xdg = [&] {
    char buf[256];
    ssize_t n = ::getxattr(f.c_str(), "user.xdg.tags", buf, sizeof buf);
    return n < 0 ? std::string("absent") : std::string(buf, static_cast<size_t>(n));
  };
  FSRef ref = RefOf(f);

  // The unrelated tag "Work" must stay in place while the label's tag changes.
  ASSERT_EQ(TWdb_SetLabel(&ref, 6), noErr);
  EXPECT_EQ(xdg(), "Work,Rot");  // "Red" is label 6's system name: replaced
  // Moving to label 2 removes label 6's tag "Rot" and puts label 2's stored name in its place.
  ASSERT_EQ(TWdb_SetLabel(&ref, 2), noErr);
  EXPECT_EQ(xdg(), "Work,Gr\xC3\xBCn");

  // The rename lives only in the loaded table, and the next SetLabel already writes it into the
  // tags.
  CFStringRef rouge = CFStringCreateWithCString(nullptr, "Rouge", kCFStringEncodingUTF8);
  TWdb_SetLabelName(6, rouge);
  CFRelease(rouge);
  ASSERT_EQ(TWdb_SetLabel(&ref, 6), noErr);
  EXPECT_EQ(xdg(), "Work,Rouge");
  EXPECT_EQ(TWdb_GetLabel(&ref), 6);
  TWdb_Reload();  // drops the unflushed rename
}
