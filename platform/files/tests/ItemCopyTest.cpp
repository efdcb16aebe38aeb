// Whole-item copy and move: what a copy keeps, how it is named, and that a
// failure at any step (through the syscall seam, or a full volume) loses
// nothing and leaves nothing half made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/MacErrors.h"
#include "platform/core/SysCalls.h"
#include "platform/files/ItemCopy.h"
#include "platform/files/Trash.h"
#include "platform/files/tests/DataHome.h"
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

// Names up to the file system's limit are copied and moved with their
// attributes; a name too long for "._NAME" has none to carry, and a copy's
// name gives up the end of its stem to fit.
TEST_F(ItemCopy, NamesUpToTheLimitAreCopiedAndMoved) {
  std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  for (int i = 0; i < 83; ++i) japanese += "\xE3\x81\x82";  // あ: 255 bytes in all
  const struct {
    std::string name;
    bool folder;
    std::string copy;
  } rows[] = {
      {std::string(251, 'n') + ".txt", false, std::string(246, 'n') + " copy.txt"},
      {std::string(254, 'm'), false, std::string(250, 'm') + " copy"},
      {std::string(255, 'F'), true, std::string(250, 'F') + " copy"},
      {japanese, false, japanese.substr(0, 6 + 81 * 3) + " copy"},  // whole characters only: 254 bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.size());
    const std::string path = src_ + "/" + row.name;
    if (row.folder) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    } else {
      WriteFile(path, "long");
    }
    SetAttr(path, kComment, "long comment");
    std::string name, made;
    ASSERT_EQ(files::CopyNameInFolder(src_, row.name, row.folder, &name), noErr);
    EXPECT_EQ(name, row.copy);
    ASSERT_EQ(files::CopyItem(path, src_, name, false, &made), noErr);
    EXPECT_EQ(made, src_ + "/" + row.copy);
    EXPECT_EQ(Attr(made, kComment), "long comment");
    ASSERT_EQ(files::CopyItem(path, dst_, row.name, false, &made), noErr);
    EXPECT_EQ(Attr(dst_ + "/" + row.name, kComment), "long comment");
    ASSERT_EQ(files::RemoveItem(made), noErr);
    ASSERT_EQ(files::MoveItem(path, dst_, false, &made), noErr);
    EXPECT_EQ(made, dst_ + "/" + row.name);
    EXPECT_EQ(Attr(made, kComment), "long comment");
  }
}

// A copy of an item whose metadata is in "._NAME" is refused before it is
// made when the copy's name is too long to have one: nothing is lost.
TEST_F(ItemCopy, ACopyThatCouldNotTakeItsAppleDoubleFileIsRefused) {
  const std::string name = std::string(249, 'd') + ".txt";  // "._NAME" fits: 253 bytes
  WriteFile(src_ + "/" + name, "data");
  WriteFile(src_ + "/._" + name, "appledouble");
  const std::vector<std::string> before = Tree(src_);
  std::string made;
  EXPECT_EQ(files::CopyItem(src_ + "/" + name, src_, std::string(251, 'd') + ".txt", false, &made), bdNamErr);
  EXPECT_EQ(Tree(src_), before);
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
      {"attribute", sys::Call::Fsetxattr, ENOSPC, 0},   {"folder", sys::Call::Mkdirat, EDQUOT, 1},
      {"file", sys::Call::Openat, EMFILE, 1},           {"sync", sys::Call::Fsync, EIO, 0},
      {"link", sys::Call::Symlinkat, ENOSPC, 0},        {"mode", sys::Call::Fchmod, EPERM, 0},
      {"look at an entry", sys::Call::Fstatat, EIO, 2}, {"read a link", sys::Call::Readlinkat, EIO, 0},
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
      {"data", sys::Call::CopyFileRange, ENOSPC, 0}, {"attribute", sys::Call::Fsetxattr, EDQUOT, 0},
      {"inner folder", sys::Call::Mkdirat, ENOSPC, 1}, {"read folder", sys::Call::Getdents, EIO, 1},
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


// Another user's private folder, and a shared folder (mode 1777) that the
// other user can write to, holding a folder `sub` with a file. The other
// user holds the shared folder open (as a shell whose working folder it is),
// so the swap reaches it wherever the walk has renamed it to.
struct SharedAndVictim {
  explicit SharedAndVictim(const std::string& root, const std::string& shared) : root(root), shared(shared) {
    victim = root + "/victim";
    std::filesystem::create_directories(victim);
    WriteFile(victim + "/secret", "secret");
    ::chmod((victim + "/secret").c_str(), 0700);
    ::chmod(victim.c_str(), 0700);
    std::filesystem::create_directories(shared + "/sub");
    ::chmod(shared.c_str(), 01777);
    WriteFile(shared + "/sub/file", "mine");
    held = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SharedAndVictim() { ::close(held); }
  // What the other user does between two steps of a walk: `sub` goes out of
  // the tree, and a link to the victim's folder takes its place.
  void Swap() {
    ASSERT_EQ(::renameat(held, "sub", AT_FDCWD, (root + "/sub aside").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::symlinkat(victim.c_str(), held, "sub"), 0);
    swapped = true;
  }
  std::string root, shared, victim;
  int held = -1;
  bool swapped = false;
};

// The other user swaps a folder of the tree for a link to the victim's
// folder right after the walk has looked at it (the call is placed through
// the seam: the Nth look at an entry, counted from the start of the
// operation). The walk meets a link there: it removes or copies the link,
// never what it points at.
TEST_F(ItemCopy, AFolderSwappedForALinkDuringAWalkIsTreatedAsTheLink) {
  const struct {
    const char* what;
    unsigned look;  // which look at an entry (0 = the first) is followed by the swap
    std::function<OSErr(const std::string& root, const std::string& shared)> run;
    const char* shared;  // where the shared folder is, under the row's root
  } rows[] = {
      {"remove an item", 1, [](const std::string&, const std::string& shared) { return files::RemoveItem(shared); },
       "shared"},
      {"empty the Trash", 1,
       [](const std::string& root, const std::string&) {
         const DataHome data(root);
         return files::EmptyTrash();
       },
       "Trash/files/shared"},
      // The new item is copied first (look 0); then the old folder, swapped
      // out, is removed (looks 1 and 2).
      {"replace a folder", 2,
       [](const std::string& root, const std::string&) {
         WriteFile(root + "/new", "new");
         return files::CopyItem(root + "/new", root, "shared", true, nullptr);
       },
       "shared"},
      // The copy looks at shared, sub and sub/file (0 to 2); then the source
      // is removed (3 and 4).
      {"move across volumes", 4,
       [](const std::string& root, const std::string& shared) {
         std::filesystem::create_directories(root + "/elsewhere");
         sys::FailCall(sys::Call::Renameat2, EXDEV);
         return files::MoveItem(shared, root + "/elsewhere", false, nullptr);
       },
       "shared"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tw::test::ScratchDir scratch;
    SharedAndVictim world(scratch.path(), scratch.path() + "/" + row.shared);
    sys::AfterCall(sys::Call::Fstatat, [&] { world.Swap(); }, row.look);
    const OSErr err = row.run(scratch.path(), world.shared);
    sys::ClearFaults();
    EXPECT_TRUE(world.swapped) << "the swap was never placed";
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(Tree(world.victim), std::vector<std::string>{"secret"});
    EXPECT_EQ(ReadFile(world.victim + "/secret"), "secret");
    struct stat st;
    EXPECT_NE(::fstatat(world.held, "sub", &st, AT_SYMLINK_NOFOLLOW), 0) << "the link was left";
  }
}

TEST_F(ItemCopy, ACopyOfAFolderSwappedForALinkHoldsTheLink) {
  SharedAndVictim world(scratch_.path(), src_ + "/shared");
  // Looks: shared (0), sub (1).
  sys::AfterCall(sys::Call::Fstatat, [&] { world.Swap(); }, 1);
  std::string copy;
  const OSErr err = files::CopyItem(world.shared, dst_, "shared", false, &copy);
  sys::ClearFaults();
  ASSERT_TRUE(world.swapped);
  ASSERT_EQ(err, noErr);
  EXPECT_EQ(copy, dst_ + "/shared");
  EXPECT_TRUE(std::filesystem::is_symlink(dst_ + "/shared/sub"));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(dst_ + "/shared/sub", ec).string(), world.victim);
  EXPECT_EQ(Tree(dst_), (std::vector<std::string>{"shared", "shared/sub"}));
  EXPECT_EQ(Tree(world.victim), std::vector<std::string>{"secret"});
}

// An item trashed while the Trash is emptied (here: right after files/ was
// listed) keeps its information file, so that it can still be put back.
TEST_F(ItemCopy, EmptyingTheTrashKeepsWhatIsTrashedMeanwhile) {
  const std::string trash = scratch_.path() + "/Trash";
  std::filesystem::create_directories(trash + "/files/old folder/inner");
  std::filesystem::create_directories(trash + "/info");
  WriteFile(trash + "/info/old folder.trashinfo", "[Trash Info]\nPath=/x/old folder\n");
  WriteFile(trash + "/info/gone.trashinfo", "[Trash Info]\nPath=/x/gone\n");
  const DataHome data(scratch_.path());
  bool trashed = false;
  // Reading files/ takes two calls: its entries, then the end.
  sys::AfterCall(sys::Call::Getdents, [&] {
    WriteFile(trash + "/info/new.trashinfo", "[Trash Info]\nPath=/x/new\n");
    WriteFile(trash + "/files/new", "new");
    trashed = true;
  }, 1);
  const OSErr err = files::EmptyTrash();
  sys::ClearFaults();
  ASSERT_TRUE(trashed);
  EXPECT_EQ(err, noErr);
  EXPECT_EQ(Tree(trash), (std::vector<std::string>{"files", "files/new", "info", "info/new.trashinfo"}));
}

// A trashed folder that gets an item after it was listed (a shared folder
// another user writes in) cannot be removed: the Trash is not emptied, the
// folder keeps its information file, and the error is the busy folder's,
// not an input/output error.
TEST_F(ItemCopy, EmptyingTheTrashStopsAtAFolderFilledMeanwhile) {
  const std::string trash = scratch_.path() + "/Trash";
  std::filesystem::create_directories(trash + "/files/shared");
  std::filesystem::create_directories(trash + "/info");
  WriteFile(trash + "/files/shared/a", "a");
  WriteFile(trash + "/info/shared.trashinfo", "[Trash Info]\nPath=/x/shared\n");
  const DataHome data(scratch_.path());
  bool added = false;
  // files/ is read in two calls, then shared/ in two: after the last.
  sys::AfterCall(sys::Call::Getdents, [&] {
    WriteFile(trash + "/files/shared/late", "late");
    added = true;
  }, 3);
  const OSErr err = files::EmptyTrash();
  sys::ClearFaults();
  ASSERT_TRUE(added);
  EXPECT_EQ(err, fBsyErr);
  EXPECT_EQ(Tree(trash), (std::vector<std::string>{"files", "files/shared", "files/shared/late", "info",
                                                   "info/shared.trashinfo"}));
}

// A Trash folder that is a link or another user's is refused before
// anything is removed, with words that name it.
TEST_F(ItemCopy, ATrashFolderThatIsALinkOrAnotherUsersIsRefused) {
  const struct {
    const char* what;
    const char* folder;  // the Trash folder made a link, or given away
    bool link;
    const char* words;
  } rows[] = {
      {"files is a link", "Trash/files", true, "is a symbolic link"},
      {"info is a link", "Trash/info", true, "is a symbolic link"},
      {"the Trash is a link", "Trash", true, "is a symbolic link"},
      {"files is another user's", "Trash/files", false, "belongs to another user (uid 65534)"},
      {"the Trash is another user's", "Trash", false, "belongs to another user (uid 65534)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tw::test::ScratchDir scratch;
    const std::string root = scratch.path(), trash = root + "/Trash", elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(trash + "/files/item");
    std::filesystem::create_directories(trash + "/info");
    WriteFile(trash + "/info/item.trashinfo", "[Trash Info]\nPath=/x/item\n");
    std::filesystem::create_directories(elsewhere);
    WriteFile(elsewhere + "/keep", "keep");
    WriteFile(elsewhere + "/keep.trashinfo", "keep");
    const std::string folder = root + "/" + row.folder;
    if (row.link) {
      std::filesystem::rename(folder, root + "/moved");
      ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    } else if (::chown(folder.c_str(), 65534, 65534) != 0) {
      GTEST_SKIP() << "giving a folder to another user needs root";
    }
    const std::vector<std::string> before = Tree(root);
    const DataHome data(root);
    std::string problem;
    EXPECT_EQ(files::EmptyTrash(&problem), afpAccessDenied);
    EXPECT_EQ(problem, "the Trash folder '" + folder + "' " + row.words);
    EXPECT_EQ(Tree(root), before);
  }
}

// A copy that meets a FIFO, a socket or a device stops there, leaves
// nothing, and says which item it was.
TEST_F(ItemCopy, ACopyThatMeetsAFifoOrSocketNamesIt) {
  ASSERT_EQ(::mkfifo((src_ + "/Folder/Inner/pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(src_ + "/Sockets");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = src_ + "/Sockets/listener";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* what;
    std::string item;
    std::string problem;
  } rows[] = {
      {"a FIFO in a folder", src_ + "/Folder",
       "'" + src_ + "/Folder/Inner/pipe' is a FIFO (named pipe): only files, folders and symbolic links are copied"},
      {"a FIFO itself", src_ + "/Folder/Inner/pipe",
       "'" + src_ + "/Folder/Inner/pipe' is a FIFO (named pipe): only files, folders and symbolic links are copied"},
      {"a socket in a folder", src_ + "/Sockets",
       "'" + socketPath + "' is a socket: only files, folders and symbolic links are copied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool move : {false, true}) {
      std::string problem = "left from before";
      if (move) sys::FailCall(sys::Call::Renameat2, EXDEV);
      const OSErr err = move ? files::MoveItem(row.item, dst_, false, nullptr, &problem)
                             : files::CopyItem(row.item, dst_, "copy", false, nullptr, &problem);
      sys::ClearFaults();
      EXPECT_EQ(err, errFSOperationNotSupported);
      EXPECT_EQ(problem, row.problem);
      EXPECT_EQ(Tree(dst_), std::vector<std::string>{});
    }
  }
  ::close(sock);
}

}  // namespace
