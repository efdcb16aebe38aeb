// GVfsMetadataTest.cpp — every label writer keeps the GVfs metadata that
// file managers show in step, read back by an independent reader: `gio info`
// against gvfsd-metadata on the test's own session bus. twhelper writes
// through the label database, `macctl label --set` through the File
// Manager, and finderd through the same place whenever it writes Finder
// information (here: a custom icon on an item whose label arrived as bare
// bytes). A highlight or emblem set by hand with `gio set` is kept; the
// switch off writes nothing; without a session bus (or without GVfs on it)
// a label write works as before and does not hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/tests/AgentTestSupport.h"

namespace agent_test {
namespace {

// The item's metadata keys as `gio info` shows them, sorted, one a line,
// without the "metadata::" prefix; "?" when gio fails.
std::string GioMetadata(const std::string& path) {
  std::string out;
  if (tw::test::Run({"/usr/bin/gio", "info", "-a", "metadata::*", path}, &out) != 0) return "?";
  std::vector<std::string> keys;
  for (const std::string& line : Lines(out))
    if (line.rfind("  metadata::", 0) == 0) keys.push_back(line.substr(12));
  std::sort(keys.begin(), keys.end());
  std::string text;
  for (const std::string& key : keys) text += key + "\n";
  return text;
}

// Waits (generously) until gio shows `expected`; what it showed last.
std::string WaitForMetadata(const std::string& path, const std::string& expected) {
  std::string seen;
  tw::test::WaitFor([&] { return (seen = GioMetadata(path)) == expected; });
  return seen;
}

int GioSet(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/gio", "set"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw::test::Run(argv);
}

constexpr const char* kRed =
    "emblems: [tintwell-label-6]\n"
    "macplatform-label: [background=#fc6559, foreground=#000000, emblem=tintwell-label-6]\n"
    "thunar-highlight-color-background: #fc6559\n"
    "thunar-highlight-color-foreground: #000000\n";
constexpr const char* kBlue =
    "emblems: [tintwell-label-4]\n"
    "macplatform-label: [background=#62a5f9, foreground=#000000, emblem=tintwell-label-4]\n"
    "thunar-highlight-color-background: #62a5f9\n"
    "thunar-highlight-color-foreground: #000000\n";
constexpr const char* kGreen =
    "emblems: [tintwell-label-2]\n"
    "macplatform-label: [background=#b3d955, foreground=#000000, emblem=tintwell-label-2]\n"
    "thunar-highlight-color-background: #b3d955\n"
    "thunar-highlight-color-foreground: #000000\n";

// A World whose session bus can start GVfs, and its Finder.
class GVfsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/gio", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-metadata"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
    world_.env().StopSessionBus();
    ASSERT_TRUE(world_.env().StartSessionBusWithGVfs());
    ASSERT_TRUE(world_.StartFinder());
  }
  World world_{false};
};

TEST_F(GVfsWorld, EveryWriterKeepsHighlightAndEmblemInStep) {
  const std::string item = world_.Item("a.txt", 0);
  ASSERT_TRUE(world_.Select({item}));
  std::string out, err;

  ASSERT_EQ(Twhelper({"6"}, &out, &err), 0) << err;
  EXPECT_EQ(WaitForMetadata(item, kRed), kRed);

  ASSERT_EQ(Macctl({"label", "--set", "4", item}), 0);
  EXPECT_EQ(WaitForMetadata(item, kBlue), kBlue);

  // A label that arrived as bare bytes (as over Samba) is caught up with by
  // finderd's next write of the item's Finder information.
  // Green (label 2 in bits 1 to 3 of byte 9), no custom-icon flag yet.
  SetFinderInfo(item, std::string(9, '\0') + '\x04' + std::string(22, '\0'));
  const std::string icon = std::string("icns\0\0\1\x10ICN#\0\0\1\x08", 16) + std::string(256, '\x5A');
  tw::test::WriteFile(world_.env().root() + "/mine.icns", icon);
  ASSERT_EQ(Macctl({"finder", "set", "icon", item, world_.env().root() + "/mine.icns"}, &out, &err), 0) << err;
  EXPECT_EQ(WaitForMetadata(item, kGreen), kGreen);

  ASSERT_EQ(Twhelper({"0"}, &out, &err), 0) << err;
  EXPECT_EQ(WaitForMetadata(item, ""), "");
}

TEST_F(GVfsWorld, WhatTheUserSetByHandIsKept) {
  const std::string hand = world_.Item("hand.txt", 0), mixed = world_.Item("mixed.txt", 0);
  // A highlight and an emblem set by hand before any label.
  ASSERT_EQ(GioSet({hand, "metadata::thunar-highlight-color-background", "#123456"}), 0);
  ASSERT_EQ(GioSet({"-t", "stringv", hand, "metadata::emblems", "emblem-important"}), 0);
  ASSERT_TRUE(world_.Select({hand, mixed}));
  std::string out, err;
  ASSERT_EQ(Twhelper({"6"}, &out, &err), 0) << err;
  // Ours, then a hand-set emblem beside it and a hand-set background over it.
  EXPECT_EQ(WaitForMetadata(mixed, kRed), kRed);
  ASSERT_EQ(GioSet({"-t", "stringv", mixed, "metadata::emblems", "emblem-new", "tintwell-label-6"}), 0);
  ASSERT_EQ(GioSet({mixed, "metadata::thunar-highlight-color-background", "#abcdef"}), 0);

  const struct {
    const char* writer;
    const char* label;
    const char* hand;
    const char* mixed;
  } steps[] = {
      {"twhelper", "6",
       "emblems: [emblem-important, tintwell-label-6]\n"
       "macplatform-label: [emblem=tintwell-label-6]\n"
       "thunar-highlight-color-background: #123456\n",
       "emblems: [emblem-new, tintwell-label-6]\n"
       "macplatform-label: [foreground=#000000, emblem=tintwell-label-6]\n"
       "thunar-highlight-color-background: #abcdef\n"
       "thunar-highlight-color-foreground: #000000\n"},
      {"macctl", "4",
       "emblems: [emblem-important, tintwell-label-4]\n"
       "macplatform-label: [emblem=tintwell-label-4]\n"
       "thunar-highlight-color-background: #123456\n",
       "emblems: [emblem-new, tintwell-label-4]\n"
       "macplatform-label: [foreground=#000000, emblem=tintwell-label-4]\n"
       "thunar-highlight-color-background: #abcdef\n"
       "thunar-highlight-color-foreground: #000000\n"},
      // Clearing removes ours alone: our foreground and emblem and the record.
      {"macctl", "0",
       "emblems: [emblem-important]\n"
       "thunar-highlight-color-background: #123456\n",
       "emblems: [emblem-new]\n"
       "thunar-highlight-color-background: #abcdef\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.writer) + " " + step.label);
    if (std::string(step.writer) == "twhelper")
      ASSERT_EQ(Twhelper({step.label}, &out, &err), 0) << err;
    else
      ASSERT_EQ(Macctl({"label", "--set", step.label, hand, mixed}), 0);
    EXPECT_EQ(WaitForMetadata(hand, step.hand), step.hand);
    EXPECT_EQ(WaitForMetadata(mixed, step.mixed), step.mixed);
  }
}

TEST_F(GVfsWorld, SwitchedOffNothingIsWritten) {
  const std::string off = world_.Item("off.txt", 0), on = world_.Item("on.txt", 0);
  ASSERT_EQ(Macctl({"defaults", "write", "org.macplatform.files", "LabelGVfsMetadata", "-bool", "false"}), 0);
  ASSERT_EQ(Macctl({"label", "--set", "6", off}), 0);
  ASSERT_TRUE(world_.Select({off}));
  std::string out, err;
  ASSERT_EQ(Twhelper({"6"}, &out, &err), 0) << err;
  EXPECT_EQ(Label(off), 6);
  // Switched on again (the any-user setting does not outweigh the user's
  // own), a write lands: the service was there all along.
  ASSERT_EQ(Macctl({"defaults", "write", "--any-user", "org.macplatform.files", "LabelGVfsMetadata", "-bool", "true"}),
            0);
  ASSERT_EQ(Macctl({"label", "--set", "6", on}), 0);
  ASSERT_EQ(Macctl({"defaults", "delete", "org.macplatform.files", "LabelGVfsMetadata"}), 0);
  ASSERT_EQ(Macctl({"label", "--set", "6", on}), 0);
  EXPECT_EQ(WaitForMetadata(on, kRed), kRed);
  EXPECT_EQ(GioMetadata(off), "");
}

// No session bus, a bus address whose socket is gone, a bus without GVfs:
// the label is written, quietly, and the program ends (a deadline far
// beyond any D-Bus time-out, not a timing check).
TEST(GVfsMetadataUnreachable, LabelWritesWorkAndDoNotHang) {
  tw::test::PrivateEnvironment env;
  const std::string item = env.root() + "/item.txt";
  tw::test::WriteFile(item, "x");
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    bool bus;
  } rows[] = {
      {"no address, no runtime bus", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, false},
      {"an address whose socket is gone", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.root() + "/gone"}}, false},
      {"an abstract address nobody listens on", {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=tw-no-such-bus"}}, false},
      {"a bus without GVfs", {}, true},
  };
  int label = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.bus) ASSERT_TRUE(env.StartSessionBus());
    std::string out, err;
    EXPECT_EQ(tw::test::Run({tw::test::BinPath("macctl"), "label", "--set", std::to_string(label), item}, &out, &err,
                            120.0, row.environment),
              0)
        << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(Label(item), label);
    ++label;
  }
}

}  // namespace
}  // namespace agent_test
