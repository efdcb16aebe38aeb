// The tags other programs show beside a label: the macOS tag list and
// user.xdg.tags, their formats, and how label writes keep them in step.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/xattr.h>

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
  Tags removed;
  EXPECT_EQ(RelabelMacTags(tags, 6, "Red", &removed), (Tags{"Work", "Home", "Red\n6"}));
  EXPECT_EQ(removed, (Tags{"Green"}));
  EXPECT_EQ(RelabelMacTags(tags, 0, "", nullptr), (Tags{"Work", "Home"}));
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
      {"Work", 6, "Red, dark", "Work"},  // a comma cannot be written: left out
      {" Red", 6, "Red", " Red,Red"},     // not the same name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const Tags colours{"Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};
    EXPECT_EQ(EncodeXdgTags(RelabelXdgTags(ParseXdgTags(row.value), row.label, row.name, colours)), row.want);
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
