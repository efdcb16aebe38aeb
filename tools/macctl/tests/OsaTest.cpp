// `macctl osa`: compile into a resource file, run from source, from a
// compiled file and from standard input, list handlers, report faults, and
// tell a finderd started by the test to give its selection.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/FinderdTestSupport.h"

namespace {

using finderd_test::RunningFinder;

int Macctl(std::vector<std::string> args, std::string* out, std::string* err) {
  args.insert(args.begin(), "macctl");
  return tw::test::Run(args, out, err);
}

// The HFS path the Finder gives an item: "Macintosh HD" and the names, colons between.
std::string HFS(const std::string& posix) {
  std::string hfs = "Macintosh HD";
  for (char c : posix) hfs.push_back(c == '/' ? ':' : c);
  return hfs;
}

class MacctlOsa : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return env_.root() + "/" + name; }
  tw::test::PrivateEnvironment env_;
};

TEST_F(MacctlOsa, CompileRunAndListHandlers) {
  tw::test::WriteFile(Path("s.ascr"),
                      "property n : 0\nset n to n + 1\non open(x)\n return x\nend open\nreturn {n, \"a\"}\n");
  std::string out, err;
  ASSERT_EQ(Macctl({"osa", "compile", Path("s.ascr"), Path("s.scpt")}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Macctl({"rez", "list", Path("s.scpt")}, &out, &err), 0) << err;
  EXPECT_EQ(out.substr(0, 9), "scpt\t128\t") << out;

  // From the compiled file and from the source: the same result.
  for (const char* file : {"s.scpt", "s.ascr"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(Macctl({"osa", "run", Path(file)}, &out, &err), 0) << err;
    EXPECT_EQ(out, "{1, \"a\"}\n");
    ASSERT_EQ(Macctl({"osa", "handlers", Path(file)}, &out, &err), 0) << err;
    EXPECT_EQ(out, "run\nopen\n");
  }
  // Compiling again replaces 'scpt' 128.
  tw::test::WriteFile(Path("t.ascr"), "return \"second\"");
  ASSERT_EQ(Macctl({"osa", "compile", Path("t.ascr"), Path("s.scpt")}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"osa", "run", Path("s.scpt")}, &out, &err), 0) << err;
  EXPECT_EQ(out, "\"second\"\n");

  // Standard input; a script without a result prints nothing.
  ASSERT_EQ(tw::test::Run({"/bin/sh", "-c", "printf 'return 6 * 7' | \"$0\" osa run -", tw::test::BinPath("macctl")},
                          &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "42\n");
  tw::test::WriteFile(Path("none.ascr"), "on f()\nend f\n");
  ASSERT_EQ(Macctl({"osa", "run", Path("none.ascr")}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
}

TEST_F(MacctlOsa, FaultsNameTheirPlaceAndNumber) {
  struct Row {
    const char* source;
    const char* expected;  // the end of the message
  } rows[] = {
      {"set x to 1\nreturn x +\n", ":2:11: expected a value but found the end of the line (error -2740)\n"},
      {"set x to 1\nerror \"stop\" number 77\n", ":2:1: stop (error 77)\n"},
      {"return 1 div 0", ":1:8: division by zero (error -2701)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    tw::test::WriteFile(Path("bad.ascr"), row.source);
    std::string out, err;
    EXPECT_EQ(Macctl({"osa", "run", Path("bad.ascr")}, &out, &err), 1);
    EXPECT_EQ(out, "");
    const std::string expected = "macctl osa: " + Path("bad.ascr") + row.expected;
    EXPECT_EQ(err.substr(0, expected.size()), expected);
  }
  std::string out, err;
  EXPECT_EQ(Macctl({"osa", "run"}, &out, &err), 2);
  EXPECT_EQ(Macctl({"osa", "run", Path("missing")}, &out, &err), 1);
  tw::test::WriteFile(Path("bad.ascr"), "return (");
  EXPECT_EQ(Macctl({"osa", "compile", Path("bad.ascr"), Path("bad.scpt")}, &out, &err), 1);
  EXPECT_FALSE(std::filesystem::exists(Path("bad.scpt")));
}

// A chain of 200,000 terms is refused by every verb that compiles it, as
// deep parentheses are, and crashes none of them.
TEST_F(MacctlOsa, ALongChainIsNestedTooDeeply) {
  std::string chain = "return 1";
  for (int i = 1; i < 200000; ++i) chain += " + 1";
  tw::test::WriteFile(Path("chain.ascr"), chain);
  const std::string expected = "macctl osa: " + Path("chain.ascr") + ":1:";
  for (const char* verb : {"run", "handlers", "compile"}) {
    SCOPED_TRACE(verb);
    std::vector<std::string> args = {"osa", verb, Path("chain.ascr")};
    if (std::string(verb) == "compile") args.push_back(Path("chain.scpt"));
    std::string out, err;
    EXPECT_EQ(Macctl(args, &out, &err), 1);
    EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
    EXPECT_NE(err.find(": nested too deeply (error -2740)\n"), std::string::npos) << err;
  }
}

// A script is read with a bound like any other file: a device, a folder or
// a file past the largest storage form is refused with a clear message.
TEST_F(MacctlOsa, ScriptFilesAreReadWithABound) {
  std::filesystem::create_directories(Path("folder"));
  tw::test::WriteFile(Path("huge.ascr"), "");
  std::filesystem::resize_file(Path("huge.ascr"), (32u << 20) + 1);
  struct Row {
    std::string file;
    std::string expected;  // the end of standard error
  } rows[] = {
      {"/dev/zero", "/dev/zero: not a plain file\n"},
      {Path("folder"), "cannot read " + Path("folder") + ": it is a folder, not a file (-1302)\n"},
      {Path("huge.ascr"), Path("huge.ascr") + ": too large for a script (more than 32 MiB)\n"},
      {Path("missing"), "cannot read " + Path("missing") + ": no such file or folder (-43)\n"},
  };
  for (const Row& row : rows) {
    for (const char* verb : {"run", "handlers"}) {
      SCOPED_TRACE(row.file + " " + verb);
      std::string out, err;
      EXPECT_EQ(Macctl({"osa", verb, row.file}, &out, &err), 1);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "macctl osa: " + row.expected);
    }
    SCOPED_TRACE(row.file + " compile");
    std::string out, err;
    EXPECT_EQ(Macctl({"osa", "compile", row.file, Path("out.scpt")}, &out, &err), 1);
    EXPECT_EQ(err, "macctl osa: " + row.expected);
  }
  // Standard input too.
  std::string out, err;
  const std::string pipe = "head -c 40000000 /dev/zero | \"$0\" osa run -";
  EXPECT_EQ(tw::test::Run({"/bin/sh", "-c", pipe, tw::test::BinPath("macctl")}, &out, &err), 1);
  EXPECT_EQ(err, "macctl osa: standard input: too large for a script (more than 32 MiB)\n");
}

TEST_F(MacctlOsa, TellTheFinderToGetItsSelection) {
  const std::string work = Path("work");
  std::filesystem::create_directories(work + "/c");
  tw::test::WriteFile(work + "/a", "a");
  RunningFinder finder;
  ASSERT_TRUE(finder.ok()) << finder.child().Stderr();
  std::string out, err;
  ASSERT_EQ(Macctl({"finder", "select", work + "/a", work + "/c"}, &out, &err), 0) << err;

  tw::test::WriteFile(Path("sel.ascr"), "tell application \"Finder\"\n return get selection\nend tell\n");
  ASSERT_EQ(Macctl({"osa", "compile", Path("sel.ascr"), Path("sel.scpt")}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"osa", "run", Path("sel.scpt")}, &out, &err), 0) << err;
  EXPECT_EQ(out, "{file \"" + HFS(work + "/a") + "\", folder \"" + HFS(work + "/c") + ":\"}\n");

  // A property the Finder does not have: its error number comes back, with
  // what was asked and the error in words.
  tw::test::WriteFile(Path("bad.ascr"),
                      "tell application \"Finder\"\n get property \"zzzz\" of file \"" + work + "/a\"\nend tell\n");
  EXPECT_EQ(Macctl({"osa", "run", Path("bad.ascr")}, &out, &err), 1);
  EXPECT_EQ(err, "macctl osa: " + Path("bad.ascr") + ":2:2: Finder got an error: cannot get property \"zzzz\" of " +
                     "file \"" + HFS(work + "/a") + "\": no such object (error -1728)\n");
  EXPECT_EQ(finder.Quit(), 0);
}

}  // namespace
