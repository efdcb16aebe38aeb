// `macctl finder get|set` against a finderd started by the test: kinds,
// comments (user.xdg.comment), icons (.icns) and the view font and size.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/icons/IconFamilyFormat.h"
#include "tools/finderd/tests/FinderdTestSupport.h"

namespace {

using finderd_test::RunningFinder;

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
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"finder", "get", "kind", work_ + "/Folder"}, "folder\n"},
      {{"finder", "get", "kind", work_ + "/notes.txt"}, "plain text document\n"},
      {{"finder", "get", "font"}, "3\n"},
      {{"finder", "get", "size"}, "12\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[2]);
    ASSERT_EQ(0, Macctl(row.args, &out, &err)) << err;
    EXPECT_EQ(row.out, out);
  }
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
  std::vector<macplatform::icons::FamilyEntry> entries;
  ASSERT_TRUE(macplatform::icons::ParseIconFamily(bytes, &entries));
  EXPECT_EQ(10u, entries.size());

  const std::string mine = std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + std::string(256, '\x5A');
  tw::test::WriteFile(env_.root() + "/mine.icns", mine);
  ASSERT_EQ(0, Macctl({"finder", "set", "icon", path, env_.root() + "/mine.icns"}, &out, &err)) << err;
  ASSERT_EQ(0, Macctl({"icon", "get", path, got}, &out, &err)) << err;
  EXPECT_EQ(mine, tw::test::ReadFile(got));
  ASSERT_EQ(0, Macctl({"finder", "get", "icon", path, got}, &out, &err)) << err;
  EXPECT_EQ(mine, tw::test::ReadFile(got));
}

}  // namespace
