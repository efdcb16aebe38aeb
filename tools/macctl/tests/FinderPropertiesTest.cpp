// `macctl finder get|set` against a finderd started by the test: kinds,
// comments (user.xdg.comment), icons (.icns) and the view font and size.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/tests/Fixtures.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "testing/FinderdTestSupport.h"

namespace {

using finderd_test::RunningFinder;

// A number of kilobytes from /proc/PID/status ("VmHWM", "VmRSS"); -1 when
// it cannot be read.
long StatusKiB(pid_t pid, const std::string& field) {
  const std::string status = tw::test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + field.size() + 1, nullptr, 10);
}

int Macctl(std::vector<std::string> args, std::string* out, std::string* err) {
  args.insert(args.begin(), "macctl");
  return tw::test::Run(args, out, err);
}

class MacctlFinderProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "C", 1);
    work_ = env_.root() + "/work";
    std::filesystem::create_directories(work_ + "/Folder");
    tw::test::WriteFile(work_ + "/notes.txt", "Some words.\n");
    finder_ = std::make_unique<RunningFinder>();
    ASSERT_TRUE(finder_->ok()) << finder_->child().Stderr();
  }

  tw::test::PrivateEnvironment env_;
  std::string work_;
  std::unique_ptr<RunningFinder> finder_;
};

TEST_F(MacctlFinderProperties, KindsFontAndSize) {
  std::string out, err;
  // As GIO names them: an empty file is plain text, not an empty document;
  // a symbolic link is its target's kind, and one whose target is missing
  // (or that leads round in a loop) is a symbolic link, not a missing item.
  tw::test::WriteFile(work_ + "/empty", "");
  ASSERT_EQ(0, ::symlink("notes.txt", (work_ + "/notes alias").c_str()));
  ASSERT_EQ(0, ::symlink("gone.txt", (work_ + "/dangling").c_str()));
  ASSERT_EQ(0, ::symlink("loop", (work_ + "/Folder/loop").c_str()));
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string gioType;  // what gio says of the item, when it is asked
  } rows[] = {
      {{"finder", "get", "kind", work_ + "/Folder"}, "folder\n", "inode/directory"},
      {{"finder", "get", "kind", work_ + "/notes.txt"}, "plain text document\n", "text/plain"},
      {{"finder", "get", "kind", work_ + "/empty"}, "plain text document\n", "text/plain"},
      {{"finder", "get", "kind", work_ + "/notes alias"}, "plain text document\n", "text/plain"},
      {{"finder", "get", "kind", work_ + "/dangling"}, "symbolic link\n", "inode/symlink"},
      {{"finder", "get", "kind", work_ + "/Folder/loop"}, "symbolic link\n", "inode/symlink"},
      {{"finder", "get", "kind", work_ + "/Folder/../dangling"}, "symbolic link\n", "inode/symlink"},
      {{"finder", "get", "font"}, "3\n", ""},
      {{"finder", "get", "size"}, "12\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    ASSERT_EQ(0, Macctl(row.args, &out, &err)) << err;
    EXPECT_EQ(row.out, out);
    if (const std::string gio = row.gioType.empty() ? "" : tw::test::GioContentType(row.args.back()); !gio.empty()) {
      EXPECT_EQ(row.gioType, gio);
    }
  }
  // The link is named, never its missing target: the other properties of a
  // link that leads nowhere are of no item, as before.
  EXPECT_EQ(1, Macctl({"finder", "get", "comment", work_ + "/dangling"}, &out, &err));
  EXPECT_EQ(1, Macctl({"finder", "get", "kind", work_ + "/dangling/"}, &out, &err));
  // A property that cannot be set here, or that does not exist, is a usage
  // error (2); a missing item is a failure (1).
  EXPECT_EQ(2, Macctl({"finder", "set", "kind", work_ + "/notes.txt", "x"}, &out, &err));
  EXPECT_EQ(1, Macctl({"finder", "get", "kind", work_ + "/missing"}, &out, &err));
  EXPECT_EQ(2, Macctl({"finder", "get", "colour", work_ + "/notes.txt"}, &out, &err));
  EXPECT_NE(err.find("unknown property 'colour'"), std::string::npos) << err;
}

TEST_F(MacctlFinderProperties, CommentsAndIcons) {
  const std::string path = work_ + "/notes.txt";
  if (::setxattr(path.c_str(), "user.tw.probe", "x", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  std::string out, err;
  ASSERT_EQ(0, Macctl({"finder", "set", "comment", path, "hello there"}, &out, &err)) << err;
  char value[64];
  const ssize_t n = ::getxattr(path.c_str(), "user.xdg.comment", value, sizeof value);
  EXPECT_EQ("hello there", n < 0 ? "<none>" : std::string(value, size_t(n)));
  ASSERT_EQ(0, Macctl({"finder", "get", "comment", path}, &out, &err)) << err;
  EXPECT_EQ("hello there\n", out);

  // The theme's (or the built-in) icon, then a custom one.
  const std::string got = env_.root() + "/got.icns";
  ASSERT_EQ(0, Macctl({"finder", "get", "icon", path, got}, &out, &err)) << err;
  std::string bytes = tw::test::ReadFile(got);
  std::vector<macplatform::resourcetypes::FamilyEntry> entries;
  ASSERT_TRUE(macplatform::resourcetypes::ParseIconFamily(bytes, &entries));
  EXPECT_EQ(10u, entries.size());

  const std::string mine = std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + std::string(256, '\x5A');
  tw::test::WriteFile(env_.root() + "/mine.icns", mine);
  ASSERT_EQ(0, Macctl({"finder", "set", "icon", path, env_.root() + "/mine.icns"}, &out, &err)) << err;
  ASSERT_EQ(0, Macctl({"icon", "get", path, got}, &out, &err)) << err;
  EXPECT_EQ(mine, tw::test::ReadFile(got));
  ASSERT_EQ(0, Macctl({"finder", "get", "icon", path, got}, &out, &err)) << err;
  EXPECT_EQ(mine, tw::test::ReadFile(got));
}

// Comments other programs left: any bytes are shown (other encodings as
// Windows-1252, a NUL kept), and one too large for the file system says so.
TEST_F(MacctlFinderProperties, CommentsOfAnyBytesAndTooLargeOnes) {
  const std::string path = work_ + "/notes.txt";
  if (::setxattr(path.c_str(), "user.tw.probe", "x", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const struct {
    const char* what;
    std::string raw;
    std::string out;
  } rows[] = {
      {"Latin-1", "caf\xE9", "caf\xC3\xA9\n"},
      {"a NUL inside", std::string("one\0two", 7), std::string("one\0two\n", 8)},
  };
  std::string out, err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(0, ::setxattr(path.c_str(), "user.xdg.comment", row.raw.data(), row.raw.size(), 0));
    EXPECT_EQ(0, Macctl({"finder", "get", "comment", path}, &out, &err)) << err;
    EXPECT_EQ(row.out, out);
  }
  // Past what ext4 keeps beside the item's other attributes (a block).
  const std::string large(16384, 'c');
  if (::setxattr(path.c_str(), "user.tw.large", large.data(), large.size(), 0) == 0)
    GTEST_SKIP() << "this file system keeps a comment of 16 KiB";
  EXPECT_EQ(1, Macctl({"finder", "set", "comment", path, large}, &out, &err));
  EXPECT_EQ("macctl finder: cannot change '" + path +
                "': it is larger than the file system keeps in an extended attribute (-1440)\n",
            err);
}

// Setting: text that is not UTF-8 is read as Windows-1252 (as comments are
// read) and stored as UTF-8; one over 64 KiB is refused with paramErr,
// before the file system is asked.
TEST_F(MacctlFinderProperties, SettingACommentOfAnyBytesAndOneTooLong) {
  const std::string path = work_ + "/notes.txt";
  if (::setxattr(path.c_str(), "user.tw.probe", "x", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const struct {
    const char* what;
    std::string text;
    std::string stored;  // "" when refused
    std::string err;
  } rows[] = {
      {"Latin-1", "caf\xE9", "caf\xC3\xA9", ""},
      {"Windows-1252 quotes", "\x93hi\x94", "\xE2\x80\x9Chi\xE2\x80\x9D", ""},
      {"UTF-8", "na\xC3\xAFve", "na\xC3\xAFve", ""},
      {"64 KiB and a byte", std::string(65537, 'c'), "",
       "macctl finder: cannot change '" + path + "': bad argument (-50)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(0, ::setxattr(path.c_str(), "user.xdg.comment", "old", 3, 0));
    std::string out, err;
    EXPECT_EQ(row.stored.empty() ? 1 : 0, Macctl({"finder", "set", "comment", path, row.text}, &out, &err));
    EXPECT_EQ(row.err, err);
    char value[128];
    const ssize_t n = ::getxattr(path.c_str(), "user.xdg.comment", value, sizeof value);
    EXPECT_EQ(row.stored.empty() ? "old" : row.stored, n < 0 ? "<none>" : std::string(value, size_t(n)));
  }
}

// A "._NAME" of 6 MB whose 524,288 references all name one 255-byte name
// (a copy of the name per reference would be 134 MB, with the references'
// own objects over 200 MB): the Finder reads it for the item's icon within a
// small multiple of its size, and gives the memory back after the request.
TEST_F(MacctlFinderProperties, AForkOfSharedReferencesCostsTheFinderLittleAndOnlyWhileItIsRead) {
  const std::string path = work_ + "/shared";
  tw::test::WriteFile(path, "data");
  const std::string fork = resfixtures::SharedReferencesFork(8, 65536, std::string(255, 'n'));
  tw::test::WriteFile(work_ + "/._shared", resfixtures::AppleDoubleWith(fork));
  const pid_t pid = finder_->child().pid();
  std::string out, err;
  // One request first, so that what every request allocates is there.
  ASSERT_EQ(0, Macctl({"finder", "get", "kind", work_ + "/notes.txt"}, &out, &err)) << err;
  const long peakBefore = StatusKiB(pid, "VmHWM"), residentBefore = StatusKiB(pid, "VmRSS");
  ASSERT_GT(peakBefore, 0);
  ASSERT_GT(residentBefore, 0);
  // No custom icon in the fork: the type's icon, as for any file.
  const std::string got = env_.root() + "/got.icns";
  ASSERT_EQ(0, Macctl({"finder", "get", "icon", path, got}, &out, &err)) << err;
  std::vector<macplatform::resourcetypes::FamilyEntry> entries;
  EXPECT_TRUE(macplatform::resourcetypes::ParseIconFamily(tw::test::ReadFile(got), &entries));
  const long kFork = static_cast<long>(fork.size() / 1024);
  // Generous bounds: the fork read (twice at most while "._NAME" is cut
  // down to it), its references, and room for the sanitizers' own.
  EXPECT_LE(StatusKiB(pid, "VmHWM") - peakBefore, 6 * kFork + 16 * 1024) << "fork of " << kFork << " KiB";
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer keeps freed memory in quarantine, on purpose.)
  EXPECT_LE(StatusKiB(pid, "VmRSS") - residentBefore, kFork + 8 * 1024) << "fork of " << kFork << " KiB";
#endif
  // And the Finder still answers.
  ASSERT_EQ(0, Macctl({"finder", "get", "kind", work_ + "/notes.txt"}, &out, &err)) << err;
  EXPECT_EQ("plain text document\n", out);
}

// Memory that runs out while the Finder reads a fork is an error in the
// reply ("out of memory"), and the Finder goes on answering; before, the
// allocation's exception ended it. The Finder's address space is limited to
// what it uses now and 16 MiB more, so that reading a 39 MB "._NAME" fails.
TEST_F(MacctlFinderProperties, MemoryThatRunsOutReadingAForkIsAnErrorNotTheFinderDying) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#endif
  const std::string path = work_ + "/huge";
  tw::test::WriteFile(path, "data");
  tw::test::WriteFile(work_ + "/._huge",
                      resfixtures::AppleDoubleWith(resfixtures::SharedReferencesFork(50, 65536, "")));
  const pid_t pid = finder_->child().pid();
  std::string out, err;
  ASSERT_EQ(0, Macctl({"finder", "get", "kind", work_ + "/notes.txt"}, &out, &err)) << err;
  const long size = StatusKiB(pid, "VmSize");
  ASSERT_GT(size, 0);
  struct rlimit old;
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(size + 16 * 1024) * 1024;
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &tight, nullptr), 0);
  EXPECT_EQ(1, Macctl({"finder", "get", "icon", path, env_.root() + "/got.icns"}, &out, &err));
  EXPECT_NE(err.find("out of memory (-108)"), std::string::npos) << err;
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &old, nullptr), 0);
  EXPECT_TRUE(finder_->child().running());
  ASSERT_EQ(0, Macctl({"finder", "get", "kind", work_ + "/notes.txt"}, &out, &err)) << err;
  EXPECT_EQ("plain text document\n", out);
}

}  // namespace
