// macctl rez: listing the resources of a fork.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>

#include "platform/resources/tests/Fixtures.h"
#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

std::string Macctl() { return tw::test::BinPath("macctl"); }

}  // namespace

TEST(MacctlRez, ListsTypeIdNameAndSizeWhereverTheForkLives) {
  ScratchDir dir;
  // The same two-resource fork is put in three places: an extended attribute, an AppleDouble
  // "._double" file beside an empty file, and the data of a .rsrc file. The listing must not
  // change with where it lives.
  const std::string fork = resfixtures::TwoResourceFork();
  const std::string attr = dir / "attr", dbl = dir / "double", data = dir / "data.rsrc";
  tw::test::WriteFile(attr, "");
  // Flags 0 lets setxattr either create the attribute or replace it.
  ASSERT_EQ(::setxattr(attr.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0), 0);
  tw::test::WriteFile(dbl, "");
  tw::test::WriteFile(dir / "._double", resfixtures::AppleDoubleWith(fork));
  tw::test::WriteFile(data, fork);
  for (const std::string& path : {attr, dbl, data}) {
    SCOPED_TRACE(path);
    std::string out, err;
    ASSERT_EQ(tw::test::Run({Macctl(), "rez", "list", path}, &out, &err), 0) << err;
    // Each line is TYPE, ID, NAME and SIZE, split by tabs. The 'scpt' resource has no name, so its
    // name field is empty.
    EXPECT_EQ(out, "ICN#\t128\tIcon\t4\nscpt\t128\t\t3\n");
  }
}

TEST(MacctlRez, EscapesControlBytesAndShowsMacRomanAsUtf8) {
  ScratchDir dir;
  std::string fork = resfixtures::TwoResourceFork();
  fork[271 + 70 + 1] = '\t';                      // "\tcon"
  fork[271 + 70 + 4] = static_cast<char>(0xA5);   // Mac Roman bullet
  fork.replace(271 + 30 + 8, 4, std::string("sc\x01t", 4));
  const std::string path = dir / "f";
  tw::test::WriteFile(path, fork);
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "rez", "list", path}, &out, &err), 0) << err;
  // The tab in the name prints as \x09 and the byte set to 0xA5 prints as the UTF-8 bytes E2 80
  // A2. The type byte 0x01 prints escaped as sc\x01t.
  EXPECT_EQ(out, "ICN#\t128\t\\x09co\xE2\x80\xA2\t4\nsc\\x01t\t128\t\t3\n");
}

TEST(MacctlRez, ReportsWhatIsNoForkAndBadArguments) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "plain", "just text");
  tw::test::WriteFile(dir / "bad", resfixtures::TwoResourceFork().substr(0, 300));
  // Every usage error ends with this text after its own message line.
  const std::string kUsage =
      "usage: macctl rez list PATH\n"
      "  list the resources of an item's resource fork: TYPE<tab>ID<tab>NAME<tab>SIZE\n"
      "Try 'macctl help rez' for more.\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {{"list", dir / "plain"}, 1, "macctl rez: " + (dir / "plain") + ": it has no resource fork (-39)\n"},
      {{"list", dir / "missing"}, 1, "macctl rez: " + (dir / "missing") + ": no such file or folder (-43)\n"},
      {{"list"}, 2, "macctl rez: no item given\n" + kUsage},
      {{"show", dir / "plain"}, 2, "macctl rez: unknown verb 'show'\n" + kUsage},
      {{"list", "-x", dir / "plain"}, 2, "macctl rez: unknown option '-x'\n" + kUsage},
  };
  // Each row must leave stdout empty and produce exactly its stderr. Problems with the item exit 1
  // and usage errors exit 2.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> argv = {Macctl(), "rez"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string out, err;
    EXPECT_EQ(tw::test::Run(argv, &out, &err), row.status);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, row.message);
  }
}

// The Resource Manager counts in 16 signed bits: the listing ends at the
// 32,767th type, and at the 32,767th resource of a type, rather than wrap
// and start again (or fail when the index wraps past the last one).
TEST(MacctlRez, ListsForksAtTheLimitsOfTheCountsAndEnds) {
  ScratchDir dir;
  const std::string types = dir / "types.rsrc", refs = dir / "refs.rsrc";
  // The fork has 40,000 types, but the listing must stop at 32,767.
  tw::test::WriteFile(types, resfixtures::ManyTypesFork(40000));
  // One type holds 32,767 references, so the ids run from 0 to 32766.
  tw::test::WriteFile(refs, resfixtures::SharedReferencesFork(1, 32767, ""));
  struct Row {
    std::string path;
    std::string first, last;
  } rows[] = {
      // Type (index << 16) | 0xFFFF: 0xFF is a caron in Mac Roman, 0xFE an ogonek.
      {types, "\\x00\\x00\xCB\x87\xCB\x87\t0\t\t0", "\\x7F\xCB\x9B\xCB\x87\xCB\x87\t0\t\t0"},
      {refs, "R\\x00\\x00\\x00\t0\t\t4", "R\\x00\\x00\\x00\t32766\t\t4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string out, err;
    ASSERT_EQ(tw::test::Run({Macctl(), "rez", "list", row.path}, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    // Both forks must list exactly 32,767 lines, one newline each.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 32767);
    EXPECT_EQ(out.substr(0, out.find('\n')), row.first);
    ASSERT_GE(out.size(), 2u);
    // Searching from size minus 2 skips the final newline and finds the end of the line before it.
    // For "a\nb\n" (size 4), rfind from 2 gives 1, so lastStart is 2 and the substring is "b". The
    // ASSERT_GE above keeps size minus 2 from wrapping.
    const size_t lastStart = out.rfind('\n', out.size() - 2) + 1;
    EXPECT_EQ(out.substr(lastStart, out.size() - 1 - lastStart), row.last);
  }
}
