// SetLabelTest.cpp — twhelper's command line and set-label mode, end to end:
// build/bin/twhelper against a real finderd, the label in each item's
// extended attribute, the Finder's log of update requests, and the
// notification as another process sees it.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>

#include "agent/tests/AgentTestSupport.h"

namespace agent_test {
namespace {

// What a command line prints on standard output.
enum class Out { kNothing, kUsage, kHelp, kVersion };

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  Out out;
  int label;  // the label the selected items get; -1: left alone
  CommandLineCase(const char* n, std::vector<std::string> a, int st, bool u, int l)
      : name(n), args(std::move(a)), status(st), out(u ? Out::kUsage : Out::kNothing), label(l) {}
  CommandLineCase(const char* n, std::vector<std::string> a, int st, Out o, int l)
      : name(n), args(std::move(a)), status(st), out(o), label(l) {}
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ArgumentGivesStatusMessageAndLabel) {
  const CommandLineCase& c = GetParam();
  World world;
  ASSERT_TRUE(world.bus());
  ASSERT_TRUE(world.finder() != nullptr && world.finder()->running());
  // Every item starts with label 5, which no case writes.
  std::vector<std::string> items = {world.Item("one", 5), world.Item("two", 5)};
  ASSERT_TRUE(world.Select(items));

  std::string out, err;
  EXPECT_EQ(Twhelper(c.args, &out, &err), c.status);
  switch (c.out) {
    case Out::kNothing: EXPECT_EQ(out, ""); break;
    case Out::kUsage: EXPECT_EQ(out, kUsage); break;
    case Out::kHelp:
      EXPECT_EQ(out.rfind("Usage: twhelper N\n       twhelper -s\n", 0), 0u) << out;
      EXPECT_NE(out.find("--version"), std::string::npos) << out;
      break;
    case Out::kVersion: EXPECT_EQ(out, "twhelper (tintwell) 1.0.0\n"); break;
  }
  EXPECT_EQ(err, "");
  for (const std::string& item : items) EXPECT_EQ(Label(item), c.label < 0 ? 5 : c.label) << item;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(CommandLineCase{"none", {}, 1, true, -1},
                      CommandLineCase{"two", {"3", "4"}, 1, true, -1},
                      CommandLineCase{"eight", {"8"}, 1, true, -1},
                      CommandLineCase{"minus_one", {"-1"}, 1, true, -1},
                      // No digit after the white space and sign: never the label 0.
                      CommandLineCase{"abc", {"abc"}, 1, true, -1},
                      CommandLineCase{"foo", {"foo"}, 1, true, -1},
                      CommandLineCase{"upper_s", {"-S"}, 1, true, -1},
                      CommandLineCase{"empty", {""}, 1, true, -1},
                      CommandLineCase{"blank", {" "}, 1, true, -1},
                      CommandLineCase{"plus", {"+"}, 1, true, -1},
                      CommandLineCase{"minus_x", {"-x1"}, 1, true, -1},
                      // Help and version as GNU programs answer them.
                      CommandLineCase{"help", {"--help"}, 0, Out::kHelp, -1},
                      CommandLineCase{"version", {"--version"}, 0, Out::kVersion, -1},
                      CommandLineCase{"help_and_more", {"--help", "2"}, 1, true, -1},
                      CommandLineCase{"zero", {"0"}, 0, false, 0},
                      CommandLineCase{"minus_zero", {"-0"}, 0, false, 0},
                      CommandLineCase{"seven_x", {"7x"}, 0, false, 7},
                      CommandLineCase{"plus_two", {"+2"}, 0, false, 2},
                      CommandLineCase{"blank_three", {" 3"}, 0, false, 3},
                      CommandLineCase{"tab_newline_plus_four_x", {"\t\n+4x"}, 0, false, 4},
                      // Numbers past 32 bits that an int would wrap to 3, 0 and 5.
                      CommandLineCase{"two_to_32_plus_3", {"4294967299"}, 1, true, -1},
                      CommandLineCase{"two_to_32", {"4294967296"}, 1, true, -1},
                      CommandLineCase{"minus_two_to_32_plus_5", {"-4294967291"}, 1, true, -1},
                      // Numbers past 64 bits, with sign, blanks and trailing text.
                      CommandLineCase{"past_64_bits", {"36893488147419103235"}, 1, true, -1},
                      CommandLineCase{"minus_past_64_bits", {"-36893488147419103232"}, 1, true, -1},
                      CommandLineCase{"blank_plus_past_64_bits_x", {" +18446744073709551619x"}, 1, true, -1},
                      // Many digits that still make a label.
                      CommandLineCase{"long_zeros_six", {"000000000000000000000000006"}, 0, false, 6}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(SetLabelTest, LabelsEverySelectedItemKeepsOtherBitsUpdatesAndNotifiesOnce) {
  World world;
  ASSERT_TRUE(world.bus());
  std::vector<std::string> items = {world.Item("a.txt", 1), world.Item("b.txt", 0),
                                    world.Item("Folder", 3, true)};
  std::vector<std::string> before;
  for (const std::string& item : items) before.push_back(FinderInfo(item));
  ASSERT_TRUE(world.Select(items));
  Listener listener;
  ASSERT_TRUE(listener.Ready());

  std::string out, err;
  EXPECT_EQ(Twhelper({"6"}, &out, &err), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  for (size_t i = 0; i < items.size(); ++i) {
    std::string expected = before[i];
    // Only bits 1 to 3 of finderFlags (byte 9) change.
    expected[9] = static_cast<char>((static_cast<UInt8>(expected[9]) & ~0x0E) | (6 << 1));
    EXPECT_EQ(FinderInfo(items[i]), expected) << items[i];
    EXPECT_EQ(Label(items[i]), 6);
  }

  // One update request per item, the last selected item first.
  // The requests were sent without waiting: the Finder may still be reading them.
  std::vector<std::string> updates;
  tw::test::WaitFor([&] { return (updates = world.Updates()).size() >= 3; });
  EXPECT_EQ(updates, (std::vector<std::string>{items[2], items[1], items[0]}));

  ASSERT_TRUE(listener.WaitFor("set-label"));
  ASSERT_TRUE(listener.Mark("after-twhelper"));
  EXPECT_EQ(listener.Count("set-label"), 1);
}

TEST(SetLabelTest, ItemDeletedAfterSelectionIsSkipped) {
  World world;
  ASSERT_TRUE(world.bus());
  std::vector<std::string> items = {world.Item("keep1", 0), world.Item("gone", 0),
                                    world.Item("keep2", 0)};
  ASSERT_TRUE(world.Select(items));
  ASSERT_EQ(::unlink(items[1].c_str()), 0);
  Listener listener;
  ASSERT_TRUE(listener.Ready());

  std::string out, err;
  EXPECT_EQ(Twhelper({"4"}, &out, &err), 0);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(Label(items[0]), 4);
  EXPECT_EQ(Label(items[2]), 4);
  EXPECT_FALSE(std::filesystem::exists(items[1]));
  std::vector<std::string> updates;
  tw::test::WaitFor([&] { return (updates = world.Updates()).size() >= 2; });
  EXPECT_EQ(updates, (std::vector<std::string>{items[2], items[0]}));
  ASSERT_TRUE(listener.WaitFor("set-label"));
  ASSERT_TRUE(listener.Mark("after-twhelper"));
  EXPECT_EQ(listener.Count("set-label"), 1);
}

// Names of 254 and 255 bytes can have no "._NAME" beside them (two bytes
// more than a name may hold): their label lives in the attribute like any
// other, whether they had one or not.
TEST(SetLabelTest, NamesTooLongForAnAppleDoubleFileAreLabelled) {
  World world;
  ASSERT_TRUE(world.bus());
  const struct {
    size_t length;
    int label;  // before
  } rows[] = {{253, 1}, {254, 0}, {254, 3}, {255, 0}, {255, 2}};
  std::vector<std::string> items;
  for (const auto& row : rows) {
    const std::string name = std::to_string(row.label) + std::string(row.length - 1, 'x');
    items.push_back(world.Item(name, row.label));
    if (row.label == 0) {
      ASSERT_EQ(::removexattr(items.back().c_str(), kFinderInfoAttr), 0);
    }
  }
  ASSERT_TRUE(world.Select(items));
  std::string out, err;
  EXPECT_EQ(Twhelper({"5"}, &out, &err), 0);
  EXPECT_EQ(out + err, "");
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(std::to_string(rows[i].length) + " bytes, label " + std::to_string(rows[i].label));
    EXPECT_EQ(Label(items[i]), 5);
  }
}

// Nothing to label: status 0, nothing printed, no notification.
TEST(SetLabelTest, NothingSelectedOrNoFinderLabelsNothingAndStaysQuiet) {
  World world;
  ASSERT_TRUE(world.bus());
  std::string bystander = world.Item("bystander", 2);
  ASSERT_TRUE(world.Select({}));
  Listener listener;
  ASSERT_TRUE(listener.Ready());

  std::string out, err;
  EXPECT_EQ(Twhelper({"5"}, &out, &err), 0);
  EXPECT_EQ(out + err, "");
  EXPECT_TRUE(world.Updates().empty());

  // Now without a Finder at all.
  ASSERT_TRUE(world.Select({bystander}));
  ASSERT_EQ(world.QuitFinder(), 0);
  EXPECT_EQ(Twhelper({"5"}, &out, &err), 0);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(Label(bystander), 2);

  ASSERT_TRUE(listener.Mark("after-twhelper"));
  EXPECT_EQ(listener.Count("set-label"), 0);
}

// Without a session bus the label is still written and nothing is printed.
TEST(SetLabelTest, WithoutSessionBusLabelsQuietly) {
  World world;
  ASSERT_TRUE(world.bus());
  std::string item = world.Item("item", 0);
  ASSERT_TRUE(world.Select({item}));
  std::string out, err;
  EXPECT_EQ(tw::test::Run({tw::test::BinPath("twhelper"), "1"}, &out, &err, 60.0,
                          {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + world.env().root() + "/none"}}),
            0);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(Label(item), 1);
}

}  // namespace
}  // namespace agent_test

namespace agent_test {
namespace {

// ["Work", "Green\n2", "Home"] as a binary property list, made by hand
// (Python's plistlib) as macOS stores an item's tags.
const std::string kThreeTags(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xa3\x01\x02\x03\x54\x57\x6f\x72\x6b\x57\x47\x72\x65\x65\x6e\x0a\x32\x54\x48\x6f"
    "\x6d\x65\x08\x0c\x11\x19\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1e",
    66);
const char* kMacTags = "user.com.apple.metadata:_kMDItemUserTags";
const char* kXdgTags = "user.xdg.tags";

std::string Xattr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return "absent";
  value.resize(static_cast<size_t>(n));
  return value;
}

// What macctl label -v shows after the label's forms ("" for no tags).
std::string TagColumns(const std::string& path) {
  std::string out;
  EXPECT_EQ(Macctl({"label", "-v", path}, &out), 0);
  const std::string prefix = "\t" + path + "\tfinderinfo";
  const size_t at = out.find(prefix);
  return at == std::string::npos ? "<" + out + ">" : out.substr(at + prefix.size());
}

TEST(SetLabelTest, TagsFollowTheLabelAndAreMadeOnlyWhenSwitchedOn) {
  for (bool switches : {true, false}) {
    SCOPED_TRACE(switches ? "switches on" : "switches off");
    World world;
    ASSERT_TRUE(world.bus());
    const std::string tagged = world.Item("tagged.txt", 0), plain = world.Item("plain.txt", 0);
    ASSERT_EQ(::setxattr(tagged.c_str(), kMacTags, kThreeTags.data(), kThreeTags.size(), 0), 0);
    ASSERT_EQ(::setxattr(tagged.c_str(), kXdgTags, "Work,Green", 10, 0), 0);
    if (switches) {
      ASSERT_EQ(Macctl({"defaults", "write", "org.macplatform.files", "LabelTagsMacOS", "-bool", "true"}), 0);
      ASSERT_EQ(Macctl({"defaults", "write", "--any-user", "org.macplatform.files", "LabelTagsXdg", "-bool", "true"}),
                0);
    }
    ASSERT_TRUE(world.Select({tagged, plain}));

    std::string out, err;
    ASSERT_EQ(Twhelper({"6"}, &out, &err), 0) << err;
    EXPECT_EQ(Label(tagged), 6);
    EXPECT_EQ(Label(plain), 6);
    EXPECT_EQ(TagColumns(tagged), "\tmacos=Work,Home,Red/6\txdg=Work,Red\n");
    EXPECT_EQ(TagColumns(plain), switches ? "\tmacos=Red/6\txdg=Red\n" : "\n");

    ASSERT_EQ(Twhelper({"0"}, &out, &err), 0) << err;
    EXPECT_EQ(Label(tagged), 0);
    EXPECT_EQ(TagColumns(tagged), "\tmacos=Work,Home\txdg=Work\n");
    EXPECT_EQ(Xattr(plain, kMacTags), "absent");
    EXPECT_EQ(Xattr(plain, kXdgTags), "absent");
  }
}

// Every program names tags as the label table does: twhelper and `macctl
// label --set` write one set of names, and each change removes the old
// label's tag under the table's name and the system's.
TEST(SetLabelTest, EveryWriterNamesTagsAsTheLabelTableDoes) {
  World world;
  ASSERT_TRUE(world.bus());
  const std::string prefs = world.env().config() + "/macplatform/Preferences";
  std::filesystem::create_directories(prefs);
  tw::test::WriteFile(prefs + "/com.tolvane.tintwell.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>LabelNames</key><array><string>Ingen</string><string>Gr\xC3\xA5</string>"
                      "<string>Gr\xC3\xB6n</string><string>Lila</string><string>Bl\xC3\xA5</string>"
                      "<string>Gul</string><string>R\xC3\xB6" "d</string><string>Orange</string></array>"
                      "</dict></plist>\n");
  const std::string both = world.Item("both.txt", 0), xdg = world.Item("xdg.txt", 0);
  ASSERT_EQ(::setxattr(both.c_str(), kMacTags, kThreeTags.data(), kThreeTags.size(), 0), 0);
  ASSERT_EQ(::setxattr(both.c_str(), kXdgTags, "Work,Green", 10, 0), 0);
  // "Green" as another program names label 2.
  ASSERT_EQ(::setxattr(xdg.c_str(), kXdgTags, "Green,Work", 10, 0), 0);
  ASSERT_TRUE(world.Select({both, xdg}));

  const struct {
    const char* writer;
    const char* label;
    const char* both;
    const char* xdg;
  } steps[] = {
      {"twhelper", "2", "\tmacos=Work,Home,Gr\xC3\xB6n/2\txdg=Work,Gr\xC3\xB6n\n", "\txdg=Work,Gr\xC3\xB6n\n"},
      {"macctl", "4", "\tmacos=Work,Home,Bl\xC3\xA5/4\txdg=Work,Bl\xC3\xA5\n", "\txdg=Work,Bl\xC3\xA5\n"},
      {"twhelper", "0", "\tmacos=Work,Home\txdg=Work\n", "\txdg=Work\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.writer) + " " + step.label);
    std::string out, err;
    if (std::string(step.writer) == "twhelper")
      ASSERT_EQ(Twhelper({step.label}, &out, &err), 0) << err;
    else
      ASSERT_EQ(Macctl({"label", "--set", step.label, both, xdg}), 0);
    EXPECT_EQ(TagColumns(both), step.both);
    EXPECT_EQ(TagColumns(xdg), step.xdg);
  }
}

}  // namespace
}  // namespace agent_test
