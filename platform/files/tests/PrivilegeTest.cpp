// What other users and read-only volumes may and may not do. These run as
// root: a forked child becomes another user, or mounts a folder read-only in
// a private mount namespace. Without root they are skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/core/SysCalls.h"
#include "platform/files/Files.h"
#include "platform/files/ItemCopy.h"
#include "platform/files/Trash.h"
#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

// The extended attribute read and written as Finder information. Setting a user.* attribute needs
// write permission on the file, which these tests grant and withhold.
const char* kAttr = "user.com.apple.FinderInfo";
constexpr uid_t kOwner = 4242;
constexpr gid_t kGroup = 4343;
constexpr uid_t kMember = 5555;  // another user in kGroup

// Groups and gid are set before the uid, because once the uid is no longer root the process can
// change neither. An empty result means success, and any other text is returned as the child's
// report.
std::string BecomeGroupMember() {
  gid_t groups[] = {kGroup};
  if (::setgroups(1, groups) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
      ::setresuid(kMember, kMember, kMember) != 0)
    return std::string("cannot change user: ") + std::strerror(errno);
  return "";
}

// On failure the status is added to the report and a zeroed reference is returned, so the caller
// carries on and the report names the cause.
FSRef RefOf(const std::string& path, std::string* report) {
  FSRef ref{};
  OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (err != noErr) *report += "FSPathMakeRef " + std::to_string(err) + "; ";
  return ref;
}

// Any getxattr failure, including a value longer than the 64-byte buffer, reads as "absent". The
// values written in these tests are 32 bytes.
std::string Attr(const std::string& path) {
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), kAttr, buf, sizeof buf);
  return n < 0 ? "absent" : std::string(buf, n);
}

// Mismatches are collected as text instead of gtest checks, since inside the forked child only the
// returned string reaches the parent's EXPECT.
void Expect(std::string* report, const char* what, long got, long want) {
  if (got != want) *report += std::string(what) + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "; ";
}

// A file of kOwner:kGroup with the given mode and a Finder information
// attribute holding label 2 at bytes 8-9.
std::string MakeForeignFile(const ScratchDir& dir, const std::string& name, mode_t mode) {
  std::string path = dir / name;
  tw::test::WriteFile(path, "data");
  std::string info(32, '\0');
  info[9] = 0x04;
  // Byte 20 is a marker outside the label bytes. The first test checks that it survives a label
  // write, showing the write keeps the other bytes.
  info[20] = 0x33;
  EXPECT_EQ(::setxattr(path.c_str(), kAttr, info.data(), info.size(), 0), 0);
  EXPECT_EQ(::chown(path.c_str(), kOwner, kGroup), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

}  // namespace

// The 0664 file belongs to another owner in the member's group. Write permission lets the member
// set the attribute, but setting a file's times to a given value needs the owner, so a call asking
// for both is refused whole.
TEST(Privileges, GroupMemberMayWriteTheFinderInfoButNotTheDateOfAnotherOwnersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  ScratchDir dir;
  std::string path = MakeForeignFile(dir, "shared", 0664);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string report = tw::test::InChild([&] {
    std::string r = BecomeGroupMember();
    if (!r.empty()) return r;
    FSRef ref = RefOf(path, &r);
    FSCatalogInfo info{};
    Expect(&r, "read", FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    Expect(&r, "can write", FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), noErr);
    info.finderInfo[9] = 0x0C;
    // A new content date asks for the time change that the member may not make.
    GetUTCDateTime(&info.contentModDate, kUTCDefaultOptions);
    Expect(&r, "write with date", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoContentMod, &info),
           afpAccessDenied);
    // Byte 9 still holds its old value, so the refused call left no part of the Finder information
    // written.
    Expect(&r, "label after refused date", static_cast<UInt8>(Attr(path)[9]), 0x04);
    Expect(&r, "write alone", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    return r;
  });
  EXPECT_EQ(report, "");
  std::string attr = Attr(path);
  ASSERT_EQ(attr.size(), 32u);
  EXPECT_EQ(attr[9], 0x0C);
  EXPECT_EQ(attr[20], 0x33);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The accepted write touched only the attribute, and the content date stayed as it was before
  // the child ran.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// With mode 0644 the group member has no write permission, so the check and the write are both
// refused, and the check gives the same code as the write.
TEST(Privileges, UserWithoutWritePermissionIsRefusedEvenForZeros) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  ScratchDir dir;
  std::string path = MakeForeignFile(dir, "private", 0644);
  std::string bare = dir / "bare";
  tw::test::WriteFile(bare, "x");
  ASSERT_EQ(::chown(bare.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(bare.c_str(), 0644), 0);
  std::string report = tw::test::InChild([&] {
    std::string r = BecomeGroupMember();
    if (!r.empty()) return r;
    FSRef ref = RefOf(path, &r);
    FSCatalogInfo info{};
    Expect(&r, "read", FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    Expect(&r, "can write", FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), afpAccessDenied);
    Expect(&r, "write back", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), afpAccessDenied);
    // No attribute and zeros written back: still a write, still refused.
    FSRef bareRef = RefOf(bare, &r);
    Expect(&r, "can write zeros", FSCanSetCatalogInfo(&bareRef, kFSCatInfoFinderInfo), afpAccessDenied);
    FSCatalogInfo zeros{};
    Expect(&r, "zeros", FSSetCatalogInfo(&bareRef, kFSCatInfoFinderInfo, &zeros), afpAccessDenied);
    return r;
  });
  EXPECT_EQ(report, "");
}

TEST(Privileges, ReadOnlyVolumeGivesTheWriteProtectionCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "vol").c_str(), 0755), 0);
  std::string path = dir / "vol/f";
  tw::test::WriteFile(path, "x");
  std::string info(32, '\0');
  info[9] = 0x06;
  ASSERT_EQ(::setxattr(path.c_str(), kAttr, info.data(), info.size(), 0), 0);
  std::string report = tw::test::InChild([&] {
    std::string vol = dir / "vol";
    // A private mount namespace keeps the read-only mount to this child. Making / recursively
    // private first stops the new mounts from propagating back to the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
    // A bind mount ignores MS_RDONLY when it is made, so the folder is bound onto itself and then
    // remounted read-only.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(vol.c_str(), vol.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, vol.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("SKIP mount: ") + std::strerror(errno);
    std::string r;
    FSRef ref = RefOf(path, &r);
    FSCatalogInfo ci{};
    Expect(&r, "read", FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &ci, nullptr, nullptr, nullptr), noErr);
    Expect(&r, "label bits", ci.finderInfo[9], 0x06);
    // A read-only volume gives wPrErr, not afpAccessDenied. This holds for the check, the write, a
    // write with a date and a write of zeros alike.
    Expect(&r, "can write", FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), wPrErr);
    Expect(&r, "write", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &ci), wPrErr);
    Expect(&r, "write with date", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoContentMod, &ci), wPrErr);
    FSCatalogInfo zeros{};
    Expect(&r, "zeros", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &zeros), wPrErr);
    return r;
  });
  // Where namespaces or mounts are unavailable, the child answers with text starting "SKIP",
  // turned here into a skipped test.
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
  EXPECT_EQ(Attr(path), info);
}

// Items the kernel refuses to anyone, and a sticky folder of another owner:
// the answer without writing is the one the write gives.
TEST(Privileges, LockedItemsAndStickyFolderAnswerAsTheWriteDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lock items and act as other users";
  ScratchDir dir;
  std::string immutable = MakeForeignFile(dir, "immutable", 0666);
  std::string append = MakeForeignFile(dir, "append", 0666);
  struct Lock {
    std::string path;
    int flag;
  } locks[] = {{immutable, FS_IMMUTABLE_FL}, {append, FS_APPEND_FL}};
  for (const Lock& lock : locks) {
    int fd = ::open(lock.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma operator adds the lock flag and sets it only once FS_IOC_GETFLAGS has filled
    // flags. If either ioctl fails, the file counts as not locked.
    bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= lock.flag, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    if (!locked) GTEST_SKIP() << "this file system keeps no immutable flag";
  }
  std::string sticky = dir / "sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chown(sticky.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);

  std::string report = tw::test::InChild([&] {
    std::string r;
    // Still root here. The kernel refuses attribute changes on immutable and append-only files
    // even to root, and the check must answer with the same afpAccessDenied.
    for (const std::string& path : {immutable, append}) {
      FSRef ref = RefOf(path, &r);
      FSCatalogInfo info{};
      Expect(&r, "read", FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
      Expect(&r, "can write locked", FSCanSetCatalogInfo(&ref, kFSCatInfoFinderInfo), afpAccessDenied);
      Expect(&r, "write locked", FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), afpAccessDenied);
    }
    // Root owns no sticky folder of kOwner but may change it (CAP_FOWNER).
    FSRef stickyRef = RefOf(sticky, &r);
    Expect(&r, "root on sticky", FSCanSetCatalogInfo(&stickyRef, kFSCatInfoFinderInfo), noErr);
    // From here on the process is kMember, who may write in the folder through its mode but does
    // not own it.
    std::string b = BecomeGroupMember();
    if (!b.empty()) return b;
    stickyRef = RefOf(sticky, &r);
    FSCatalogInfo info{};
    // On a sticky folder the kernel lets only the owner or a holder of CAP_FOWNER set user
    // attributes, whatever the mode.
    Expect(&r, "can write sticky", FSCanSetCatalogInfo(&stickyRef, kFSCatInfoFinderInfo), afpAccessDenied);
    Expect(&r, "write sticky", FSSetCatalogInfo(&stickyRef, kFSCatInfoFinderInfo, &info), afpAccessDenied);
    return r;
  });
  // The flags are cleared in the parent before any check, so the scratch folder can be removed
  // even when the child's report fails.
  for (const std::string& path : {immutable, append}) {
    int fd = ::open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(report, "");
}

// Two users: the owner of a private folder (kOwner) empties a Trash holding
// a shared folder (mode 1777) and duplicates another one, while kMember,
// who may write in those folders, swaps a folder in them for a link to the
// owner's private folder. The swap is placed through the seam right after
// the walk has looked at that folder, and done by a process of kMember.
// Neither the removal nor the copy may reach the private folder.
TEST(Privileges, AnotherUsersLinkInASharedFolderIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  namespace sys = macplatform::sys;
  namespace files = macplatform::files;
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string priv = dir / "private", aside = dir / "aside", trash = dir / "data/Trash";
  const std::string copies = dir / "copies";
  // mkdir's mode is reduced by the umask, so chmod after chown sets it exactly, sticky bit
  // included. Owner and group both take the uid.
  const auto make = [](const std::string& path, mode_t mode, uid_t uid) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  // Only kOwner may enter the private folder. Its secret is what neither the removal nor the copy
  // may reach.
  make(priv, 0700, kOwner);
  tw::test::WriteFile(priv + "/secret", "secret");
  ASSERT_EQ(::chown((priv + "/secret").c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod((priv + "/secret").c_str(), 0700), 0);
  make(aside, 0755, kMember);
  // The Trash lives at $XDG_DATA_HOME/Trash with files and info folders, and the child points
  // XDG_DATA_HOME at dir/data.
  make(dir / "data", 0755, kOwner);
  make(trash, 0755, kOwner);
  make(trash + "/files", 0755, kOwner);
  make(trash + "/info", 0755, kOwner);
  make(copies, 0755, kOwner);
  // The shared folders and what kMember put in them.
  const std::string trashed = trash + "/files/shared", shared = dir / "shared";
  // Both folders are kOwner's and sticky, while sub is kMember's. Because kMember owns sub, the
  // sticky bit still lets kMember rename it out and put a link in its place.
  for (const std::string& folder : {trashed, shared}) {
    make(folder, 01777, kOwner);
    make(folder + "/sub", 0777, kMember);
    tw::test::WriteFile(folder + "/sub/file", "theirs");
    ASSERT_EQ(::chown((folder + "/sub/file").c_str(), kMember, kMember), 0);
  }
  tw::test::WriteFile(trash + "/info/shared.trashinfo", "[Trash Info]\nPath=/x/shared\n");
  ASSERT_EQ(::chown((trash + "/info/shared.trashinfo").c_str(), kOwner, kOwner), 0);

  std::string report = tw::test::InChild([&] {
    // kOwner in effect; root kept as the saved user only so that the swap's
    // process can become kMember.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOwner, kOwner, 0) != 0 || ::setresuid(kOwner, kOwner, 0) != 0)
      return std::string("cannot change user: ") + std::strerror(errno);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::string r;
    // kMember's swap, in a process of its own, while this one waits.
    const auto swapIn = [&](const std::string& folder, const std::string& name) {
      // folder and name are copied because the closure runs later, from the seam, after swapIn's
      // arguments are gone. r, priv and aside outlive it and are taken by reference.
      return [&r, folder, name, &priv, &aside] {
        const pid_t pid = ::fork();
        if (pid == 0) {
          // The saved uid 0 lets the forked process become root again. It then takes kMember's gid
          // before the uid, since with a non-root uid it could no longer change the gid.
          const bool ok = ::setresuid(0, 0, 0) == 0 && ::setresgid(kMember, kMember, kMember) == 0 &&
                          ::setresuid(kMember, kMember, kMember) == 0 &&
                          ::rename((folder + "/sub").c_str(), (aside + "/" + name).c_str()) == 0 &&
                          ::symlink(priv.c_str(), (folder + "/sub").c_str()) == 0;
          ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // A swap that failed or never ran is reported, as the test would otherwise pass without
        // the link ever being in place.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          r += "the other user's swap in " + folder + " failed; ";
      };
    };
    // Looks at entries: shared (0), sub (1).
    sys::AfterCall(sys::Call::Fstatat, swapIn(trashed, "from the Trash"), 1);
    // Emptying must still succeed as a whole with the link in place.
    Expect(&r, "empty the Trash", files::EmptyTrash(), noErr);
    sys::ClearFaults();
    sys::AfterCall(sys::Call::Fstatat, swapIn(shared, "from the copy"), 1);
    std::string copy;
    Expect(&r, "duplicate", files::CopyItem(shared, copies, "shared", false, &copy), noErr);
    sys::ClearFaults();
    struct stat st;
    // The copy reproduces sub as the link it found, not as the private folder's contents.
    if (::lstat((copies + "/shared/sub").c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      r += "the copy does not hold the link; ";
    return r;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(tw::test::ReadFile(priv + "/secret"), "secret");
  struct stat st;
  EXPECT_EQ(::lstat((dir / "aside/from the Trash/file").c_str(), &st), 0) << "kMember's own file is kept";
  // The shared folder itself is gone from the Trash, so the emptying did run.
  EXPECT_NE(::lstat(trashed.c_str(), &st), 0) << "the Trash still holds the shared folder";
}
