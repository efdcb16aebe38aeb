// macctl defaults: writes land in the right file, reads and exports show
// them, and errors end with status 1 and a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/preferences/CFPreferences.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using tw::test::PrivateEnvironment;
using tw::test::Run;

// Puts the binary and the "defaults" verb in front of the arguments and returns what Run returns,
// which the tests compare with exit statuses 0, 1 and 2. Both output pointers may be left null
// when a test does not look at that stream.
int Defaults(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), {tw::test::BinPath("macctl"), "defaults"});
  return Run(args, out, err);
}

// Each row writes one key with the type option shown, or none, and reads it back. A string with a
// space is printed quoted and one without is printed bare, "-bool YES" reads as 1, and an array is
// printed in parentheses with only "b c" quoted.
TEST(Defaults, WriteThenReadEachType) {
  PrivateEnvironment env;
  struct Row {
    std::vector<std::string> write;
    std::string shown;
  } rows[] = {
      {{"Name", "hello world"}, "\"hello world\"\n"},
      {{"Plain", "-string", "abc"}, "abc\n"},
      {{"Count", "-int", "-42"}, "-42\n"},
      {{"Ratio", "-float", "0.5"}, "0.5\n"},
      {{"Flag", "-bool", "YES"}, "1\n"},
      {{"List", "-array", "a", "b c"}, "(\n    a,\n    \"b c\"\n)\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"write", "com.example.cli"};
    args.insert(args.end(), row.write.begin(), row.write.end());
    // The key doubles as the failure message, so a failing row names itself.
    ASSERT_EQ(Defaults(args), 0) << row.write[0];
    std::string out;
    ASSERT_EQ(Defaults({"read", "com.example.cli", row.write[0]}, &out), 0);
    EXPECT_EQ(out, row.shown) << row.write[0];
  }
  std::string out;
  // Reading the whole domain prints it as a dictionary, one "key = value;" line per entry,
  // indented four spaces.
  ASSERT_EQ(Defaults({"read", "com.example.cli"}, &out), 0);
  EXPECT_NE(out.find("    Count = -42;\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(env.config() + "/macplatform/Preferences/com.example.cli.plist"));
}

TEST(Defaults, ExportPrintsAnXMLPropertyList) {
  PrivateEnvironment env;
  // Export to "-" prints the XML to standard output; the integer must come out as <integer>, not
  // as a string or a real.
  ASSERT_EQ(Defaults({"write", "com.example.export", "Version", "-int", "16809984"}), 0);
  std::string out;
  ASSERT_EQ(Defaults({"export", "com.example.export", "-"}, &out), 0);
  EXPECT_NE(out.find("<key>Version</key>"), std::string::npos) << out;
  EXPECT_NE(out.find("<integer>16809984</integer>"), std::string::npos) << out;
  // What is exported parses back.
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()),
                                static_cast<CFIndex>(out.size()));
  // A non-null result from the property-list parser shows that the exported text is a well-formed
  // XML property list.
  CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, 0, nullptr);
  EXPECT_NE(plist, nullptr);
  if (plist != nullptr) CFRelease(plist);
  CFRelease(data);
  // To a file as well.
  ASSERT_EQ(Defaults({"export", "com.example.export", env.root() + "/out.plist"}), 0);
  // Export to a path writes the same bytes that export to "-" printed.
  EXPECT_EQ(tw::test::ReadFile(env.root() + "/out.plist"), out);
}

// "--any-user" writes under env.system()/Preferences and "--current-host" writes into a ByHost
// folder. Neither is the plain per-user file, so the unscoped read of K fails with 1 while each
// scoped read finds its own value.
TEST(Defaults, ScopesChooseTheFile) {
  PrivateEnvironment env;
  ASSERT_EQ(Defaults({"write", "--any-user", "com.example.scope", "K", "v"}), 0);
  EXPECT_TRUE(fs::exists(env.system() + "/Preferences/com.example.scope.plist"));
  ASSERT_EQ(Defaults({"write", "--current-host", "com.example.scope", "K", "w"}), 0);
  EXPECT_TRUE(fs::exists(env.config() + "/macplatform/Preferences/ByHost"));
  std::string out;
  EXPECT_EQ(Defaults({"read", "com.example.scope", "K"}, &out), 1);
  ASSERT_EQ(Defaults({"read", "--any-user", "com.example.scope", "K"}, &out), 0);
  EXPECT_EQ(out, "v\n");
  ASSERT_EQ(Defaults({"read", "--current-host", "com.example.scope", "K"}, &out), 0);
  EXPECT_EQ(out, "w\n");
  // The scope options go anywhere before "--".
  ASSERT_EQ(Defaults({"write", "com.example.scope", "K", "x", "--any-user"}), 0);
  ASSERT_EQ(Defaults({"read", "com.example.scope", "--any-user", "K"}, &out), 0);
  EXPECT_EQ(out, "x\n");
  // "--" ends the options, so the "--any-user" after it is the value itself; the scope before "--"
  // still applies.
  ASSERT_EQ(Defaults({"write", "--any-user", "--", "com.example.scope", "K", "--any-user"}), 0);
  ASSERT_EQ(Defaults({"read", "com.example.scope", "K", "--any-user"}, &out), 0);
  EXPECT_EQ(out, "--any-user\n");
}

TEST(Defaults, DeleteKeyAndDomain) {
  PrivateEnvironment env;
  ASSERT_EQ(Defaults({"write", "com.example.del", "A", "1"}), 0);
  ASSERT_EQ(Defaults({"write", "com.example.del", "B", "2"}), 0);
  // Deleting A leaves B readable.
  ASSERT_EQ(Defaults({"delete", "com.example.del", "A"}), 0);
  std::string out;
  EXPECT_EQ(Defaults({"read", "com.example.del", "A"}), 1);
  ASSERT_EQ(Defaults({"read", "com.example.del", "B"}, &out), 0);
  ASSERT_EQ(Defaults({"delete", "com.example.del"}), 0);
  EXPECT_EQ(Defaults({"read", "com.example.del"}), 1);
  // Once the domain is deleted, a second delete has nothing to remove and fails with 1.
  EXPECT_EQ(Defaults({"delete", "com.example.del"}), 1);
}

// Status 2 marks usage errors: missing or unknown verbs, options, types and values. Status 1 marks
// bad values, missing keys and domain names holding a path separator. Every message starts with
// "macctl defaults:" and is matched as a substring.
TEST(Defaults, ErrorsExitOneWithAMessage) {
  PrivateEnvironment env;
  struct Case {
    std::vector<std::string> args;
    int status;  // 2: a usage error
    const char* message;
  } cases[] = {
      {{}, 2, "no verb given"},
      {{"frobnicate", "com.example.x"}, 2, "unknown verb 'frobnicate'"},
      {{"read"}, 2, "no domain given"},
      {{"read", "--bogus", "com.example.x"}, 2, "unknown option '--bogus'"},
      {{"read", "com.example.missing", "Nope"}, 1, "(com.example.missing, Nope) does not exist"},
      {{"write", "com.example.x", "K"}, 2, "write takes DOMAIN KEY"},
      {{"write", "com.example.x", "K", "-int", "12abc"}, 1, "not an integer: 12abc"},
      {{"write", "com.example.x", "K", "-bool", "perhaps"}, 1, "not a Boolean: perhaps"},
      {{"write", "../escape", "K", "v"}, 1, "../escape"},
      {{"read", "a/b"}, 1, "a/b"},
      {{"export", "com.example.x"}, 2, "export takes DOMAIN PATH"},
      {{"write", "com.example.x", "K", "-strnig", "v"}, 2, "unknown type '-strnig'"},
      {{"write", "com.example.x", "K", "-string"}, 2, "-string needs a value"},
      {{"write", "com.example.x", "K", "-int"}, 2, "-int needs a value"},
      {{"read", "com.example.x", "--bogus"}, 2, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string err;
    EXPECT_EQ(Defaults(c.args, nullptr, &err), c.status);
    EXPECT_NE(err.find("macctl defaults:"), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // Nothing escaped the preferences folder.
  EXPECT_FALSE(fs::exists(env.config() + "/macplatform/escape.plist"));
}

}  // namespace

// A damaged domain file is set aside; each verb that finds it so says where
// it went instead of calling the domain missing.
TEST(Defaults, ADamagedFileIsReportedWithWhereItWent) {
  PrivateEnvironment env;
  const std::string file = env.config() + "/macplatform/Preferences/com.example.bad.plist";
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>A</key><str";
  // Every verb's standard error starts with this prefix; the suffix after ".corrupt-" varies and
  // is read from the message.
  const std::string said = "macctl defaults: com.example.bad: the file was damaged and was set aside as " + file +
                           ".corrupt-";
  // Read and delete fail with 1 because the damage leaves nothing to find. Write and export go on
  // from an empty domain and succeed.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* ending;  // of standard error
  } rows[] = {
      {{"read", "com.example.bad"}, 1, " (the domain reads as empty now)\n"},
      {{"read", "com.example.bad", "A"}, 1, " (it holds no A now)\n"},
      {{"delete", "com.example.bad", "A"}, 1, " (it holds no A now)\n"},
      {{"delete", "com.example.bad"}, 1, " (the domain reads as empty now)\n"},
      {{"write", "com.example.bad", "B", "b"}, 0, " (written anew)\n"},
      {{"export", "com.example.bad", "-"}, 0, " (exported as empty)\n"},
  };
  // Each row lays down the garbage again, because the previous verb moved it aside and write even
  // put a fresh file in its place.
  for (const auto& row : rows) {
    // Read and delete each appear twice, so the argument count tells the rows apart: "read 2" is
    // the whole domain, "read 3" is one key.
    SCOPED_TRACE(row.args[0] + " " + std::to_string(row.args.size()));
    fs::create_directories(fs::path(file).parent_path());
    tw::test::WriteFile(file, garbage);
    std::string out, err;
    EXPECT_EQ(Defaults(row.args, &out, &err), row.status);
    ASSERT_EQ(err.rfind(said, 0), 0u) << err;
    const std::string ending = row.ending;
    // This ensures there is a suffix between the prefix and the ending, which also keeps the
    // substr below in range.
    ASSERT_GT(err.size(), said.size() + ending.size());
    EXPECT_EQ(err.substr(err.size() - ending.size()), ending);
    // The path named holds the damaged bytes.
    const size_t at = err.find(file + ".corrupt-");
    // The set-aside path runs from the file path up to the ending. For "...as F.corrupt-X (written
    // anew)\n" it is "F.corrupt-X".
    const std::string aside = err.substr(at, err.size() - ending.size() - at);
    EXPECT_EQ(tw::test::ReadFile(aside), garbage) << aside;
  }
  // A domain that was never written is still just missing.
  std::string err;
  EXPECT_EQ(Defaults({"read", "com.example.none"}, nullptr, &err), 1);
  // A domain that has no file gets the exact plain message, with no set-aside wording.
  EXPECT_EQ(err, "macctl defaults: domain com.example.none does not exist\n");
}
