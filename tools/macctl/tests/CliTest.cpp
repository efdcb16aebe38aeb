// The conventions every macctl command and verb keeps: help on standard
// output with exit status 0, a usage error (the wrong word named) on
// standard error with exit status 2, a missing item named on standard error
// with exit status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/FinderdTestSupport.h"
#include "testing/TestSupport.h"

namespace {

using finderd_test::RunningFinder;
using Words = std::vector<std::string>;

// Takes the words by value so that putting "macctl" in front leaves the caller's row untouched,
// and returns what tw::test::Run reports, which the tests compare with the exit statuses 0, 1 and
// 2.
int Macctl(Words args, std::string* out, std::string* err) {
  args.insert(args.begin(), "macctl");
  return tw::test::Run(args, out, err);
}

// Builds the text SCOPED_TRACE shows for a row by joining the words with single spaces, so
// {"finder", "select", "--help"} becomes "finder select --help".
std::string Joined(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// A command line and what its usage error must say on standard error.
struct UsageRow {
  Words args;
  // A piece that standard error must contain somewhere, not the whole of it.
  const char* message;
};

// Each row is a usage error: exit status 2, nothing on standard output,
// its message on standard error.
void ExpectUsageErrors(const std::vector<UsageRow>& rows) {
  for (const UsageRow& row : rows) {
    // The trace names the failing command line, because all rows share one loop and one set of
    // EXPECT lines.
    SCOPED_TRACE(Joined(row.args));
    std::string out, err;
    EXPECT_EQ(Macctl(row.args, &out, &err), 2);
    EXPECT_EQ(out, "");
    // Matching a substring lets the rows name only the offending word, such as "unknown verb
    // 'bogus'", whatever prefix the command adds; err is printed on failure so the actual message
    // can be seen.
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
  }
}

// Each row must exit 0, write nothing on standard error, and put its usage text at the very start
// of standard output, whether help is asked for with a word, a short or long option, or after a
// verb and its operands.
TEST(MacctlCli, EveryCommandAndVerbHasHelp) {
  tw::test::PrivateEnvironment env;
  // A local anonymous struct is enough here, because only this loop reads the table.
  const struct {
    Words args;
    const char* usage;  // how standard output begins
  } rows[] = {
      {{"--help"}, "usage: macctl COMMAND"},
      {{"-h"}, "usage: macctl COMMAND"},
      {{"help"}, "usage: macctl COMMAND"},
      {{"help", "label"}, "usage: macctl label"},
      {{"help", "--help"}, "usage: macctl COMMAND"},
      {{"help", "-h"}, "usage: macctl COMMAND"},
      {{"defaults", "--help"}, "usage: macctl defaults"},
      {{"defaults", "read", "--help"}, "usage: macctl defaults"},
      {{"defaults", "write", "-h"}, "usage: macctl defaults"},
      {{"defaults", "delete", "--help"}, "usage: macctl defaults"},
      {{"defaults", "export", "x", "--help"}, "usage: macctl defaults"},
      {{"finder", "--help"}, "usage: macctl finder"},
      {{"finder", "select", "--help"}, "usage: macctl finder"},
      {{"finder", "selection", "--help"}, "usage: macctl finder"},
      {{"finder", "updates", "--help"}, "usage: macctl finder"},
      {{"finder", "duplicate", "--help"}, "usage: macctl finder"},
      {{"finder", "move", "--help"}, "usage: macctl finder"},
      {{"finder", "alias", "--help"}, "usage: macctl finder"},
      {{"finder", "empty-trash", "--help"}, "usage: macctl finder"},
      {{"finder", "open", "--help"}, "usage: macctl finder"},
      {{"finder", "info", "--help"}, "usage: macctl finder"},
      {{"finder", "view", "--help"}, "usage: macctl finder"},
      {{"finder", "windows", "--help"}, "usage: macctl finder"},
      {{"front", "--help"}, "usage: macctl front"},
      {{"icon", "--help"}, "usage: macctl icon"},
      {{"icon", "set", "--help"}, "usage: macctl icon"},
      {{"icon", "get", "--help"}, "usage: macctl icon"},
      {{"icon", "clear", "--help"}, "usage: macctl icon"},
      {{"label", "--help"}, "usage: macctl label"},
      {{"label", "-h"}, "usage: macctl label"},
      {{"notify", "--help"}, "usage: macctl notify"},
      {{"notify", "post", "--help"}, "usage: macctl notify"},
      {{"notify", "listen", "--help"}, "usage: macctl notify"},
      {{"osa", "--help"}, "usage: macctl osa"},
      {{"osa", "compile", "--help"}, "usage: macctl osa"},
      {{"osa", "run", "--help"}, "usage: macctl osa"},
      {{"osa", "handlers", "--help"}, "usage: macctl osa"},
      {{"ps", "--help"}, "usage: macctl ps"},
      {{"quit", "--help"}, "usage: macctl quit"},
      {{"rez", "--help"}, "usage: macctl rez"},
      {{"rez", "list", "--help"}, "usage: macctl rez"},
      {{"scrap", "--help"}, "usage: macctl scrap"},
      {{"send", "--help"}, "usage: macctl send"},
      {{"fileinfo", "--help"}, "usage: macctl fileinfo"},
      {{"tag", "--help"}, "usage: macctl tag"},
      {{"tag", "add", "--help"}, "usage: macctl tag"},
      {{"tag", "list", "-h"}, "usage: macctl tag"},
      {{"strip", "--help"}, "usage: macctl strip"},
      {{"strip", "all", "--help"}, "usage: macctl strip"},
      {{"--version"}, "macctl 1."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    std::string out, err;
    EXPECT_EQ(Macctl(row.args, &out, &err), 0);
    // rfind(prefix, 0) can match only at offset 0, so it returns 0 exactly when out begins with
    // the usage text and npos otherwise; "--version" uses the same check with the prefix "macctl
    // 1.".
    EXPECT_EQ(out.rfind(row.usage, 0), 0u) << out;
    EXPECT_EQ(err, "");
  }
}

// A real file is created so that rows whose operands name it fail on the bogus word, not on a
// missing item.
TEST(MacctlCli, AnUnknownWordIsAUsageErrorThatNamesIt) {
  tw::test::PrivateEnvironment env;
  const std::string item = env.root() + "/item";
  // Without this file, a row such as "icon get item item bogus" could stop at the missing operand
  // and exit 1 instead of 2.
  tw::test::WriteFile(item, "x");
  ExpectUsageErrors({
      {{"bogus"}, "unknown command 'bogus'"},
      {{"help", "bogus"}, "unknown command 'bogus'"},
      {{"defaults", "bogus"}, "unknown verb 'bogus'"},
      {{"defaults", "read", "--bogus", "x"}, "unknown option '--bogus'"},
      {{"defaults", "read", "x", "k", "bogus"}, "'bogus'"},
      {{"defaults", "delete", "x", "k", "bogus"}, "'bogus'"},
      {{"finder", "bogus"}, "unknown verb 'bogus'"},
      {{"finder", "select", "--bogus"}, "unknown option '--bogus'"},
      {{"finder", "selection", "bogus"}, "unexpected 'bogus'"},
      {{"finder", "updates", "bogus"}, "unexpected 'bogus'"},
      {{"finder", "duplicate", "--bogus", item, item}, "unknown option '--bogus'"},
      {{"finder", "move", item, item, "bogus"}, "unexpected 'bogus'"},
      {{"finder", "alias", item, item, "n", "bogus"}, "unexpected 'bogus'"},
      {{"finder", "empty-trash", "bogus"}, "unexpected 'bogus'"},
      {{"finder", "open", "--bogus", item}, "unknown option '--bogus'"},
      {{"finder", "info", item, "bogus"}, "unexpected 'bogus'"},
      {{"finder", "view", item, "1", "bogus"}, "unexpected 'bogus'"},
      {{"finder", "windows", "bogus"}, "unexpected 'bogus'"},
      {{"front", "--bogus"}, "unknown option '--bogus'"},
      {{"front", "a", "bogus"}, "unexpected 'bogus'"},
      {{"icon", "bogus"}, "unknown verb 'bogus'"},
      {{"icon", "set", "--bogus", item, item}, "unknown option '--bogus'"},
      {{"icon", "get", item, item, "bogus"}, "unexpected 'bogus'"},
      {{"icon", "clear", item, "bogus"}, "unexpected 'bogus'"},
      {{"label", "--bogus", item}, "unknown option '--bogus'"},
      {{"notify", "bogus", "x"}, "unknown verb 'bogus'"},
      {{"notify", "post", "--bogus", "x"}, "unknown option '--bogus'"},
      {{"notify", "listen", "x", "bogus"}, "unexpected 'bogus'"},
      {{"osa", "bogus"}, "unknown verb 'bogus'"},
      {{"osa", "compile", item, item, "bogus"}, "unexpected 'bogus'"},
      {{"osa", "run", "--bogus", item}, "unknown option '--bogus'"},
      {{"osa", "handlers", item, "bogus"}, "unexpected 'bogus'"},
      {{"ps", "bogus"}, "unexpected 'bogus'"},
      {{"quit", "--bogus"}, "unknown option '--bogus'"},
      {{"rez", "bogus"}, "unknown verb 'bogus'"},
      {{"rez", "list", item, "bogus"}, "unexpected 'bogus'"},
      {{"scrap", "--bogus"}, "unknown option '--bogus'"},
      {{"scrap", "a", "bogus"}, "unexpected 'bogus'"},
      {{"send", "--bogus", "a", "b", "c"}, "unknown option '--bogus'"},
  });
}

TEST(MacctlCli, AMissingItemIsNamed) {
  tw::test::PrivateEnvironment env;
  // "missing" is never created, so each row has exactly one operand that names nothing, and that
  // path must appear in the error.
  const std::string item = env.root() + "/item", missing = env.root() + "/missing";
  tw::test::WriteFile(item, "x");
  // The finder verbs in the table need a Finder to talk to; the test stops early if it did not
  // start.
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  const Words rows[] = {
      {"label", missing},
      {"label", "--set", "2", missing},
      {"rez", "list", missing},
      {"icon", "set", item, missing},
      {"icon", "get", missing, item},
      {"icon", "clear", missing},
      {"osa", "compile", missing, item},
      {"osa", "run", missing},
      {"osa", "handlers", missing},
      {"defaults", "export", "com.example.x", missing + "/out.plist"},
      {"finder", "select", item, missing},
      {"finder", "duplicate", missing, env.root()},
      {"finder", "move", item, missing},
      {"finder", "alias", missing, env.root()},
      {"finder", "open", missing},
      {"finder", "info", missing},
      {"finder", "view", missing},
  };
  // Each row names "missing" in a different place, first or second operand or inside a missing
  // folder (the export path), so the check covers every operand position a command has.
  for (const Words& row : rows) {
    SCOPED_TRACE(Joined(row));
    std::string out, err;
    EXPECT_EQ(Macctl(row, &out, &err), 1);
    EXPECT_EQ(out, "");
    // The error must contain the full path that was given, not just its last component.
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    // A reason in words, then the code.
    EXPECT_NE(err.find("(-"), std::string::npos) << err;
    // The code has to follow the words in parentheses, as in "... (-43)", and never be written
    // "error -43"; these two checks together fix that form.
    EXPECT_EQ(err.find("error -"), std::string::npos) << err;
  }
  // Quit returning 0 shows that the Finder still answered after every failed request.
  EXPECT_EQ(finder.Quit(), 0);
}

// Every command that waits for an answer takes --timeout; a Finder that is
// stopped never answers, and the message names it and the time, and says
// that the request may still be carried out (it was delivered).
TEST(MacctlCli, ATimeOutNamesTheProcessThatDidNotAnswer) {
  tw::test::PrivateEnvironment env;
  const std::string item = env.root() + "/item";
  tw::test::WriteFile(item, "x");
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  // The exact name the messages must use, built from the child's pid, so "Finder (pid 1234)" for
  // pid 1234.
  const std::string finderd = "Finder (pid " + std::to_string(finder.child().pid()) + ")";
  // A stopped process still has requests delivered to it but never replies, which produces a
  // time-out every time, not a missing process.
  finder.child().Signal(SIGSTOP);
  const struct {
    Words args;
    std::string message;  // the whole of standard error
  } rows[] = {
      {{"send", "--timeout", "0.2", "Finder", "core", "getd"},
       "macctl send: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"send", "sign:MACS", "core", "getd", "--timeout=0.2"},
       "macctl send: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"quit", "pid:" + std::to_string(finder.child().pid()), "--timeout", ".25"},
       "macctl quit: " + finderd + " did not answer within 0.25 seconds (-1712); it may still be carried out\n"},
      {{"finder", "selection", "--timeout", "0.2"},
       "macctl finder: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"finder", "updates", "--timeout=0.2"},
       "macctl finder: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"finder", "select", item, "--timeout", "0.2"},
       "macctl finder: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"finder", "get", "kind", item, "--timeout", "0.2"},
       "macctl finder: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"finder", "--timeout", "0.2", "windows"}, ""},  // the verb comes first
      {{"finder", "windows", "--timeout", "0.2"},
       "macctl finder: " + finderd + " did not answer within 0.2 seconds (-1712); it may still be carried out\n"},
      {{"finder", "view", item, "--timeout", "1"},
       "macctl finder: " + finderd + " did not answer within 1 second (-1712); it may still be carried out\n"},
  };
  // Rows cover --timeout given before the operands, after them, and as --timeout=VALUE, on send,
  // quit and several finder verbs.
  for (const auto& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    std::string out, err;
    const int status = Macctl(row.args, &out, &err);
    // An empty message marks the row where --timeout comes before the verb; it must be a usage
    // error (status 2), not a time-out, so its standard error is not compared.
    if (row.message.empty()) {
      EXPECT_EQ(status, 2);
      continue;
    }
    EXPECT_EQ(status, 1);
    // Standard error is compared in full: the command's prefix, the process, the time as it was
    // written (".25" prints as 0.25, and 1 gives "1 second" in the singular), the code, and the
    // note that the request may still be carried out.
    EXPECT_EQ(err, row.message);
    EXPECT_EQ(out, "");
  }
  // Resumes the Finder so that it can run normally after the test.
  finder.child().Signal(SIGCONT);
}

// Zero, negatives, words, an empty value, nan and inf are all rejected by quoting the value back;
// a value that parses but is too large gets its own message, and a --timeout with nothing after it
// says it needs a value.
TEST(MacctlCli, ABadTimeOutIsAUsageErrorThatNamesIt) {
  tw::test::PrivateEnvironment env;
  ExpectUsageErrors({
      {{"send", "--timeout", "0", "a", "b", "c"}, "not '0'"},
      {{"send", "--timeout=-1", "a", "b", "c"}, "not '-1'"},
      {{"send", "a", "b", "c", "--timeout", "-0.5"}, "not '-0.5'"},
      {{"quit", "--timeout", "soon", "a"}, "not 'soon'"},
      {{"quit", "--timeout", "", "a"}, "not ''"},
      {{"quit", "--timeout=1s", "a"}, "not '1s'"},
      {{"quit", "--timeout", "nan", "a"}, "not 'nan'"},
      {{"quit", "--timeout", "inf", "a"}, "not 'inf'"},
      {{"quit", "a", "--timeout"}, "--timeout needs a value"},
      {{"finder", "selection", "--timeout", "1e300"}, "the time-out '1e300' is too long"},
      {{"finder", "windows", "--timeout", "40000000"}, "the time-out '40000000' is too long"},
      {{"finder", "get", "font", "--timeout", "0.0"}, "not '0.0'"},
      {{"finder", "duplicate", "a", "b", "--timeout", "x"}, "not 'x'"},
  });
}

// GNU options in every command: --opt=value, options after operands, and
// "--" ending the options (a word after it that starts with "-" is an
// operand, here one that names nothing). Rows run in order.
TEST(MacctlCli, OptionsAreReadTheGnuWay) {
  // The rows share state and run in order: labels and defaults written by earlier rows are read
  // back by later ones, and the checks after the loop read what the last rows left.
  tw::test::PrivateEnvironment env;
  const std::string item = env.root() + "/item", folder = env.root() + "/folder";
  tw::test::WriteFile(item, "x");
  std::filesystem::create_directories(folder);
  RunningFinder finder;
  ASSERT_TRUE(finder.ok());
  const struct {
    Words args;
    int status;
    const char* out;      // the whole of standard output; nullptr: not checked
    std::string message;  // in standard error
  } rows[] = {
      {{"label", "--set=2", item}, 0, "", ""},
      {{"label", item, "--set", "3"}, 0, "", ""},
      {{"label", item, "-s", "4", "--long"}, 0, "", ""},
      {{"label", "--", item}, 0, nullptr, "" },
      {{"label", "--", "-missing"}, 1, "", "-missing: no such file or folder"},
      {{"label", item, "--set"}, 2, "", "--set needs a value"},
      {{"label", "--long=yes", item}, 2, "", "'--long' takes no value"},
      {{"ps", "--no-headers=1"}, 2, "", "'--no-headers' takes no value"},
      {{"ps", "--", "x"}, 2, "", "unexpected 'x'"},
      {{"front", "--", "-nosuch"}, 1, "", "no running process named or numbered '-nosuch'"},
      {{"defaults", "--any-user", "write", "com.example.gnu", "K", "v"}, 0, "", ""},
      {{"defaults", "read", "com.example.gnu", "K", "--any-user"}, 0, "v\n", ""},
      {{"defaults", "read", "com.example.gnu", "--", "K"}, 1, "", "does not exist"},
      {{"defaults", "write", "com.example.gnu", "K", "-strnig", "w"}, 2, "", "unknown type '-strnig'"},
      {{"defaults", "write", "com.example.gnu", "K", "-strnig"}, 2, "", "unknown type '-strnig'"},
      {{"defaults", "write", "com.example.gnu", "K", "-5"}, 0, "", ""},
      {{"defaults", "read", "com.example.gnu", "K"}, 0, "-5\n", ""},
      {{"defaults", "write", "com.example.gnu", "K", "--any-users", "w"}, 2, "", "unknown option '--any-users'"},
      {{"icon", "clear", item, "--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"icon", "clear", "--", "-missing"}, 1, "", "-missing"},
      {{"rez", "list", "--", "-missing"}, 1, "", "-missing"},
      {{"rez", "list", item, "-x"}, 2, "", "unknown option '-x'"},
      {{"osa", "run", "--", "-missing"}, 1, "", "-missing"},
      {{"osa", "handlers", item, "--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"notify", "post", "x", "--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"scrap", "x", "--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"quit", "--", "-nosuch"}, 1, "", "no process named '-nosuch'"},
      {{"send", "--", "-nosuch", "core", "getd"}, 1, "", "no process named '-nosuch'"},
      {{"send", "-nosuch", "core", "getd"}, 2, "", "unknown option '-n'"},
      {{"finder", "duplicate", item, folder, "--replace"}, 0, nullptr, ""},
      {{"finder", "duplicate", item, folder, "--replace=yes"}, 2, "", "'--replace' takes no value"},
      {{"finder", "view", folder, "-3", "--timeout=20"}, 0, "", ""},
      {{"finder", "view", "--", folder}, 0, "-3\n", ""},
      {{"finder", "select", item, "--timeout", "20"}, 0, "", ""},
      {{"finder", "selection", "--null"}, 0, nullptr, ""},
      {{"finder", "select", "--", "-missing"}, 1, "", "-missing"},
      {{"finder", "get", "kind", item, "--timeout=20"}, 0, nullptr, ""},
      {{"finder", "updates", "--clear=yes"}, 2, "", "'--clear' takes no value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    std::string out, err;
    // err goes into the failure message because a wrong status is easier to understand with the
    // error text beside it.
    EXPECT_EQ(Macctl(row.args, &out, &err), row.status) << err;
    // Rows whose output depends on the environment (a path list, a duplicate's name) pass nullptr
    // and only have their status and standard error checked.
    if (row.out != nullptr) {
      EXPECT_EQ(out, row.out);
    }
    // An empty message always matches, since find("") returns 0, so rows with "" check only the
    // status and the output.
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
  }
  // The "-s 4 --long" row set label 4 last; the "label -- item" row after it only read the label,
  // so 4 must still be there.
  std::string out, err;
  // The label set last, read after "--" above.
  ASSERT_EQ(Macctl({"label", item}, &out, &err), 0);
  // Expected form: the label, a tab, then the path, so label 4 on /x/item reads "4\t/x/item\n".
  EXPECT_EQ(out, "4\t" + item + "\n");
  // The selection is the item that the "finder select item --timeout 20" row chose, which shows
  // that an option after the operand did not take the operand's place.
  ASSERT_EQ(Macctl({"finder", "selection"}, &out, &err), 0);
  EXPECT_EQ(out, item + "\n");
  EXPECT_EQ(finder.Quit(), 0);
}

// The shell runs the macctl binary passed as $0 with standard output sent to /dev/full, where
// every write fails; help must then exit 1 and say so, not report success.
TEST(MacctlCli, AWriteErrorOnStandardOutputFails) {
  std::string err;
  // out is nullptr because standard output goes to /dev/full and has nothing to capture.
  EXPECT_EQ(tw::test::Run({"/bin/sh", "-c", "exec \"$0\" help >/dev/full", tw::test::BinPath("macctl")}, nullptr, &err), 1);
  EXPECT_NE(err.find("cannot write to standard output"), std::string::npos) << err;
}

TEST(MacctlCli, HelpIsAlignedOneCommandALine) {
  std::string out, err;
  ASSERT_EQ(Macctl({"help"}, &out, &err), 0);
  // The command list follows this heading; "commands:\n" is 10 bytes long, so the scan below
  // starts at commands + 10.
  const size_t commands = out.find("commands:\n");
  ASSERT_NE(commands, std::string::npos) << out;
  // Each short synopsis ends where the description begins, at one column.
  size_t column = 0;
  int lines = 0;
  for (size_t at = commands + 10; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    ++lines;
    // Each command line is indented by exactly two spaces: it starts with "  " and its third
    // character is not a space.
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    ASSERT_NE(line[2], ' ') << line;
    // The first double space after the indent ends the short synopsis; a synopsis may have single
    // spaces inside it, but never a double one.
    const size_t gap = line.find("  ", 2);
    ASSERT_NE(gap, std::string::npos) << line;
    const size_t description = line.find_first_not_of(' ', gap);
    // Only synopses padded to the column are checked: with the gap at 20 and the description at 36
    // the padding is 16 > 2, so 36 must equal the column; a synopsis that reaches the column and
    // is followed by only two spaces is not checked.
    if (description - gap > 2) {
      // The first padded line sets the column, and every later padded line must match it.
      if (column == 0) column = description;
      EXPECT_EQ(description, column) << line;
    }
  }
  // 19 non-empty lines, one for each command in the list; adding or removing a command changes
  // this count.
  EXPECT_EQ(lines, 19);
  // Column 36 is where every padded description begins.
  EXPECT_EQ(column, 36u);
}

}  // namespace
