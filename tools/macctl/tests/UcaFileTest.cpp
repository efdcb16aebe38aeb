// Thunar's actions file: our actions go in and come out again, everything
// else is kept byte for byte, and a file that does not parse is an error
// with its place, never a guess.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/macctl/MenuFiles.h"
#include "tools/macctl/UcaFile.h"
#include "tools/macctl/tests/FileManagerWays.h"

using macctl::MergeUca;
using macctl::ScanUca;
using macctl::UcaScan;

namespace {

// A user's file as Thunar 4.18 writes it, with an action of their own.
const char kUserFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n"
    "\t<submenu></submenu>\n"
    "\t<unique-id>1653900000000000-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action</description>\n"
    "\t<range></range>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "<action>\n"
    "\t<name>Mine &amp; only mine</name>\n"
    "\t<unique-id>mine</unique-id>\n"
    "\t<command>echo %F</command>\n"
    "</action>\n"
    "</actions>\n";

// The package's file: a document type with an internal subset, comments,
// and names in other languages.
const char kSystemFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE actions [\n"
    "  <!ELEMENT actions (action)+>\n"
    "  <!ATTLIST name xml:lang CDATA #IMPLIED>\n"
    "]>\n"
    "<!-- a comment > with a bracket -->\n"
    "<actions>\n"
    "\n"
    "  <action>\n"
    "    <icon>utilities-terminal</icon>\n"
    "    <name>Open Terminal Here</name>\n"
    "    <name xml:lang=\"de\">Terminal hier \xC3\xB6" "ffnen</name>\n"
    "    <command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "    <description><![CDATA[Example <for> a custom action]]></description>\n"
    "    <startup-notify/>\n"
    "    <directories/>\n"
    "  </action>\n"
    "\n"
    "</actions>";

std::vector<std::string> Ids(const std::string& text) {
  std::vector<std::string> ids;
  for (const fmtest::ThunarAction& a : fmtest::ReadThunarFile(text).actions) ids.push_back(a.uniqueId);
  return ids;
}

std::string Ours() { return macctl::ThunarActions("/opt/tw/bin/macctl", macctl::MenuLabels()); }

const std::vector<std::string> kOurIds = {"tintwell-label-0", "tintwell-label-6", "tintwell-label-7",
                                          "tintwell-label-5", "tintwell-label-2", "tintwell-label-4",
                                          "tintwell-label-3", "tintwell-label-1"};

}  // namespace

// Each file takes our actions before </actions>, Thunar's own parser reads
// the result with every action in place, merging again changes no byte, and
// taking ours out gives back the file as it was.
TEST(UcaFile, MergeKeepsEverythingElseAndIsUndone) {
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> before;  // the ids already there
  } rows[] = {
      {"a user's file", kUserFile, {"1653900000000000-1", "mine"}},
      {"the package's file", kSystemFile, {""}},
      {"the empty file", macctl::kEmptyUcaFile, {}},
      {"all on one line", "<actions><action><unique-id>x</unique-id></action></actions>", {"x"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string merged, again, removed, error;
    ASSERT_TRUE(MergeUca(row.file, Ours(), &merged, &error)) << error;
    const fmtest::ThunarFile thunar = fmtest::ReadThunarFile(merged);
    ASSERT_TRUE(thunar.ok) << thunar.error << "\n" << merged;
    std::vector<std::string> want = row.before;
    want.insert(want.end(), kOurIds.begin(), kOurIds.end());
    EXPECT_EQ(Ids(merged), want);
    // What came before </actions> is still there, byte for byte.
    const std::string file = row.file;
    const size_t close = file.rfind("</actions>");
    EXPECT_EQ(merged.compare(0, close, file, 0, close), 0) << merged;
    ASSERT_TRUE(MergeUca(merged, Ours(), &again, &error)) << error;
    EXPECT_EQ(again, merged);
    ASSERT_TRUE(MergeUca(merged, "", &removed, &error)) << error;
    if (row.file.find('\n') != std::string::npos) {
      EXPECT_EQ(removed, row.file);
    }
    EXPECT_EQ(Ids(removed), row.before);
  }
}

// An older copy of our actions, between two of the user's, is replaced
// where it stands; <actions/> takes ours too.
TEST(UcaFile, OursAreReplacedWhereTheyStand) {
  const std::string old =
      "<actions>\n"
      "<action><unique-id>first</unique-id></action>\n"
      "  <action>\n    <unique-id> tintwell-label-6 </unique-id>\n    <command>old</command>\n  </action>\n"
      "<action><unique-id>tintwell-label-1</unique-id></action>\n"
      "<action><unique-id>last</unique-id></action>\n"
      "</actions>\n";
  std::string merged, error;
  ASSERT_TRUE(MergeUca(old, Ours(), &merged, &error)) << error;
  std::vector<std::string> want = {"first"};
  want.insert(want.end(), kOurIds.begin(), kOurIds.end());
  want.push_back("last");
  EXPECT_EQ(Ids(merged), want);
  EXPECT_EQ(merged.find("<command>old</command>"), std::string::npos);

  ASSERT_TRUE(MergeUca("<?xml version=\"1.0\"?>\n<actions/>\n", Ours(), &merged, &error)) << error;
  EXPECT_EQ(Ids(merged), kOurIds);
  EXPECT_EQ(merged.rfind("<?xml version=\"1.0\"?>\n<actions>\n<action>\n", 0), 0u) << merged;
}

// What GLib's parser (and so Thunar) refuses is an error, with the place;
// so are a root of another name, which Thunar refuses, and a second root,
// which XML forbids (GLib alone takes it).
TEST(UcaFile, BadFilesAreErrorsWithTheirPlace) {
  const struct {
    std::string text, error;
  } rows[] = {
      {"", "line 1, column 1: no <actions> element"},
      {"<actions>\n<action>\n</actions>", "line 3, column 1: </actions> closes <action>"},
      {"<actions><action><name>Mine</name></actions>", "line 1, column 35: </actions> closes <action>"},
      {"<actions>", "line 1, column 1: <actions> is never closed"},
      {"<config/>", "line 1, column 1: the root element is <config>, not <actions>"},
      {"<actions/><actions/>", "line 1, column 11: a second root element"},
      {"x<actions/>", "line 1, column 1: text outside the root element"},
      {"<actions>caf\xE9</actions>", "line 1, column 13: not UTF-8"},
      {"<actions>\xC0\x80</actions>", "line 1, column 10: not UTF-8"},
      {"<actions>&nbsp;</actions>", "line 1, column 10: unknown entity (only &lt; &gt; &amp; &quot; &apos; and &#N; are known)"},
      {"<actions>&#0;</actions>", "line 1, column 10: character reference to no character"},
      {"<actions>&#xD800;</actions>", "line 1, column 10: character reference to no character"},
      {"<actions><!-- </actions>", "line 1, column 10: comment never ends"},
      {"<actions a=b/>", "line 1, column 12: an attribute value must be in quotes"},
      {"<actions><![CDATA[x</actions>", "line 1, column 10: CDATA section never ends"},
      {"<actions></>", "line 1, column 12: expected an element name after '</'"},
      {"<!DOCTYPE actions [ <!ELEMENT x> ", "line 1, column 1: document type declaration never ends"},
      {"<actions><action", "line 1, column 17: tag <action> never ends"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    UcaScan scan;
    std::string error = "unset";
    EXPECT_FALSE(ScanUca(row.text, &scan, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_TRUE(scan.actions.empty());
    if (row.text.find("<config") == std::string::npos && row.text.find("/><") == std::string::npos) {
      EXPECT_FALSE(fmtest::ReadThunarFile(row.text).ok);
    }
    std::string merged = "unset";
    EXPECT_FALSE(MergeUca(row.text, Ours(), &merged, &error));
    EXPECT_EQ(merged, "unset");
  }
}

// Nesting and size are bounded before anything is walked.
TEST(UcaFile, DepthAndSizeAreBounded) {
  std::string deep = "<actions>";
  for (int i = 0; i < 100; ++i) deep += "<a>";
  for (int i = 0; i < 100; ++i) deep += "</a>";
  deep += "</actions>";
  UcaScan scan;
  std::string error;
  EXPECT_FALSE(ScanUca(deep, &scan, &error));
  EXPECT_EQ(error, "line 1, column 199: elements nested too deeply");
  const std::string big = "<actions>" + std::string(macctl::kMaxUcaBytes, ' ') + "</actions>";
  EXPECT_FALSE(ScanUca(big, &scan, &error));
  EXPECT_EQ(error, "larger than 4194304 bytes");
}

// Our actions as Thunar reads them: the submenu Label, the names and icons
// of the label table in the Finder's menu order, and a command that gives
// each selected path as one argument after "--".
TEST(UcaFile, OurActionsAsThunarReadsThem) {
  std::string merged, error;
  ASSERT_TRUE(MergeUca(macctl::kEmptyUcaFile, macctl::ThunarActions("/opt/my tw/bin/mac'ctl%", macctl::MenuLabels()),
                       &merged, &error));
  const fmtest::ThunarFile file = fmtest::ReadThunarFile(merged);
  ASSERT_TRUE(file.ok) << file.error;
  const char* names[] = {"None", "Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray"};
  ASSERT_EQ(file.actions.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    const fmtest::ThunarAction& a = file.actions[i];
    EXPECT_EQ(a.name, names[i]);
    EXPECT_EQ(a.submenu, "Label");
    EXPECT_EQ(a.icon, kOurIds[i]);
    const std::string number = kOurIds[i].substr(kOurIds[i].size() - 1);
    EXPECT_EQ(fmtest::ThunarArgv(a.command, {"/a b", "-c"}),
              (std::vector<std::string>{"/opt/my tw/bin/mac'ctl%", "label-action", number, "--", "/a b", "-c"}));
  }
}
