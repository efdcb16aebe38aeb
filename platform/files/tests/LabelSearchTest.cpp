// Finding items by label over folder trees (SearchLabels): every form in the
// order of precedence, "._NAME" files never items, names of any bytes, trees
// deeper than the descriptor limit and than PATH_MAX, unreadable folders,
// loops of links, folders that change during the walk, one file system,
// and a caller that stops the walk.
#include "platform/files/LabelSearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SysCalls.h"
#include "platform/files/tests/FinderInfoBlobs.h"
#include "testing/TestSupport.h"

using namespace macplatform;
using namespace tw::test::blobs;
using tw::test::ScratchDir;

namespace {

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr const char* kNetatalk = "user.org.netatalk.Metadata";
constexpr const char* kStream = "user.DosStream.AFP_AfpInfo:$DATA";
constexpr UInt8 kEveryLabel = 0xFF;

// What a search handed out: path -> label, and the failures as "PATH: WHAT".
struct Results {
  std::map<std::string, int> found;
  std::vector<std::string> failed;
  OSErr err = noErr;
};

Results Search(const std::vector<std::string>& roots, files::LabelSearchOptions options, int stopAfter = -1) {
  Results r;
  files::LabelSearchSink sink;
  sink.found = [&](std::string_view path, int label) {
    EXPECT_EQ(r.found.count(std::string(path)), 0u) << "found twice: " << path;
    r.found[std::string(path)] = label;
    return stopAfter < 0 || static_cast<int>(r.found.size()) < stopAfter;
  };
  sink.failed = [&](std::string_view path, const char* what, OSErr) {
    r.failed.push_back(std::string(path) + ": " + what);
  };
  r.err = files::SearchLabels(roots, options, sink);
  return r;
}

files::LabelSearchOptions Labels(UInt8 labels, unsigned workers = 0) {
  files::LabelSearchOptions o;
  o.labels = labels;
  o.workers = workers;
  return o;
}

void SetAttr(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

std::string DoubleOf(const std::string& folder, const std::string& name) { return folder + "/._" + name; }

}  // namespace

// Each form alone, and two at once: the first in the File Manager's order
// (netatalk, stream, finderinfo, then "._NAME") gives the label. "._NAME"
// files are never items, even one that carries a label of its own.
TEST(LabelSearch, EveryFormCountsInTheOrderOfPrecedence) {
  ScratchDir dir;
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::string>> attributes;
    std::string appleDouble;  // "" for none
    int label;                // -1: reported as damaged
  };
  // More attribute names than the first listing buffer holds (1 KiB).
  std::vector<std::string> padding;
  for (int i = 0; i < 40; ++i) padding.push_back("user.padding-attribute-number-" + std::to_string(i));
  std::vector<std::pair<const char*, std::string>> many;
  for (const std::string& name : padding) many.emplace_back(name.c_str(), "x");
  many.emplace_back(kFinderInfo, Info(4));
  const Row rows[] = {
      {"none", {}, "", 0},
      {"many attributes", many, "", 4},
      {"finderinfo", {{kFinderInfo, Info(6)}}, "", 6},
      {"netatalk", {{kNetatalk, With(SambaNetatalkBlob(), 0x7A, Info(3))}}, "", 3},
      {"stream", {{kStream, With(SambaStreamBlob(), 16, Info(5))}}, "", 5},
      {"appledouble", {}, AppleDoubleFile(Info(2), "fork"), 2},
      {"fork only", {}, Hex("00051607" "00020000" "00000000000000000000000000000000" "0001" "00000002" "00000026" "00000004") + "fork", 0},
      {"netatalk over finderinfo", {{kFinderInfo, Info(6)}, {kNetatalk, With(SambaNetatalkBlob(), 0x7A, Info(3))}}, "", 3},
      {"stream over finderinfo", {{kFinderInfo, Info(6)}, {kStream, With(SambaStreamBlob(), 16, Info(1))}}, "", 1},
      {"netatalk over stream", {{kStream, With(SambaStreamBlob(), 16, Info(1))}, {kNetatalk, With(SambaNetatalkBlob(), 0x7A, Info(7))}}, "", 7},
      {"finderinfo over appledouble", {{kFinderInfo, Info(4)}}, AppleDoubleFile(Info(2), ""), 4},
      {"zeros over appledouble", {{kFinderInfo, Info(0)}}, AppleDoubleFile(Info(2), ""), 0},
      {"damaged finderinfo", {{kFinderInfo, "short"}}, "", -1},
      {"damaged appledouble", {}, "not an AppleDouble file", -1},
      {"other attributes", {{"user.xdg.comment", "hello"}}, "", 0},
  };
  for (const Row& row : rows) {
    const std::string path = dir / row.name;
    tw::test::WriteFile(path, "data");
    for (const auto& [name, value] : row.attributes) SetAttr(path, name, value);
    if (!row.appleDouble.empty()) tw::test::WriteFile(DoubleOf(dir.path(), row.name), row.appleDouble);
  }
  // A "._NAME" without its item, labelled itself: no item either way.
  tw::test::WriteFile(dir / "._orphan", AppleDoubleFile(Info(6), ""));
  SetAttr(dir / "._orphan", kFinderInfo, Info(6));

  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const Results r = Search({dir.path()}, Labels(kEveryLabel, workers));
    EXPECT_EQ(r.err, noErr);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string path = dir / row.name;
      if (row.label < 0) {
        EXPECT_EQ(r.found.count(path), 0u);
        EXPECT_NE(std::find(r.failed.begin(), r.failed.end(), path + ": damaged Finder information"), r.failed.end());
      } else {
        ASSERT_EQ(r.found.count(path), 1u);
        EXPECT_EQ(r.found.at(path), row.label);
      }
    }
    for (const auto& [path, label] : r.found) EXPECT_EQ(path.find("/._"), std::string::npos) << path;
    EXPECT_EQ(r.found.at(dir.path()), 0);  // the root is an item too
    EXPECT_EQ(r.found.size(), std::size(rows) - 2 + 1);
    EXPECT_EQ(r.failed.size(), 2u);
  }
  // Only the labels asked for.
  const Results red = Search({dir.path()}, Labels(1u << 6));
  EXPECT_EQ(red.found, (std::map<std::string, int>{{dir / "finderinfo", 6}}));
}

// Paths are handed out as bytes: a newline, invalid UTF-8, a link given as
// the root is followed, and a root given with trailing slashes.
TEST(LabelSearch, NamesOfAnyBytesComeOutAsTheyAre) {
  ScratchDir dir;
  const std::vector<std::string> names = {"line\nbreak", std::string("bad\xff\xfe utf8"), "tab\there", "\x01"};
  ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
  for (const std::string& name : names) {
    tw::test::WriteFile(dir / ("tree/" + name), "x");
    SetAttr(dir / ("tree/" + name), kFinderInfo, Info(2));
  }
  ASSERT_EQ(::symlink("tree", (dir / "link").c_str()), 0);
  const Results viaLink = Search({dir / "link"}, Labels(1u << 2));
  const Results slashes = Search({dir / "tree//"}, Labels(1u << 2));
  std::map<std::string, int> wantLink, wantSlashes;
  for (const std::string& name : names) {
    wantLink[dir / ("link/" + name)] = 2;
    wantSlashes[dir / ("tree/" + name)] = 2;
  }
  EXPECT_EQ(viaLink.found, wantLink);
  EXPECT_EQ(slashes.found, wantSlashes);
}

// A chain of folders deeper than the descriptor limit and longer than
// PATH_MAX: items at the bottom and in folders passed on the way back up
// (reached again from a held ancestor) are all found.
TEST(LabelSearch, TreeDeeperThanTheDescriptorLimit) {
  ScratchDir dir;
  constexpr int kDepth = 300;
  const std::string name(20, 'd');  // 300 x 21 bytes: far past PATH_MAX
  std::string expectedBottom = dir.path();
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::map<std::string, int> want;
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
    if (level % 50 == 10) {
      // A sibling folder with a labelled file, visited after the deep chain.
      ASSERT_EQ(::mkdirat(fd, "side", 0755), 0);
      const int side = ::openat(fd, "side", O_RDONLY | O_DIRECTORY);
      const int file = ::openat(side, "f", O_CREAT | O_WRONLY, 0644);
      const std::string info = Info(4);
      ASSERT_EQ(::fsetxattr(file, kFinderInfo, info.data(), info.size(), 0), 0);
      ::close(file);
      ::close(side);
      want[expectedBottom + "/side/f"] = 4;
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
    expectedBottom += "/" + name;
  }
  const int bottom = ::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
  const std::string info = Info(4);
  ASSERT_EQ(::fsetxattr(bottom, kFinderInfo, info.data(), info.size(), 0), 0);
  ::close(bottom);
  ::close(fd);
  want[expectedBottom + "/bottom"] = 4;

  const std::string report = tw::test::InChild([&] {
    struct rlimit limit = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
    std::string r;
    for (unsigned workers : {1u, 2u}) {
      const Results got = Search({dir.path()}, Labels(1u << 4, workers));
      if (got.found != want) r += "workers " + std::to_string(workers) + ": found " +
                                  std::to_string(got.found.size()) + " of " + std::to_string(want.size()) + "; ";
      for (const std::string& f : got.failed) r += f + "; ";
    }
    return r;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(std::system(("rm -rf '" + dir.path() + "/" + name + "'").c_str()), 0);
}

// A folder this user may not read is reported with its path; the walk
// goes on to the rest.
TEST(LabelSearch, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  for (const char* f : {"closed/f", "open/f"}) {
    tw::test::WriteFile(dir / f, "x");
    SetAttr(dir / f, kFinderInfo, Info(6));
  }
  const std::string report = tw::test::InChild([&] {
    if (::setresgid(4343, 4343, 4343) != 0 || ::setresuid(5555, 5555, 5555) != 0)
      return std::string("cannot change user: ") + std::strerror(errno);
    const Results r = Search({dir.path()}, Labels(1u << 6));
    std::string out;
    for (const auto& [path, label] : r.found) out += "found " + path + "; ";
    for (const std::string& f : r.failed) out += "failed " + f + "; ";
    return out;
  });
  EXPECT_EQ(report, "found " + (dir / "open/f") + "; failed " + (dir / "closed") + ": cannot read the folder; ");
}

// Links: not followed, a link is an item of its own; followed, a loop is
// reported once where it closes and every item is found once.
TEST(LabelSearch, LoopOfLinksIsReportedWhenLinksAreFollowed) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "a/b").c_str(), 0755), 0);
  tw::test::WriteFile(dir / "a/b/f", "x");
  SetAttr(dir / "a/b/f", kFinderInfo, Info(1));
  ASSERT_EQ(::symlink("../..", (dir / "a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink("b/f", (dir / "a/to-f").c_str()), 0);

  const Results plain = Search({dir / "a"}, Labels(1u << 1));
  EXPECT_EQ(plain.found, (std::map<std::string, int>{{dir / "a/b/f", 1}}));
  EXPECT_TRUE(plain.failed.empty());

  files::LabelSearchOptions follow = Labels(1u << 1);
  follow.followLinks = true;
  const Results followed = Search({dir / "a"}, follow);
  // The link to f reads f's label; "up" leads back to dir, above the
  // root, where a is met again: a loop, not walked a second time.
  EXPECT_EQ(followed.found, (std::map<std::string, int>{{dir / "a/b/f", 1}, {dir / "a/to-f", 1}}));
  EXPECT_EQ(followed.failed,
            (std::vector<std::string>{dir / "a/b/up/a" + ": a loop of links: the folder is its own ancestor"}));
}

// The walk passes a folder that changes right after it was listed: an item
// removed is passed over without a word, and a subfolder replaced by a link
// to a folder outside the tree is not walked into.
TEST(LabelSearch, FolderChangedDuringTheWalk) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "tree/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0755), 0);
  for (const char* f : {"tree/gone", "tree/kept", "tree/sub/f", "outside/f"}) {
    tw::test::WriteFile(dir / f, "x");
    SetAttr(dir / f, kFinderInfo, Info(3));
  }
  // Right after the first folder read (the root's): its entries change.
  sys::AfterCall(sys::Call::Getdents, [&] {
    EXPECT_EQ(::unlink((dir / "tree/gone").c_str()), 0);
    EXPECT_EQ(::rename((dir / "tree/sub").c_str(), (dir / "sub-moved").c_str()), 0);
    EXPECT_EQ(::symlink("../outside", (dir / "tree/sub").c_str()), 0);
  });
  const Results r = Search({dir / "tree"}, Labels(1u << 3, 1));
  sys::ClearFaults();
  EXPECT_EQ(r.found, (std::map<std::string, int>{{dir / "tree/kept", 3}}));
  EXPECT_TRUE(r.failed.empty()) << r.failed.front();
}

// Failures of the calls are reported with the item's path, and the walk
// goes on to the next item.
TEST(LabelSearch, FailedCallsAreReportedWithThePath) {
  ScratchDir dir;
  for (const char* f : {"a", "b"}) {
    tw::test::WriteFile(dir / f, "x");
    SetAttr(dir / f, kFinderInfo, Info(5));
  }
  struct Row {
    sys::Call call;
    size_t found;
  } const rows[] = {{sys::Call::Listxattrat, 1}, {sys::Call::Getxattrat, 1}, {sys::Call::Getdents, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.call));
    // The root's own item is read first: the fault lands on the walk.
    sys::FailCall(row.call, EIO, row.call == sys::Call::Getdents ? 0 : 1);
    const Results r = Search({dir.path()}, Labels(1u << 5, 1));
    sys::ClearFaults();
    EXPECT_EQ(r.found.size(), row.found);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].rfind(dir.path(), 0), 0u) << r.failed[0];
  }
}

// A caller that says stop ends the walk: nothing more is handed out.
TEST(LabelSearch, StopEndsTheWalk) {
  ScratchDir dir;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(::mkdir((dir / std::to_string(i)).c_str(), 0755), 0);
    tw::test::WriteFile(dir / (std::to_string(i) + "/f"), "x");
    SetAttr(dir / (std::to_string(i) + "/f"), kFinderInfo, Info(7));
  }
  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    const Results r = Search({dir.path()}, Labels(1u << 7, workers), 1);
    EXPECT_EQ(r.err, userCanceledErr);
    EXPECT_EQ(r.found.size(), 1u);
  }
  EXPECT_EQ(Search({dir.path()}, Labels(0)).err, paramErr);
}

// One file system: a folder where another is mounted is an item, but not
// walked into.
TEST(LabelSearch, OneFileSystemStopsAtAMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "mnt").c_str(), 0755), 0);
  tw::test::WriteFile(dir / "here", "x");
  SetAttr(dir / "here", kFinderInfo, Info(2));
  const std::string report = tw::test::InChild([&] {
    const std::string mnt = dir / "mnt";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("SKIP unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("SKIP mount: ") + std::strerror(errno);
    const std::string inside = mnt + "/there", info = Info(2);
    tw::test::WriteFile(inside, "x");
    if (::setxattr(inside.c_str(), kFinderInfo, info.data(), info.size(), 0) != 0)
      return std::string("SKIP tmpfs keeps no user attributes: ") + std::strerror(errno);
    files::LabelSearchOptions one = Labels(1u << 2);
    one.oneFileSystem = true;
    std::string r;
    if (Search({dir.path()}, one).found != std::map<std::string, int>{{dir / "here", 2}}) r += "-x walked the mount; ";
    if (Search({dir.path()}, Labels(1u << 2)).found != std::map<std::string, int>{{dir / "here", 2}, {inside, 2}})
      r += "without -x the mount was not walked; ";
    return r;
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A kernel without listxattrat/getxattrat (before 6.13): the entries are
// reached through /proc/self/fd/DIRFD/NAME, with the same answers.
TEST(LabelSearch, OlderKernelsAreServedThroughProc) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  tw::test::WriteFile(dir / "sub/attribute", "x");
  SetAttr(dir / "sub/attribute", kStream, With(SambaStreamBlob(), 16, Info(7)));
  tw::test::WriteFile(dir / "sub/double", "x");
  tw::test::WriteFile(dir / "sub/._double", AppleDoubleFile(Info(7), ""));
  ASSERT_EQ(::symlink("attribute", (dir / "sub/link").c_str()), 0);
  sys::FailCall(sys::Call::Listxattrat, ENOSYS, 0, true);
  sys::FailCall(sys::Call::Getxattrat, ENOSYS, 0, true);
  files::LabelSearchOptions follow = Labels(1u << 7, 1);
  follow.followLinks = true;
  const Results plain = Search({dir.path()}, Labels(1u << 7, 1));
  const Results followed = Search({dir.path()}, follow);
  sys::ClearFaults();
  EXPECT_EQ(plain.found, (std::map<std::string, int>{{dir / "sub/attribute", 7}, {dir / "sub/double", 7}}));
  EXPECT_EQ(followed.found, (std::map<std::string, int>{{dir / "sub/attribute", 7}, {dir / "sub/double", 7},
                                                         {dir / "sub/link", 7}}));
  EXPECT_TRUE(plain.failed.empty() && followed.failed.empty());
}
