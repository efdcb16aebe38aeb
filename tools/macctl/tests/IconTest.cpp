// macctl icon: an item's custom icon as the 'icns' resource -16455 and the
// kHasCustomIcon Finder flag.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/resourcetypes/tests/IconFixtures.h"
#include "platform/resources/ResourceFormat.h"
#include "platform/resources/Resources.h"
#include "platform/resources/tests/Fixtures.h"
#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

std::string Macctl() { return tw::test::BinPath("macctl"); }

// A family as a modern .icns file lays it out, written from the format.
std::string IcnsFixture() { return iconfixtures::ModernFamily(); }

FSRef RefOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  return ref;
}

UInt16 FinderFlags(const std::string& path) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
  return UInt16((info.finderInfo[8] << 8) | info.finderInfo[9]);
}

void SetFinderFlags(const std::string& path, UInt16 flags) {
  FSRef ref = RefOf(path);
  FSCatalogInfo info;
  ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
  info.finderInfo[8] = UInt8(flags >> 8);
  info.finderInfo[9] = UInt8(flags);
  ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
}

// Every resource of the item's fork as "TYPE ID NAME=BYTES", in order.
std::vector<std::string> Resources(const std::string& path) {
  std::vector<std::string> out;
  FSRef ref = RefOf(path);
  const ResFileRefNum saved = CurResFile();
  ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file == -1) return {"no fork " + std::to_string(ResError())};
  UseResFile(file);
  for (ResourceIndex t = 1; t <= Count1Types(); ++t) {
    ResType type = 0;
    Get1IndType(&type, t);
    for (ResourceIndex i = 1; i <= Count1Resources(type); ++i) {
      Handle h = Get1IndResource(type, i);
      ResID id = 0;
      Str255 name;
      GetResInfo(h, &id, nullptr, name);
      const char code[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
      out.push_back(std::string(code, 4) + " " + std::to_string(id) + " " +
                    std::string(reinterpret_cast<char*>(name + 1), name[0]) + "=" +
                    std::string(*h, size_t(GetHandleSize(h))));
      ReleaseResource(h);
    }
  }
  CloseResFile(file);
  UseResFile(saved);
  return out;
}

int Icon(std::vector<std::string> args, std::string* err = nullptr) {
  std::vector<std::string> argv = {Macctl(), "icon"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, e;
  int status = tw::test::Run(argv, &out, &e);
  EXPECT_EQ(out, "");
  if (err) *err = e;
  return status;
}

}  // namespace

TEST(MacctlIcon, SetGetAndClearKeepEverythingElse) {
  ScratchDir dir;
  const std::string item = dir / "item", icns = dir / "in.icns", out = dir / "out.icns";
  tw::test::WriteFile(item, "data fork");
  const std::string fork = resfixtures::TwoResourceFork();
  ASSERT_EQ(::setxattr(item.c_str(), "user.com.apple.ResourceFork", fork.data(), fork.size(), 0), 0);
  SetFinderFlags(item, kIsStationery | 0x000A);  // stationery, label 5
  tw::test::WriteFile(icns, IcnsFixture());
  const std::vector<std::string> others = {"ICN# 128 Icon=ABCD", "scpt 128 =xyz"};

  std::string err;
  ASSERT_EQ(Icon({"set", item, icns}, &err), 0) << err;
  EXPECT_EQ(FinderFlags(item), kIsStationery | 0x000A | kHasCustomIcon);
  std::vector<std::string> withIcon = others;
  withIcon.push_back("icns -16455 =" + IcnsFixture());
  EXPECT_EQ(Resources(item), withIcon);

  ASSERT_EQ(Icon({"get", item, out}, &err), 0) << err;
  EXPECT_EQ(tw::test::ReadFile(out), IcnsFixture());  // byte for byte

  // Setting again replaces the icon, it does not add a second.
  const std::string small = iconfixtures::Family({{"ics#", std::string(64, '\x11')}});
  tw::test::WriteFile(icns, small);
  ASSERT_EQ(Icon({"set", item, icns}, &err), 0) << err;
  ASSERT_EQ(Icon({"get", item, out}, &err), 0) << err;
  EXPECT_EQ(tw::test::ReadFile(out), small);
  EXPECT_EQ(Resources(item).size(), 3u);

  ASSERT_EQ(Icon({"clear", item}, &err), 0) << err;
  EXPECT_EQ(FinderFlags(item), kIsStationery | 0x000A);
  EXPECT_EQ(Resources(item), others);
  EXPECT_EQ(tw::test::ReadFile(item), "data fork");
  EXPECT_EQ(Icon({"get", item, out}, &err), 1);
  EXPECT_EQ(err, "macctl icon: " + item + ": it has no custom icon (-192)\n");
  ASSERT_EQ(Icon({"clear", item}, &err), 0) << err;  // nothing left to clear
}

TEST(MacctlIcon, AnItemWithoutAForkGetsOne) {
  ScratchDir dir;
  const std::string item = dir / "plain", icns = dir / "in.icns", out = dir / "out.icns";
  tw::test::WriteFile(item, "just text");
  tw::test::WriteFile(icns, IcnsFixture());
  std::string err;
  ASSERT_EQ(Icon({"clear", item}, &err), 0) << err;  // no fork, no icon: nothing to do
  EXPECT_EQ(Resources(item), std::vector<std::string>{"no fork -39"});
  ASSERT_EQ(Icon({"set", item, icns}, &err), 0) << err;
  ASSERT_EQ(Icon({"get", item, out}, &err), 0) << err;
  EXPECT_EQ(tw::test::ReadFile(out), IcnsFixture());
  EXPECT_EQ(FinderFlags(item), kHasCustomIcon);
  EXPECT_EQ(tw::test::ReadFile(item), "just text");
}

TEST(MacctlIcon, RefusesWhatIsNoIconAndBadArguments) {
  ScratchDir dir;
  const std::string item = dir / "item";
  tw::test::WriteFile(item, "text");
  tw::test::WriteFile(dir / "bad.icns", IcnsFixture().substr(0, 100));
  const std::string usage =
      "usage: macctl icon set PATH FILE.icns\n"
      "       macctl icon get PATH OUT.icns\n"
      "       macctl icon clear PATH\n"
      "  store, fetch or remove an item's custom icon ('icns' -16455)\n"
      "Try 'macctl help icon' for more.\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {{"set", item, dir / "bad.icns"}, 1, "macctl icon: " + (dir / "bad.icns") + ": not an icon family (.icns) file\n"},
      {{"set", item, dir / "none.icns"}, 1, "macctl icon: " + (dir / "none.icns") + ": no such file or folder (-43)\n"},
      {{"get", item, dir / "out"}, 1, "macctl icon: " + item + ": it has no custom icon (-192)\n"},
      {{"get", dir / "missing", dir / "out"}, 1, "macctl icon: " + (dir / "missing") + ": no such file or folder (-43)\n"},
      {{"clear", dir / "missing"}, 1, "macctl icon: " + (dir / "missing") + ": no such file or folder (-43)\n"},
      {{"set", item}, 2, "macctl icon: set needs PATH and FILE\n" + usage},
      {{"clear"}, 2, "macctl icon: clear needs PATH\n" + usage},
      {{"show", item}, 2, "macctl icon: unknown verb 'show'\n" + usage},
      {{"get", "--bogus", item}, 2, "macctl icon: unknown option '--bogus'\n" + usage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::string err;
    EXPECT_EQ(Icon(row.args, &err), row.status);
    EXPECT_EQ(err, row.message);
  }
  // Nothing was changed by the refusals.
  EXPECT_EQ(FinderFlags(item), 0);
  EXPECT_EQ(Resources(item), std::vector<std::string>{"no fork -39"});
  EXPECT_EQ(tw::test::ReadFile(item), "text");
}

// An icon too large for an extended attribute goes to "._NAME"; one whose
// entry table is full (65,535 entries) cannot take it. The command fails and
// changes nothing: the label, type and creator in that file stay, and the
// item gets no fork.
TEST(MacctlIcon, AFullAppleDoubleTableIsAnErrorThatChangesNothing) {
  ScratchDir dir;
  const std::string item = dir / "item", side = dir / "._item", icns = dir / "big.icns";
  tw::test::WriteFile(item, "text");
  const std::string full = resfixtures::AppleDoubleWithEntries(65535);
  tw::test::WriteFile(side, full);
  tw::test::WriteFile(icns, iconfixtures::Family({{"ic09", std::string(16384, 'p')}}));
  std::string err;
  EXPECT_EQ(Icon({"set", item, icns}, &err), 1);
  EXPECT_EQ(err, "macctl icon: " + item + ": the disk is full, or the fork would not fit its format (-34)\n");
  EXPECT_TRUE(tw::test::ReadFile(side) == full);
  EXPECT_EQ(::getxattr(item.c_str(), "user.com.apple.ResourceFork", nullptr, 0), -1);
  EXPECT_EQ(Resources(item), std::vector<std::string>{"no fork -39"});
  EXPECT_EQ(FinderFlags(item), 0x000C);  // the label as it was
  EXPECT_EQ(tw::test::ReadFile(item), "text");
}

// A fork that holds the icon's ID twice gets one icon in place of both; a map
// marked read-only is refused in words, and nothing changes.
TEST(MacctlIcon, ADuplicateIconIsReplacedAndAReadOnlyMapIsSaidSo) {
  ScratchDir dir;
  const std::string icns = dir / "in.icns";
  tw::test::WriteFile(icns, IcnsFixture());
  std::string twice;
  ASSERT_EQ(macplatform::resources::WriteFork(
                {}, false, 0, {{'icns', {{-16455, false, "", 0, "one"}, {-16455, false, "", 0, "two"}}}}, &twice),
            noErr);
  std::string readOnly = resfixtures::TwoResourceFork();
  readOnly[256 + 15 + 16 + 4 + 2 + 1] = static_cast<char>(mapReadOnly);  // the map's attributes, low byte
  struct Row {
    const char* what;
    std::string fork;
    int status;
    std::string message;  // after "macctl icon: PATH: "
    std::vector<std::string> after;
  } rows[] = {
      {"duplicate icon ID", twice, 0, "", {"icns -16455 =" + IcnsFixture()}},
      {"read-only map", readOnly, 1, "its resource map is read-only (-194)\n", {"ICN# 128 Icon=ABCD", "scpt 128 =xyz"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string item = dir / row.what;
    tw::test::WriteFile(item, "text");
    ASSERT_EQ(::setxattr(item.c_str(), "user.com.apple.ResourceFork", row.fork.data(), row.fork.size(), 0), 0);
    std::string err;
    EXPECT_EQ(Icon({"set", item, icns}, &err), row.status);
    EXPECT_EQ(err, row.message.empty() ? "" : "macctl icon: " + item + ": " + row.message);
    EXPECT_EQ(Resources(item), row.after);
    EXPECT_EQ(FinderFlags(item), row.status == 0 ? kHasCustomIcon : 0);
  }
}

// `set` through a symbolic link changes the file the link points to, and
// says so only when it has done it: the link stays a link.
TEST(MacctlIcon, SetThroughASymbolicLinkChangesItsFile) {
  ScratchDir dir;
  const std::string target = dir / "app.rsrc", link = dir / "link", icns = dir / "in.icns";
  tw::test::WriteFile(target, resfixtures::TwoResourceFork());  // a data fork that is a resource file
  ASSERT_EQ(::symlink("app.rsrc", link.c_str()), 0);
  tw::test::WriteFile(icns, IcnsFixture());
  std::string err;
  ASSERT_EQ(Icon({"set", link, icns}, &err), 0) << err;
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Resources(target),
            (std::vector<std::string>{"ICN# 128 Icon=ABCD", "scpt 128 =xyz", "icns -16455 =" + IcnsFixture()}));
  EXPECT_EQ(FinderFlags(target), kHasCustomIcon);
}

// `clear` leaves no empty fork behind: a fork that held only the icon is
// taken away wherever it lived (the attribute, or "._NAME", which goes too
// when it held nothing else), as `set` left the item before it; a fork that
// holds other resources keeps them. Read back with getxattr and a look for
// "._NAME", not through the Resource Manager.
TEST(MacctlIcon, ClearLeavesNoEmptyForkBehind) {
  ScratchDir dir;
  const std::string small = dir / "small.icns", big = dir / "big.icns";
  tw::test::WriteFile(small, IcnsFixture());
  // Larger than one ext4 attribute takes: the fork goes to "._NAME".
  tw::test::WriteFile(big, iconfixtures::Family({{"ic09", std::string(16384, 'p')}}));
  struct Row {
    const char* what;
    std::string icns;
    std::string fork;           // the item's fork before `set` ("" for none)
    ssize_t forkAfter;          // the attribute's size after `clear`, -1 for none
    bool sideAfter;             // whether "._NAME" is there after `clear`
  } rows[] = {
      {"no fork, icon in the attribute", small, "", -1, false},
      {"no fork, icon in ._NAME", big, "", -1, false},
      {"fork of other resources", small, resfixtures::TwoResourceFork(),
       ssize_t(resfixtures::TwoResourceFork().size()), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string item = dir / row.what, side = dir / ("._" + std::string(row.what));
    tw::test::WriteFile(item, "text");
    if (!row.fork.empty()) {
      ASSERT_EQ(::setxattr(item.c_str(), "user.com.apple.ResourceFork", row.fork.data(), row.fork.size(), 0), 0);
    }
    std::string err;
    ASSERT_EQ(Icon({"set", item, row.icns}, &err), 0) << err;
    ASSERT_EQ(Icon({"clear", item}, &err), 0) << err;
    EXPECT_EQ(::getxattr(item.c_str(), "user.com.apple.ResourceFork", nullptr, 0), row.forkAfter);
    EXPECT_EQ(::access(side.c_str(), F_OK) == 0, row.sideAfter);
    EXPECT_EQ(FinderFlags(item), 0);
    EXPECT_EQ(tw::test::ReadFile(item), "text");
  }
}
