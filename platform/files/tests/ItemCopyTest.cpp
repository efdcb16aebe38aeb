// Whole-item copy and move: what a copy keeps, how it is named, and that a
// failure at any step (through the syscall seam, or a full volume) loses
// nothing and leaves nothing half made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/MacErrors.h"
#include "platform/core/SysCalls.h"
#include "platform/files/ItemCopy.h"
#include "testing/TestSupport.h"

namespace {

namespace files = macplatform::files;
namespace sys = macplatform::sys;
using tw::test::ReadFile;
using tw::test::WriteFile;

std::string Attr(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, size_t(n));
}

void SetAttr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

// Every name under `dir`, relative, sorted: what a failed operation must
// leave exactly as it was.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    names.push_back(it->path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

const char kFinderInfo[] = "user.com.apple.FinderInfo";
const char kComment[] = "user.xdg.comment";
const char kFork[] = "user.com.apple.ResourceFork";

class ItemCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = scratch_ / "src";
    dst_ = scratch_ / "dst";
    std::filesystem::create_directories(src_ + "/Folder/Inner");
    std::filesystem::create_directories(dst_);
    WriteFile(src_ + "/a.txt", "hello");
    ASSERT_EQ(::chmod((src_ + "/a.txt").c_str(), 0640), 0);
    SetAttr(src_ + "/a.txt", kFinderInfo, std::string("TEXTttxt\x00\x0c", 10) + std::string(22, '\0'));
    SetAttr(src_ + "/a.txt", kComment, "a comment");
    SetAttr(src_ + "/a.txt", kFork, "fork bytes");
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (src_ + "/a.txt").c_str(), times, 0), 0);
    WriteFile(src_ + "/._a.txt", "appledouble");
    WriteFile(src_ + "/Folder/Inner/deep", "deep");
    SetAttr(src_ + "/Folder/Inner/deep", kComment, "deep comment");
    SetAttr(src_ + "/Folder", kComment, "folder comment");
    ASSERT_EQ(::symlink("Inner/deep", (src_ + "/Folder/link").c_str()), 0);
  }
  void TearDown() override { sys::ClearFaults(); }

  tw::test::ScratchDir scratch_;
  std::string src_, dst_;
};

TEST_F(ItemCopy, CopyKeepsDataModeTimesAttributesAndSideFile) {
  std::string made;
  ASSERT_EQ(files::CopyItem(src_ + "/a.txt", dst_, "a.txt", false, &made), noErr);
  const std::string copy = dst_ + "/a.txt";
  EXPECT_EQ(made, copy);
  EXPECT_EQ(ReadFile(copy), "hello");
  struct stat st;
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  EXPECT_EQ(Attr(copy, kFinderInfo), std::string("TEXTttxt\x00\x0c", 10) + std::string(22, '\0'));
  EXPECT_EQ(Attr(copy, kComment), "a comment");
  EXPECT_EQ(Attr(copy, kFork), "fork bytes");
  EXPECT_EQ(ReadFile(dst_ + "/._a.txt"), "appledouble");
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"._a.txt", "a.txt"}));
  EXPECT_EQ(ReadFile(src_ + "/a.txt"), "hello");
}

TEST_F(ItemCopy, FolderIsCopiedWholeWithLinksAsLinks) {
  ASSERT_EQ(files::CopyItem(src_ + "/Folder", dst_, "Folder", false, nullptr), noErr);
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"Folder", "Folder/Inner", "Folder/Inner/deep", "Folder/link"}));
  EXPECT_EQ(ReadFile(dst_ + "/Folder/Inner/deep"), "deep");
  EXPECT_EQ(Attr(dst_ + "/Folder/Inner/deep", kComment), "deep comment");
  EXPECT_EQ(Attr(dst_ + "/Folder", kComment), "folder comment");
  char target[64] = {};
  ASSERT_GT(::readlink((dst_ + "/Folder/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "Inner/deep");
}

TEST_F(ItemCopy, CopyNamesAreTheFindersOwn) {
  WriteFile(src_ + "/b copy.txt", "");
  WriteFile(src_ + "/b.txt", "");
  WriteFile(src_ + "/c copy.txt", "");
  WriteFile(src_ + "/c copy 2.txt", "");
  const struct {
    const char* name;
    bool folder;
    const char* expected;
  } rows[] = {
      {"a.txt", false, "a copy.txt"},  {"b.txt", false, "b copy 2.txt"},     {"c.txt", false, "c copy 3.txt"},
      {"Folder", true, "Folder copy"}, {"v1.2", true, "v1.2 copy"},          {".profile", false, ".profile copy"},
      {"noext", false, "noext copy"},  {"x.tar.gz", false, "x.tar copy.gz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string name;
    ASSERT_EQ(files::CopyNameInFolder(src_, row.name, row.folder, &name), noErr);
    EXPECT_EQ(name, row.expected);
  }
}

TEST_F(ItemCopy, ExistingNameIsKeptUnlessReplacing) {
  WriteFile(dst_ + "/a.txt", "old");
  EXPECT_EQ(files::CopyItem(src_ + "/a.txt", dst_, "a.txt", false, nullptr), dupFNErr);
  EXPECT_EQ(files::MoveItem(src_ + "/a.txt", dst_, false, nullptr), dupFNErr);
  EXPECT_EQ(ReadFile(dst_ + "/a.txt"), "old");
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(ReadFile(src_ + "/a.txt"), "hello");

  ASSERT_EQ(files::CopyItem(src_ + "/a.txt", dst_, "a.txt", true, nullptr), noErr);
  EXPECT_EQ(ReadFile(dst_ + "/a.txt"), "hello");
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"._a.txt", "a.txt"}));

  // A folder replaced by a folder: the new one whole, the old one gone.
  std::filesystem::create_directories(dst_ + "/Folder/Old");
  ASSERT_EQ(files::MoveItem(src_ + "/Folder", dst_, true, nullptr), noErr);
  EXPECT_FALSE(std::filesystem::exists(src_ + "/Folder"));
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"._a.txt", "Folder", "Folder/Inner", "Folder/Inner/deep",
                                                  "Folder/link", "a.txt"}));
}

TEST_F(ItemCopy, MoveRenamesAndCarriesTheSideFile) {
  std::string made;
  ASSERT_EQ(files::MoveItem(src_ + "/a.txt", dst_, false, &made), noErr);
  EXPECT_EQ(made, dst_ + "/a.txt");
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"._a.txt", "a.txt"}));
  EXPECT_FALSE(std::filesystem::exists(src_ + "/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(src_ + "/._a.txt"));
  EXPECT_EQ(Attr(dst_ + "/a.txt", kComment), "a comment");
}

TEST_F(ItemCopy, MoveAcrossVolumesCopiesThenRemovesTheSource) {
  // The first rename answers as between two file systems.
  sys::FailCall(sys::Call::Renameat2, EXDEV);
  ASSERT_EQ(files::MoveItem(src_ + "/Folder", dst_, false, nullptr), noErr);
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"Folder", "Folder/Inner", "Folder/Inner/deep", "Folder/link"}));
  EXPECT_EQ(Attr(dst_ + "/Folder/Inner/deep", kComment), "deep comment");
  EXPECT_FALSE(std::filesystem::exists(src_ + "/Folder"));
}

// A file system whose rename knows neither RENAME_NOREPLACE nor
// RENAME_EXCHANGE (EINVAL): a free name is looked at, then renamed to; a
// file is replaced by a plain rename, which is atomic; a folder cannot be
// replaced safely and is refused, the old one kept and no copy left behind.
TEST_F(ItemCopy, WithoutRenameFlagsFilesAreReplacedAndFoldersRefusedLosingNothing) {
  WriteFile(dst_ + "/a.txt", "old");
  std::filesystem::create_directories(dst_ + "/Folder/Old");
  const struct {
    const char* what;
    bool move;
    const char* name;
    OSErr expected;
    std::vector<std::string> tree;
  } rows[] = {
      {"copy to a free name", false, "b.txt", noErr, {"._b.txt", "Folder", "Folder/Old", "a.txt", "b.txt"}},
      {"copy over a file", false, "a.txt", noErr, {"._a.txt", "._b.txt", "Folder", "Folder/Old", "a.txt", "b.txt"}},
      {"copy over a folder", false, "Folder", OSErr(paramErr),
       {"._a.txt", "._b.txt", "Folder", "Folder/Old", "a.txt", "b.txt"}},
      {"move over a folder", true, "Folder", OSErr(paramErr),
       {"._a.txt", "._b.txt", "Folder", "Folder/Old", "a.txt", "b.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string source = std::string(row.name) == "b.txt" ? src_ + "/a.txt" : src_ + "/" + row.name;
    sys::FailCall(sys::Call::Renameat2, EINVAL, 0, true);
    const OSErr err = row.move ? files::MoveItem(source, dst_, true, nullptr)
                               : files::CopyItem(source, dst_, row.name, true, nullptr);
    sys::ClearFaults();
    EXPECT_EQ(err, row.expected);
    EXPECT_EQ(Tree(dst_), row.tree);
    EXPECT_TRUE(std::filesystem::exists(source)) << "the source is gone";
  }
  EXPECT_EQ(ReadFile(dst_ + "/a.txt"), "hello");
  EXPECT_EQ(ReadFile(dst_ + "/b.txt"), "hello");
  EXPECT_EQ(Tree(src_ + "/Folder"), (std::vector<std::string>{"Inner", "Inner/deep", "link"}));
}

TEST_F(ItemCopy, AFailingStepLosesNothingAndLeavesNothing) {
  WriteFile(dst_ + "/Folder", "the old item");
  const std::vector<std::string> srcBefore = Tree(src_);
  const std::vector<std::string> dstBefore = Tree(dst_);
  const struct {
    const char* what;
    sys::Call call;
    int error;
    unsigned after;
  } rows[] = {
      {"data", sys::Call::CopyFileRange, ENOSPC, 0},    {"data after the first chunk", sys::Call::CopyFileRange, EIO, 1},
      {"attribute", sys::Call::Lsetxattr, ENOSPC, 0},   {"folder", sys::Call::Mkdir, EDQUOT, 1},
      {"file", sys::Call::Open, EMFILE, 1},             {"sync", sys::Call::Fsync, EIO, 0},
      {"link", sys::Call::Symlink, ENOSPC, 0},          {"mode", sys::Call::Fchmod, EPERM, 0},
      {"put in place", sys::Call::Renameat2, ENOSPC, 1},
  };
  for (bool move : {false, true}) {
    for (const auto& row : rows) {
      // A move turns into a copy only between file systems: its first
      // rename says so. (A fault on that rename itself is a row of the copy.)
      if (move && row.call == sys::Call::Renameat2) continue;
      SCOPED_TRACE(std::string(row.what) + (move ? " move" : " copy"));
      if (move) sys::FailCall(sys::Call::Renameat2, EXDEV);
      sys::FailCall(row.call, row.error, row.after);
      OSErr err = move ? files::MoveItem(src_ + "/Folder", dst_, true, nullptr)
                       : files::CopyItem(src_ + "/Folder", dst_, "Folder", true, nullptr);
      sys::ClearFaults();
      EXPECT_EQ(err, macplatform::OSErrFromErrno(row.error));
      EXPECT_EQ(Tree(src_), srcBefore);
      EXPECT_EQ(Tree(dst_), dstBefore);
      EXPECT_EQ(ReadFile(dst_ + "/Folder"), "the old item");
    }
  }
}

TEST_F(ItemCopy, FailingCopyIntoAFreeNameLeavesNothing) {
  const std::vector<std::string> srcBefore = Tree(src_);
  const struct {
    const char* what;
    sys::Call call;
    int error;
    unsigned after;
  } rows[] = {
      {"data", sys::Call::CopyFileRange, ENOSPC, 0}, {"attribute", sys::Call::Lsetxattr, EDQUOT, 0},
      {"inner folder", sys::Call::Mkdir, ENOSPC, 1}, {"read folder", sys::Call::Opendir, EIO, 1},
      {"times", sys::Call::Futimens, EPERM, 0},     {"put in place", sys::Call::Renameat2, EIO, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    sys::FailCall(row.call, row.error, row.after);
    EXPECT_NE(files::CopyItem(src_ + "/Folder", dst_, "Folder", false, nullptr), noErr);
    sys::ClearFaults();
    EXPECT_EQ(Tree(dst_), std::vector<std::string>{});
    EXPECT_EQ(Tree(src_), srcBefore);
  }
}

// A volume that runs out of space: a small tmpfs in a private mount
// namespace, as an unprivileged user namespace allows.
std::string EnterPrivateVolume(const std::string& where, const char* size) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
  WriteFile("/proc/self/setgroups", "deny");
  WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
    return std::string("SKIP mount: ") + std::strerror(errno);
  return "";
}

TEST_F(ItemCopy, FullVolumeLosesNothing) {
  WriteFile(src_ + "/Folder/big", std::string(512 * 1024, 'x'));
  const std::vector<std::string> srcBefore = Tree(src_);
  std::string report = tw::test::InChild([&]() -> std::string {
    std::string r = EnterPrivateVolume(dst_, "128k");
    if (!r.empty()) return r;
    WriteFile(dst_ + "/Folder", "the old item");
    OSErr copy = files::CopyItem(src_ + "/Folder", dst_, "Folder", true, nullptr);
    if (copy != dskFulErr) r += "copy gave " + std::to_string(copy) + "; ";
    OSErr move = files::MoveItem(src_ + "/Folder", dst_, true, nullptr);
    if (move != dskFulErr) r += "move gave " + std::to_string(move) + "; ";
    if (Tree(dst_) != std::vector<std::string>{"Folder"}) r += "the volume holds more than the old item; ";
    if (ReadFile(dst_ + "/Folder") != "the old item") r += "the old item changed; ";
    return r;
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
  EXPECT_EQ(Tree(src_), srcBefore);
  EXPECT_EQ(ReadFile(src_ + "/Folder/big").size(), 512u * 1024u);
}

}  // namespace
