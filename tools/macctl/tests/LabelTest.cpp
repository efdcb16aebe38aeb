// macctl label: reading and writing labels from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

// The Finder information attribute that macctl writes; the tests read and set it directly, so they
// check macctl's effect without going through macctl.
const char* kAttr = "user.com.apple.FinderInfo";

// Returns the attribute's raw bytes, or "absent" when getxattr fails, which is the case both for
// no attribute and for one longer than the 64-byte buffer (getxattr then fails with ERANGE).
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
  // Each byte gets its own value (0x40, 0x41, ...) so that any byte moved or overwritten by the
  // write shows up in the comparison loop below.
  for (int i = 0; i < 32; ++i) start[i] = static_cast<char>(0x40 + i);
  start[8] = static_cast<char>(0xC5);  // kIsAlias | kIsInvisible | ...
  start[9] = static_cast<char>(0x03);  // kIsOnDesk and label 1
  ASSERT_EQ(::setxattr(f.c_str(), kAttr, start.data(), start.size(), 0), 0);

  std::string out, err;
  // Setting 6 may touch only bits 1-3 of byte 9: 0x03 with the label bits cleared is 0x01, and
  // 0x01 | (6 << 1) = 0x0D.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "6", f}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(tw::test::Run({Macctl(), "label", f}, &out, &err), 0) << err;
  // Reading prints the number, a tab, the path as given, and a newline; setting prints nothing.
  EXPECT_EQ(out, "6\t" + f + "\n");

  std::string attr = Attr(f);
  ASSERT_EQ(attr.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(attr[8]), 0xC5);
  EXPECT_EQ(static_cast<unsigned char>(attr[9]), 0x0D);  // 0x0C label bits, 0x01 kept
  // Byte 8 and every byte besides 9 must come back unchanged, so flags other than the label
  // survive a set.
  for (int i = 0; i < 32; ++i) {
    if (i != 9) {
      EXPECT_EQ(attr[i], start[i]) << i;
    }
  }
}

// The folder name holds a newline and a colon; labelling a folder and reading back such a name
// must work like a plain file.
TEST(MacctlLabel, UnreadablePathIsReportedAndTheOthersStillPrinted) {
  ScratchDir dir;
  tw::test::WriteFile(dir / "a", "x");
  ASSERT_EQ(::mkdir((dir / "b\nc:d").c_str(), 0755), 0);
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "3", dir / "b\nc:d"}, &out, &err), 0) << err;
  // A path that cannot be read gives exit status 1, not the usage status 2, and the readable paths
  // are still printed in argument order.
  EXPECT_EQ(tw::test::Run({Macctl(), "label", dir / "a", dir / "missing", dir / "b\nc:d"}, &out, &err), 1);
  EXPECT_EQ(out, "0\t" + (dir / "a") + "\n3\t" + (dir / "b\nc:d") + "\n");
  EXPECT_NE(err.find(dir / "missing"), std::string::npos) << err;
  // --set goes on past a failure too.
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", "2", dir / "missing", dir / "a"}, &out, &err), 1);
  ASSERT_EQ(tw::test::Run({Macctl(), "label", dir / "a"}, &out, &err), 0);
  EXPECT_EQ(out, "2\t" + (dir / "a") + "\n");
}

// Labels must be one decimal digit 0-7: an empty value, a leading zero, a trailing letter and
// out-of-range numbers all give status 2 and a message.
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
  // No usage error may create the attribute on the item named with it.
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
  // The option comes after the path here, so options are taken anywhere on the line.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", dir / "a", "--set", "Red"}, &out, &err), 0) << err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--long", dir / "a"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "6\tRed\t" + (dir / "a") + "\n");
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-s", "purple", "--", dir / "a", "-x"}, &out, &err), 1);
  EXPECT_NE(err.find("macctl label: -x: no such file or folder (-43)"), std::string::npos) << err;
  // The --set=VALUE form, and lower-case names, are taken like "--set VALUE".
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set=green", "--", dir / "-x"}, &out, &err), 0) << err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-l", dir / "a", dir / "-x"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "3\tPurple\t" + (dir / "a") + "\n2\tGreen\t" + (dir / "-x") + "\n");
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "--set", "Crimson", dir / "a"}, &out, &err), 2);
  EXPECT_NE(err.find("'Crimson'"), std::string::npos) << err;

  // Not a terminal: no colour.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--list"}, &out, &err), 0) << err;
  // The table is number, name and colour as #RRGGBB, one label a line, 0 through 7.
  EXPECT_EQ(out,
            "0\tNone\t#000000\n1\tGray\t#A8A8A8\n2\tGreen\t#B3D955\n3\tPurple\t#C18DD8\n4\tBlue\t#62A5F9\n"
            "5\tYellow\t#F9D649\n6\tRed\t#FC6559\n7\tOrange\t#F7A245\n");
  // --list takes no path; giving one is a usage error.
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
  // Each row is the arguments after the binary and the exact standard output. With -v, plain,
  // which never had the attribute, reports "none", and broken, labelled through it, reports
  // "finderinfo".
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
    // Traces the second argument, which tells the rows apart.
    SCOPED_TRACE(row.args[1]);
    std::vector<std::string> argv = {Macctl()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    ASSERT_EQ(tw::test::Run(argv, &out, &err), 0) << err;
    EXPECT_EQ(out, row.out);
  }
  // The table too: eight entries, each ending with NUL.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--list", "-0"}, &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), 8);
  // With -0 the NUL replaces the newline rather than following it.
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.rfind("0\tNone\t", 0), 0u) << out;
}

// label --find: the items of the labels asked for under the folders given,
// in any order (the walk is parallel), and an exit status as grep's.
namespace {

// Splits on `end` and sorts, because the walk's order is not fixed. A trailing separator adds no
// empty entry: "a\nb\n" gives {"a", "b"}, an empty string gives {}, and two separators in a row
// give one "" entry.
std::vector<std::string> Lines(const std::string& out, char end) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t next = out.find(end, at);
    if (next == std::string::npos) next = out.size();
    lines.push_back(out.substr(at, next - at));
    at = next + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Writes a file whose attribute is 32 zero bytes except the label in bits 1-3 of byte 9; for label
// 6 that byte is 6 << 1 = 0x0C.
void Labelled(const std::string& path, int label) {
  tw::test::WriteFile(path, "x");
  std::string info(32, '\0');
  info[9] = static_cast<char>(label << 1);
  ASSERT_EQ(::setxattr(path.c_str(), kAttr, info.data(), info.size(), 0), 0) << path;
}

}  // namespace

// Rows cover names and numbers, several -f joined, a root that is itself a match (d/sub has no
// label, so "none" lists it), a file given directly, and counts. With -c each label asked is
// printed as "number, name, count" even when its count is 0 (red 2, green 1, blue 0); a zero total
// gives status 1, as grep does.
TEST(MacctlLabelFind, ListsTheItemsOfTheLabelsAskedWithGrepsExitStatus) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  Labelled(dir / "red", 6);
  Labelled(dir / "sub/red", 6);
  Labelled(dir / "sub/green", 2);
  tw::test::WriteFile(dir / "plain", "x");
  const std::string d = dir.path();
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // sorted
  } rows[] = {
      {{"--find", "Red", d}, 0, {d + "/red", d + "/sub/red"}},
      {{"-f", "6", "-f", "green", d + "/sub"}, 0, {d + "/sub/green", d + "/sub/red"}},
      {{"-f", "any", "--long", d}, 0, {"2\tGreen\t" + d + "/sub/green", "6\tRed\t" + d + "/red", "6\tRed\t" + d + "/sub/red"}},
      {{"-f", "none", d + "/sub"}, 0, {d + "/sub"}},
      {{"-f", "0", d + "/plain"}, 0, {d + "/plain"}},
      {{"-f", "Purple", d}, 1, {}},
      {{"-c", "-f", "red", "-f", "2", "-f", "4", d}, 0, {"2\tGreen\t1", "4\tBlue\t0", "6\tRed\t2"}},
      {{"-c", "-f", "Blue", d}, 1, {"4\tBlue\t0"}},
      {{"-f", "red", d + "/missing", d + "/sub"}, 2, {d + "/sub/red"}},
      {{"-f", "crimson", d}, 2, {}},
      {{"-f", "red"}, 2, {}},
      {{"--count", d}, 2, {}},
      {{"-f", "red", "--set", "2", d}, 2, {}},
      {{"-f", "red", "-l", "-c", d}, 2, {}},
  };
  for (const auto& row : rows) {
    std::string trace;
    for (const std::string& a : row.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> argv = {Macctl(), "label"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string out, err;
    // Status 2 covers both usage errors and a missing root; in the missing-root row the other root
    // is still walked and its item printed.
    EXPECT_EQ(tw::test::Run(argv, &out, &err), row.status) << err;
    EXPECT_EQ(Lines(out, '\n'), row.lines);
    // Every status-2 row must explain itself on standard error.
    if (row.status == 2) EXPECT_FALSE(err.empty());
  }
  std::string out, err;
  EXPECT_EQ(tw::test::Run({Macctl(), "label", "-f", "red", d + "/missing"}, &out, &err), 2);
  // The exact message form for a root that does not exist: the path, what failed, then the error
  // name and code.
  EXPECT_EQ(err, "macctl label: " + d + "/missing: cannot find it: no such file or folder (-43)\n");
}

// Names with a newline or bytes that are not UTF-8: as they are with -0,
// quoted as the other verbs quote them without.
TEST(MacctlLabelFind, NamesOfAnyBytesWithAndWithoutMinusZero) {
  ScratchDir dir;
  Labelled(dir / "line\nbreak", 5);
  Labelled(dir / "bad\xff", 5);
  Labelled(dir / "tab\tend", 5);
  std::string out, err;
  // With -0 the names come back as raw bytes, newline, tab and invalid UTF-8 alike.
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-0", "-f", "yellow", dir.path()}, &out, &err), 0) << err;
  EXPECT_EQ(Lines(out, '\0'), (std::vector<std::string>{dir / "bad\xff", dir / "line\nbreak", dir / "tab\tend"}));
  EXPECT_EQ(out.back(), '\0');
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "-f", "yellow", dir.path()}, &out, &err), 0) << err;
  // Without -0, names holding a newline or a tab are double-quoted with backslash escapes, while
  // the one with only an invalid byte is printed as it is.
  EXPECT_EQ(Lines(out, '\n'),
            (std::vector<std::string>{"\"" + dir.path() + "/line\\nbreak\"", "\"" + dir.path() + "/tab\\tend\"",
                                      dir / "bad\xff"}));
}

// A reader that goes away ends the walk: no message, the status of a find.
TEST(MacctlLabelFind, ReaderThatStopsEndsTheWalkQuietly) {
  ScratchDir dir;
  const std::string longName(100, 'n');
  // 2000 names of about 100 bytes each give roughly 200 KB of output, well beyond a default Linux
  // pipe's 64 KiB, so macctl is still writing when head exits.
  for (int i = 0; i < 2000; ++i) Labelled(dir / (longName + std::to_string(i)), 1);
  std::string out, err;
  // bash -c gives the words after the script to $0 and $1: here macctl and the folder.
  // PIPESTATUS[0] is macctl's own status, not head's.
  const std::string script = "\"$0\" label -f gray \"$1\" | head -n 1 >/dev/null; echo \"${PIPESTATUS[0]}\"";
  ASSERT_EQ(tw::test::Run({"/bin/bash", "-c", script, Macctl(), dir.path()}, &out, &err), 0);
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(err, "");
}

// Names from the label table the preferences hold (here German) and the
// system's names are both taken, by --find and --set alike.
TEST(MacctlLabelFind, LabelTableNamesAndSystemNames) {
  // A private environment, so the preferences file below is read instead of the user's own.
  tw::test::PrivateEnvironment env;
  const std::string prefs = env.config() + "/macplatform/Preferences";
  ASSERT_EQ(::system(("mkdir -p '" + prefs + "'").c_str()), 0);
  // The array's position is the label number: Grau 1, Lila 3, Gelb 5, Rot 6.
  tw::test::WriteFile(prefs + "/com.tolvane.tintwell.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>LabelNames</key><array><string>Kein</string><string>Grau</string>"
                      "<string>Gr\xC3\xBCn</string><string>Lila</string><string>Blau</string><string>Gelb</string>"
                      "<string>Rot</string><string>Orange</string></array></dict></plist>\n");
  ScratchDir dir;
  Labelled(dir / "red", 6);
  Labelled(dir / "purple", 3);
  const struct {
    const char* label;
    std::string out;
  } rows[] = {
      {"Rot", dir / "red" + "\n"}, {"red", dir / "red" + "\n"}, {"LILA", dir / "purple" + "\n"},
      {"Purple", dir / "purple" + "\n"}, {"Gr\xC3\xBCn", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string out, err;
    EXPECT_EQ(tw::test::Run({Macctl(), "label", "--find", row.label, dir / "red", dir / "purple"}, &out, &err),
              row.out.empty() ? 1 : 0)
        << err;
    EXPECT_EQ(out, row.out);
  }
  std::string out, err;
  ASSERT_EQ(tw::test::Run({Macctl(), "label", "--set", "gelb", dir / "red"}, &out, &err), 0) << err;
  // "gelb" is label 5 from the table, stored as 5 << 1 = 10 in byte 9.
  EXPECT_EQ(static_cast<unsigned char>(Attr(dir / "red")[9]), 5 << 1);
}

// A folder the user may not read: said on standard error with its path, the
// walk goes on, and the exit status is 2 although something was found.
TEST(MacctlLabelFind, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  // Root is needed to drop to uid 65534 with setpriv; run as root, macctl could read the closed
  // folder and the test would prove nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run macctl as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  Labelled(dir / "closed/f", 6);
  Labelled(dir / "open/f", 6);
  std::string out, err;
  // env -i clears the environment, leaving only a HOME that does not exist and a minimal PATH for
  // the unprivileged run.
  EXPECT_EQ(tw::test::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "-i",
                           "HOME=" + dir.path() + "/no-home", "PATH=/usr/bin:/bin", Macctl(), "label", "-f", "red",
                           dir.path()},
                          &out, &err),
            2);
  // Only the item in the open folder is found; the one in the 0700 folder owned by root cannot be
  // reached.
  EXPECT_EQ(out, dir / "open/f" + "\n");
  // The message must begin the error output, name the closed folder, and say it could not be read.
  EXPECT_EQ(err.rfind("macctl label: " + dir / "closed" + ": cannot read the folder: ", 0), 0u) << err;
}
