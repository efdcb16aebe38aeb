// Tilde expansion with a private HOME, and the existence test.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/foundation/Foundation.h"
#include "testing/TestSupport.h"

namespace {

// Expected results come from the private HOME this environment sets and from root's password
// entry; the test stops if root has no entry.
TEST(Foundation, TildeExpansion) {
  tw::test::PrivateEnvironment env;
  const std::string home = env.home();
  struct passwd* root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  const std::string rootHome = root->pw_dir;

  // The rows cover these cases: a bare tilde and "~/" both give the home with no trailing
  // separator, "~root" reads another user's entry, an unknown user and a path not starting with
  // '~' come back unchanged, and the empty path stays empty.
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"~", home},
      {"~/", home},
      {"~/Library/PreferencePanes/Tintwell.prefPane", home + "/Library/PreferencePanes/Tintwell.prefPane"},
      {"~root", rootHome},
      {"~root/Library", rootHome + "/Library"},
      {"~no-such-user-tintwell/x", "~no-such-user-tintwell/x"},
      {"/Library/PreferencePanes", "/Library/PreferencePanes"},
      {"relative/~", "relative/~"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(NSStringByExpandingTildeInPath(row.in), row.out);
  }
}

// A home folder that ends in a separator, or is the root itself, is joined
// without doubling it.
TEST(Foundation, TildeWithHomeEndingInSlash) {
  tw::test::PrivateEnvironment env;
  // HOME is saved so each row can set it, and it is restored after the loop.
  std::string saved = std::getenv("HOME");
  struct Row {
    const char* home;
    const char* in;
    const char* out;
  } rows[] = {
      {"/home/u/", "~/Library/PreferencePanes/Tintwell.prefPane", "/home/u/Library/PreferencePanes/Tintwell.prefPane"},
      {"/home/u//", "~/Library/Splicers", "/home/u/Library/Splicers"},
      {"/home/u/", "~", "/home/u"},
      {"/", "~/Library/Contextual Menu Items/Tintwell.plugin", "/Library/Contextual Menu Items/Tintwell.plugin"},
      {"/", "~", "/"},
      {"//", "~/", "/"},
  };
  // Every trailing separator of HOME is dropped before the join, so "/home/u//" joins as
  // "/home/u"; a join that leaves nothing, such as HOME "//" with "~/", gives "/".
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.home) + " " + row.in);
    setenv("HOME", row.home, 1);
    std::string got = NSStringByExpandingTildeInPath(row.in);
    EXPECT_EQ(got, row.out);
  }
  setenv("HOME", saved.c_str(), 1);
}

// With HOME unset, expansion falls back to the running user's password entry; if that entry is
// missing, "~" must come back unchanged.
TEST(Foundation, TildeFallsBackToThePasswordDatabase) {
  tw::test::PrivateEnvironment env;
  std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  struct passwd* me = getpwuid(getuid());
  std::string expected = me ? me->pw_dir : "~";
  std::string got = NSStringByExpandingTildeInPath("~");
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(got, expected);
}

// A file, a folder, a link to the file and a link to a missing name: the first link counts and the
// dangling one does not, so the existence check follows links.
TEST(Foundation, FileExists) {
  tw::test::ScratchDir dir;
  tw::test::WriteFile(dir / "file", "x");
  mkdir((dir / "Tintwell.prefPane").c_str(), 0755);
  symlink("file", (dir / "link").c_str());
  symlink("missing", (dir / "dangling").c_str());
  EXPECT_TRUE(NSFileManagerFileExistsAtPath(dir / "file"));
  EXPECT_TRUE(NSFileManagerFileExistsAtPath(dir / "Tintwell.prefPane"));
  EXPECT_TRUE(NSFileManagerFileExistsAtPath(dir / "link"));
  EXPECT_FALSE(NSFileManagerFileExistsAtPath(dir / "dangling"));
  EXPECT_FALSE(NSFileManagerFileExistsAtPath(dir / "missing"));
  EXPECT_FALSE(NSFileManagerFileExistsAtPath(""));
}

}  // namespace
