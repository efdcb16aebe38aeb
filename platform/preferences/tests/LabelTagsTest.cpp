// The tags other programs show beside a label: the macOS tag list and
// user.xdg.tags, their formats, and how label writes keep them in step.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/xattr.h>

#include <array>
#include <string>
#include <vector>

#include "platform/files/LabelTags.h"
#include "testing/TestSupport.h"

using namespace macplatform::files;
using tw::test::ScratchDir;

namespace {

const char* kMac = "user.com.apple.metadata:_kMDItemUserTags";
const char* kXdg = "user.xdg.tags";

// ["Work", "Green\n2", "Home"] as a binary property list, made by hand
// (Python's plistlib) the way macOS stores it.
const std::string kThreeTags(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xa3\x01\x02\x03\x54\x57\x6f\x72\x6b\x57\x47\x72\x65\x65\x6e\x0a\x32\x54\x48\x6f"
    "\x6d\x65\x08\x0c\x11\x19\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1e",
    66);

std::string Get(const std::string& path, const char* name) {
  std::string value(65536, '\0');
  ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return "absent";
  value.resize(static_cast<size_t>(n));
  return value;
}

// The strings of a binary property-list array, read with libplist itself.
std::vector<std::string> StringsOf(const std::string& bytes) {
  std::vector<std::string> out;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return {"<not a binary plist>"};
  for (uint32_t i = 0; i < plist_array_get_size(root); ++i) {
    char* s = nullptr;
    plist_get_string_val(plist_array_get_item(root, i), &s);
    out.emplace_back(s != nullptr ? s : "<not a string>");
    free(s);
  }
  plist_free(root);
  return out;
}

using Tags = std::vector<std::string>;

int Macctl(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{tw::test::BinPath("macctl")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string err;
  return tw::test::Run(argv, out, &err);
}

}  // namespace

TEST(LabelTags, HandMadeListOfThreeKeepsTheTwoThatAreNotColours) {
  Tags tags;
  ASSERT_TRUE(ParseMacTags(kThreeTags, &tags));
  EXPECT_EQ(tags, (Tags{"Work", "Green\n2", "Home"}));
  const LabelTagNames system = LabelTagNamesOf({});
  EXPECT_EQ(RelabelMacTags(tags, 6, system), (Tags{"Work", "Home", "Red\n6"}));
  EXPECT_EQ(RelabelMacTags(tags, 0, system), (Tags{"Work", "Home"}));
  EXPECT_EQ(StringsOf(EncodeMacTags({"Work", "Home", "Red\n6"})), (Tags{"Work", "Home", "Red\n6"}));
}

TEST(LabelTags, DamagedMacListsAreRefused) {
  const struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"not a plist", "Red\n6"},
      {"cut short", kThreeTags.substr(0, 40)},
      {"a string, not an array", "<plist><string>Red\n6</string></plist>"},
      {"an array holding a number", "<plist><array><string>a</string><integer>6</integer></array></plist>"},
      // A name that is not UTF-8 would come back altered from a rewrite.
      {"a name that is not UTF-8", "<plist><array><string>Red\n\xBB</string></array></plist>"},
      {"a binary name that is not UTF-8",
       std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xa1\x01\x55\x52\x65\x64\x8d\x36\x08\x0a\x00\x00\x00\x00\x00\x00\x01"
                   "\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10",
                   50)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Tags tags;
    EXPECT_FALSE(ParseMacTags(row.bytes, &tags));
  }
}

TEST(LabelTags, ColourTagsAreNameNewlineDigit) {
  const struct {
    const char* tag;
    int label;
  } rows[] = {{"Red\n6", 6}, {"Rot\n6", 6}, {"Gray\n1", 1}, {"x\n0", 0}, {"Red", -1}, {"Red\n8", -1},
              {"\n", -1},    {"Red\n66", -1}, {"6", -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tag);
    EXPECT_EQ(MacTagLabel(row.tag), row.label);
  }
}

TEST(LabelTags, XdgListKeepsOtherNamesAsTheyAre) {
  const struct {
    const char* value;
    int label;
    const char* name;
    const char* want;
  } rows[] = {
      {"", 6, "Red", "Red"},
      {"Work,Green,Home", 6, "Red", "Work,Home,Red"},
      {"Work,Red", 0, "", "Work"},
      {"Work,,Home", 2, "Green", "Work,,Home,Green"},
      {"Red,Red", 6, "Red", "Red"},
      // Either name of any label is that label's tag; the new one keeps its place.
      {"Work,Red,Rot,Home", 6, "Rot", "Work,Rot,Home"},
      {"Green,Work,Red", 6, "Rot", "Work,Rot"},
      {"Work", 6, "Red, dark", "Work"},  // a comma cannot be written: left out
      {" Red", 6, "Red", " Red,Red"},     // not the same name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    std::array<std::string, 8> given;
    given[static_cast<size_t>(row.label)] = row.name;
    EXPECT_EQ(EncodeXdgTags(RelabelXdgTags(ParseXdgTags(row.value), row.label, LabelTagNamesOf(given))), row.want);
  }
}

// Only a label's own tags change: a name of that label (the table's or the
// system's) with that label's colour. On the Mac every tag is "NAME\nN",
// most are not labels, and each is kept in its place whatever its colour.
TEST(LabelTags, MacListKeepsEveryTagThatIsNoLabelsOwn) {
  const struct {
    const char* what;
    Tags tags;
    int label;
    const char* name2;  // the table's name of label 2, "" for the system's
    Tags want;
  } rows[] = {
      {"tags of other colours", {"Urgent\n6", "Todo\n0", "Later"}, 4, "", {"Urgent\n6", "Todo\n0", "Later", "Blue\n4"}},
      {"cleared: nothing to remove", {"Urgent\n6", "Todo\n0", "Later"}, 0, "", {"Urgent\n6", "Todo\n0", "Later"}},
      {"a label's name in another colour", {"Red\n4", "Red\n0", "Red", "Red\n6"}, 2, "",
       {"Red\n4", "Red\n0", "Red", "Green\n2"}},
      {"the old label under either name", {"Green\n2", "Work", "Gr\xC3\xB6n\n2"}, 4, "Gr\xC3\xB6n", {"Work", "Blue\n4"}},
      {"the system's name gives way to the table's", {"Green\n2", "Work"}, 2, "Gr\xC3\xB6n", {"Work", "Gr\xC3\xB6n\n2"}},
      {"the label's own tag keeps its place", {"Work", "Gr\xC3\xB6n\n2", "Home", "Green\n2"}, 2, "Gr\xC3\xB6n",
       {"Work", "Gr\xC3\xB6n\n2", "Home"}},
      {"cleared: a renamed label's system name goes too", {"Green\n2", "Work"}, 0, "Gr\xC3\xB6n", {"Work"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::array<std::string, 8> given;
    given[2] = row.name2;
    EXPECT_EQ(RelabelMacTags(row.tags, row.label, LabelTagNamesOf(given)), row.want);
  }
}

// Label writes through the File Manager, with the switches as the
// preferences hold them (macctl, so that each row is a new process).
TEST(LabelTags, LabelWritesKeepTagsAndMakeThemOnlyWhenSwitchedOn) {
  const struct {
    const char* what;
    bool switches;
    bool hadTags;
    Tags mac;          // after "--set 6"; {"absent"} for none
    std::string xdg;   // after "--set 6"
    Tags macCleared;   // after "--set 0"
    std::string xdgCleared;
  } rows[] = {
      {"tags there, switches off", false, true, {"Work", "Home", "Red\n6"}, "Work,x,Red", {"Work", "Home"}, "Work,x"},
      {"tags there, switches on", true, true, {"Work", "Home", "Red\n6"}, "Work,x,Red", {"Work", "Home"}, "Work,x"},
      {"no tags, switches on", true, false, {"Red\n6"}, "Red", {"absent"}, "absent"},
      {"no tags, switches off", false, false, {"absent"}, "absent", {"absent"}, "absent"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tw::test::PrivateEnvironment env;
    ScratchDir dir;
    const std::string f = dir / "F";
    tw::test::WriteFile(f, "x");
    if (row.hadTags) {
      ASSERT_EQ(::setxattr(f.c_str(), kMac, kThreeTags.data(), kThreeTags.size(), 0), 0);
      ASSERT_EQ(::setxattr(f.c_str(), kXdg, "Work,Green,x", 12, 0), 0);
    }
    if (row.switches) {
      ASSERT_EQ(Macctl({"defaults", "write", "org.macplatform.files", "LabelTagsMacOS", "-bool", "true"}), 0);
      ASSERT_EQ(Macctl({"defaults", "write", "org.macplatform.files", "LabelTagsXdg", "-bool", "true"}), 0);
    }
    auto macTags = [&] {
      const std::string v = Get(f, kMac);
      return v == "absent" ? Tags{"absent"} : StringsOf(v);
    };
    ASSERT_EQ(Macctl({"label", "--set", "6", f}), 0);
    EXPECT_EQ(macTags(), row.mac);
    EXPECT_EQ(Get(f, kXdg), row.xdg);
    std::string out;
    ASSERT_EQ(Macctl({"label", "-v", f}, &out), 0);
    if (row.mac != Tags{"absent"}) {
      EXPECT_NE(out.find("Red/6"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("tags-disagree"), std::string::npos) << out;
    ASSERT_EQ(Macctl({"label", "--set", "0", f}), 0);
    EXPECT_EQ(macTags(), row.macCleared);
    EXPECT_EQ(Get(f, kXdg), row.xdgCleared);
  }
}

TEST(LabelTags, DamagedListIsReportedAndKept) {
  tw::test::PrivateEnvironment env;
  ScratchDir dir;
  const std::string f = dir / "F";
  tw::test::WriteFile(f, "x");
  const std::string damaged = kThreeTags.substr(0, 40);
  ASSERT_EQ(::setxattr(f.c_str(), kMac, damaged.data(), damaged.size(), 0), 0);
  ASSERT_EQ(::setxattr(f.c_str(), kXdg, "Work,Green", 10, 0), 0);
  ASSERT_EQ(Macctl({"label", "--set", "6", f}), 0);
  EXPECT_EQ(Get(f, kMac), damaged);
  EXPECT_EQ(Get(f, kXdg), "Work,Red");
  std::string out;
  ASSERT_EQ(Macctl({"label", "-v", f}, &out), 0);
  EXPECT_EQ(out, "6\t" + f + "\tfinderinfo\tmacos=damaged\txdg=Work,Red\n");
}

TEST(LabelTags, DisagreementIsShownAndTheBitsStayTheLabel) {
  tw::test::PrivateEnvironment env;
  ScratchDir dir;
  const std::string f = dir / "F";
  tw::test::WriteFile(f, "x");
  ASSERT_EQ(::setxattr(f.c_str(), kMac, kThreeTags.data(), kThreeTags.size(), 0), 0);
  std::string out;
  ASSERT_EQ(Macctl({"label", "-v", f}, &out), 0);
  EXPECT_EQ(out, "0\t" + f + "\tnone\tmacos=Work,Green/2,Home\ttags-disagree\n");
}

// Tags as Python's plistlib writes and reads them, a property-list reader
// other than ours: every tag that is no label's own survives each label
// change, in its place, in both lists.
TEST(LabelTags, OtherTagsSurviveEveryLabelChangeAsPlistlibReadsThem) {
#ifndef TW_PYTHON3
  GTEST_SKIP() << "no python3";
#else
  tw::test::PrivateEnvironment env;
  ScratchDir dir;
  const std::string f = dir / "F";
  tw::test::WriteFile(f, "x");
  auto python = [&](const char* script, std::string* out) {
    std::string err;
    const int status = tw::test::Run({TW_PYTHON3, "-c", script, f, kMac}, out, &err);
    EXPECT_EQ(err, "");
    return status;
  };
  std::string out;
  ASSERT_EQ(python("import os, plistlib, sys\n"
                   "tags = ['Urgent\\n6', 'Todo\\n0', 'Later', 'Red\\n2', 'Green\\n2']\n"
                   "os.setxattr(sys.argv[1], sys.argv[2], plistlib.dumps(tags, fmt=plistlib.FMT_BINARY))\n",
                   &out),
            0);
  ASSERT_EQ(::setxattr(f.c_str(), kXdg, "Urgent,Todo,Later,Green", 23, 0), 0);
  const struct {
    const char* label;
    const char* mac;  // as json.dumps writes the list plistlib read
    const char* xdg;
  } rows[] = {
      {"4", R"(["Urgent\n6", "Todo\n0", "Later", "Red\n2", "Blue\n4"])", "Urgent,Todo,Later,Blue"},
      {"6", R"(["Urgent\n6", "Todo\n0", "Later", "Red\n2", "Red\n6"])", "Urgent,Todo,Later,Red"},
      {"6", R"(["Urgent\n6", "Todo\n0", "Later", "Red\n2", "Red\n6"])", "Urgent,Todo,Later,Red"},
      {"0", R"(["Urgent\n6", "Todo\n0", "Later", "Red\n2"])", "Urgent,Todo,Later"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("--set ") + row.label);
    ASSERT_EQ(Macctl({"label", "--set", row.label, f}), 0);
    ASSERT_EQ(python("import json, os, plistlib, sys\n"
                     "print(json.dumps(plistlib.loads(os.getxattr(sys.argv[1], sys.argv[2]))))\n",
                     &out),
              0);
    EXPECT_EQ(out, std::string(row.mac) + "\n");
    EXPECT_EQ(Get(f, kXdg), row.xdg);
  }
#endif
}
