// macctl label: reading and writing labels from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

const char* kAttr = "user.com.apple.FinderInfo";

std::string Attr(const std::string& path) {
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), kAttr, buf, sizeof buf);
  return n < 0 ? "absent" : std::string(buf, n);
}

std::string Macctl() { return tw::test::BinPath("macctl"); }

}  // namespace

TEST(MacctlLabel, SetSixThenReadSixKeepingEveryOtherBit) {
  ScratchDir dir;
  std::string f = dir / "F";
  tw::test::WriteFile(f, "x");
  std::string start(32, '\0');
  for (int i = 0; i < 32; ++i) start[i] = static_cast<char>(0x40 + i);
  start[8] = static_cast<char>(0xC5);  // kIsAlias | kIsInvisible | ...
  start[9] = static_cast<char>(0x03);  // kIsOnDesk and label 1
  ASSERT_EQ(::setxattr(f.c_str(), kAttr, start.data(), start.size(), 0), 0);

  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "6", f}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(tw::test::Run({Macctl(), "label", f}, &out, &err), 0) << err;
  EXPECT_EQ(out, "6\t" + f + "\n");

  std::string attr = Attr(f);
  ASSERT_EQ(attr.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(attr[8]), 0xC5);
  EXPECT_EQ(static_cast<unsigned char>(attr[9]), 0x0D);  // 0x0C label bits, 0x01 kept
  for (int i = 0; i < 32; ++i) {
    if (i != 9) {
      EXPECT_EQ(attr[i], start[i]) << i;
    }
  }
}

TEST(MacctlLabel, UnreadablePathIsReportedAndTheOthersStillPrinted) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "a", "x");
  ASSERT_EQ(::mkdir((dir / "b\nc:d").c_str(), 0755), 0);
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "3", dir / "b\nc:d"}, &out, &err), 0) << err;
  EXPECT_EQ(tw::test::Run({Macctl(), "label", dir / "a", dir / "missing", dir / "b\nc:d"}, &out, &err), 1);
  EXPECT_EQ(out, "0\t" + (dir / "a") + "\n3\t" + (dir / "b\nc:d") + "\n");
  EXPECT_NE(err.find(dir / "missing"), std::string::npos) << err;
  // --set goes on past a failure too.
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", "2", dir / "missing", dir / "a"}, &out, &err), 1);
  ASSERT_EQ(tw::test::Run({Macctl(), "label", dir / "a"}, &out, &err), 0);
  EXPECT_EQ(out, "2\t" + (dir / "a") + "\n");
}

TEST(MacctlLabel, BadLabelOrNoPathIsAUsageError) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "a", "x");
  for (const char* bad : {"8", "-1", "x", "", "07", "3x"}) {
    std::string out, err;
    EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", bad, dir / "a"}, &out, &err), 2) << bad;
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(tw::test::Run({Macctl(), "label"}), 2);
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", "3"}), 2);
  EXPECT_EQ(Attr(dir / "a"), "absent");
}

// Labels by name, from the label table: --long shows them, --set takes
// them (any case), --list prints the table; options go anywhere, "--" ends
// them.
TEST(MacctlLabel, NamesFromTheLabelTable) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "a", "x");
  tw::test::WriteFile(dir / "-x", "x");
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", dir / "a", "--set", "Red"}, &out, &err), 0) << err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--long", dir / "a"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "6\tRed\t" + (dir / "a") + "\n");
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-s", "purple", "--", dir / "a", "-x"}, &out, &err), 1);
  EXPECT_NE(err.find("macctl label: -x: no such file or folder (-43)"), std::string::npos) << err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set=green", "--", dir / "-x"}, &out, &err), 0) << err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-l", dir / "a", dir / "-x"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "3\tPurple\t" + (dir / "a") + "\n2\tGreen\t" + (dir / "-x") + "\n");
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", "Crimson", dir / "a"}, &out, &err), 2);
  EXPECT_NE(err.find("'Crimson'"), std::string::npos) << err;

  // Not a terminal: no colour.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--list"}, &out, &err), 0) << err;
  EXPECT_EQ(out,
            "0\tNone\t#000000\n1\tGray\t#A8A8A8\n2\tGreen\t#B3D955\n3\tPurple\t#C18DD8\n4\tBlue\t#62A5F9\n"
            "5\tYellow\t#F9D649\n6\tRed\t#FC6559\n7\tOrange\t#F7A245\n");
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--list", dir / "a"}, &out, &err), 2);
}

// With -0 each line ends with a NUL byte, so that a path holding a newline
// is read back whole; the columns stay as they are.
TEST(MacctlLabel, NulEndsEachLineWithMinusZero) {
  ScratchDir dir;
  const std::string plain = dir / "a", broken = dir / "line\nbreak";
  tw::test::WriteFile(plain, "x");
  tw::test::WriteFile(broken, "x");
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "2", broken}, &out, &err), 0) << err;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"label", "-0", plain, broken}, "0\t" + plain + std::string(1, '\0') + "2\t" + broken + std::string(1, '\0')},
      {{"label", broken, "--null"}, "2\t" + broken + std::string(1, '\0')},
      {{"label", "-0l", broken}, "2\tGreen\t" + broken + std::string(1, '\0')},
      {{"label", "-0", "-v", plain}, "0\t" + plain + "\tnone" + std::string(1, '\0')},
      // -l and -v combine: the name after the number, the forms after the path.
      {{"label", "-0lv", broken}, "2\tGreen\t" + broken + "\tfinderinfo" + std::string(1, '\0')},
      {{"label", "-l", "--verbose", plain}, "0\tNone\t" + plain + "\tnone\n"},
      {{"label", broken}, "2\t" + broken + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[1]);
    std::vector<std::string> argv = {Macctl()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    ASSERT_EQ(tw::test::Run(argv, &out, &err), 0) << err;
    EXPECT_EQ(out, row.out);
  }
  // The table too: eight entries, each ending with NUL.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--list", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), 8);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.rfind("0\tNone\t", 0), 0u) << out;
}
