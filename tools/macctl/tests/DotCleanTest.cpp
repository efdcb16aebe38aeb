// macctl dot-clean: "._NAME" files merged into their items' attributes,
// those whose item is gone listed or removed, the rest left as they are;
// and macctl label -v saying what a "._NAME" beside an item holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestSupport.h"

using tw::test::ScratchDir;

namespace {

// Attribute names in the Linux "user." namespace where the Finder information and the resource
// fork are kept.
const char kFinderInfo[] = "user.com.apple.FinderInfo";
const char kFork[] = "user.com.apple.ResourceFork";

// Any getxattr failure, including a value over 4096 bytes, comes back as "absent", so expectations
// compare plain strings.
std::string Attr(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  return n < 0 ? "absent" : value.substr(0, size_t(n));
}

// Big-endian bytes, most significant first: 0x00051607 becomes 00 05 16 07.
std::string Be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// An AppleDouble version 2 file of the entries given (ID, bytes), laid out
// by hand: header, entry table, then the bytes in order.
std::string AppleDouble(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  // The header is the magic number, version 2 and 16 filler bytes. The entry count follows as two
  // bytes: a zero high byte, then the count in one byte, which holds up to 255 entries.
  std::string out = Be32(0x00051607) + Be32(0x00020000) + std::string(16, '\0');
  out += char(0);
  out += char(entries.size());
  // The data starts after the 26-byte header and 12 bytes per entry descriptor; with two entries
  // the first data byte is at 50.
  uint32_t offset = uint32_t(26 + 12 * entries.size());
  for (const auto& [id, bytes] : entries) {
    // For a.txt this gives entry 9 (32 bytes) at offset 50 and entry 2 ("FORK-A", 6 bytes) at 82,
    // because each length moves the offset on.
    out += Be32(id) + Be32(offset) + Be32(uint32_t(bytes.size()));
    offset += uint32_t(bytes.size());
  }
  for (const auto& entry : entries) out += entry.second;
  return out;
}

// Finder information with label `label` (finderFlags byte 9, bits 1 to 3).
std::string FinderInfoOf(int label) {
  std::string info(32, '\0');
  info.replace(0, 8, "TEXTttxt");
  // Label 3 gives byte 9 the value 0x06 and label 5 gives 0x0A; every other flag bit stays 0.
  info[9] = char(label << 1);
  return info;
}

int Macctl(std::vector<std::string> args, std::string* out, std::string* err) {
  args.insert(args.begin(), tw::test::BinPath("macctl"));
  return tw::test::Run(args, out, err);
}

class MacctlDotClean : public ::testing::Test {
 protected:
  void SetUp() override {
    // "sub" must exist before Item writes sub/c.txt and its "._" file.
    std::filesystem::create_directories(dir_ / "sub");
    Item("a.txt", AppleDouble({{9, FinderInfoOf(3)}, {2, "FORK-A"}}));
    // "._b.txt" carries label 2 and FORK-B, but b.txt already has label 5 and OWN-B. Which set
    // survives the merge depends on --keep.
    Item("b.txt", AppleDouble({{9, FinderInfoOf(2)}, {2, "FORK-B"}}));
    ASSERT_EQ(::setxattr((dir_ / "b.txt").c_str(), kFinderInfo, FinderInfoOf(5).data(), 32, 0), 0);
    ASSERT_EQ(::setxattr((dir_ / "b.txt").c_str(), kFork, "OWN-B", 5, 0), 0);
    // A "._" file with no item beside it is the orphan case.
    tw::test::WriteFile(dir_ / "._gone.txt", AppleDouble({{9, FinderInfoOf(1)}}));
    // "._notad" holds bytes that are not AppleDouble, so it is kept.
    Item("notad", "just some bytes");
    // macOS's attributes after the Finder information: one attribute kept.
    std::string mac = FinderInfoOf(4) + std::string(2, '\0') + "ATTR" + std::string(28, '\0') + std::string(2, '\0');
    mac += char(0);
    mac += char(1);
    // Entry 9 runs past the 32 bytes of Finder information, which is what makes dot-clean keep
    // "._mac.txt".
    Item("mac.txt", AppleDouble({{9, mac + std::string(64, 'x')}}));
    // Only the second row's options stop this nested fork from being merged.
    Item("sub/c.txt", AppleDouble({{2, "FORK-C"}}));
  }
  void Item(const std::string& name, const std::string& doubleBytes) {
    tw::test::WriteFile(dir_ / name, "data");
    const std::string path = dir_ / name;
    const size_t slash = path.rfind('/');
    // The split at the last slash puts the "._" file in the item's own folder: "sub/c.txt" pairs
    // with "sub/._c.txt".
    tw::test::WriteFile(path.substr(0, slash + 1) + "._" + path.substr(slash + 1), doubleBytes);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  ScratchDir dir_;
};

}  // namespace

// What each "._NAME" becomes, for each set of options.
TEST_F(MacctlDotClean, MergesListsRemovesAndKeepsAsAsked) {
  const std::string d = dir_.path();
  const struct {
    std::vector<std::string> options;
    std::string out;
    int labelB;               // b.txt's label afterwards: its own 5, or "._b.txt"'s 2
    std::string forkB;        // b.txt's fork afterwards
    bool subMerged, goneKept;
  } rows[] = {
      {{},
       "orphan\t" + d + "/._gone.txt\n"
       "kept\t" + d + "/._mac.txt\tit holds more than Finder information and a resource fork\n"
       "kept\t" + d + "/._notad\tnot an AppleDouble file\n",
       5, "OWN-B", true, true},
      {{"-v", "--keep=dotbar", "-n", "-f"},
       "merged\t" + d + "/._a.txt\n"
       "merged\t" + d + "/._b.txt\n"
       "removed\t" + d + "/._gone.txt\n"
       "kept\t" + d + "/._mac.txt\tit holds more than Finder information and a resource fork\n"
       "kept\t" + d + "/._notad\tnot an AppleDouble file\n",
       2, "FORK-B", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options.size());
    // The first row's run changes the tree, so each row wipes the folder and builds it again
    // through SetUp before running.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    SetUp();
    std::vector<std::string> args = {"dot-clean"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(d);
    std::string out, err;
    ASSERT_EQ(Macctl(args, &out, &err), 0) << err;
    EXPECT_EQ(out, row.out);
    // Kept files are reported on standard output; a successful run writes nothing to standard
    // error.
    EXPECT_EQ(err, "");
    // a.txt had no attributes of its own, so every row gives it those of "._a.txt".
    EXPECT_EQ(Attr(d + "/a.txt", kFinderInfo), FinderInfoOf(3));
    EXPECT_EQ(Attr(d + "/a.txt", kFork), "FORK-A");
    EXPECT_FALSE(Exists("._a.txt"));
    EXPECT_EQ(Attr(d + "/b.txt", kFinderInfo), FinderInfoOf(row.labelB));
    EXPECT_EQ(Attr(d + "/b.txt", kFork), row.forkB);
    EXPECT_FALSE(Exists("._b.txt"));
    EXPECT_EQ(Exists("._gone.txt"), row.goneKept);
    EXPECT_TRUE(Exists("._mac.txt"));
    EXPECT_EQ(tw::test::ReadFile(d + "/._notad"), "just some bytes");
    EXPECT_EQ(Exists("sub/._c.txt"), !row.subMerged);
    EXPECT_EQ(Attr(d + "/sub/c.txt", kFork), row.subMerged ? "FORK-C" : "absent");
  }
}

// One "._NAME" file may be named; anything else is refused with a message.
TEST_F(MacctlDotClean, TakesOneFileAndRefusesWhatIsNeither) {
  std::string out, err;
  // A single "._NAME" file can be given directly; -v reports its merge.
  ASSERT_EQ(Macctl({"dot-clean", "-v", dir_ / "sub/._c.txt"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "merged\t" + (dir_ / "sub/._c.txt") + "\n");
  EXPECT_FALSE(Exists("sub/._c.txt"));
  // Each bad argument gets its own line, in argument order, and the status is 1.
  EXPECT_EQ(Macctl({"dot-clean", dir_ / "a.txt", dir_ / "missing"}, &out, &err), 1);
  EXPECT_EQ(err, "macctl dot-clean: " + (dir_ / "a.txt") + ": neither a folder nor a \"._NAME\" file\n" +
                     "macctl dot-clean: " + (dir_ / "missing") + ": no such file or folder (-43)\n");
  // An unknown --keep value and a missing path are usage errors with status 2.
  EXPECT_EQ(Macctl({"dot-clean", "--keep=newest", dir_.path()}, &out, &err), 2);
  EXPECT_EQ(Macctl({"dot-clean"}, &out, &err), 2);
}

// label -v says when an item's metadata is in "._NAME", and what it holds.
TEST_F(MacctlDotClean, LabelVerboseSaysWhatADotUnderscoreFileHolds) {
  std::string out, err;
  const struct {
    std::string name;
    std::string line;
  } rows[] = {
      {"a.txt", "3\t" + (dir_ / "a.txt") + "\tappledouble\tappledouble=finderinfo,fork\n"},
      {"b.txt", "5\t" + (dir_ / "b.txt") + "\tfinderinfo,appledouble\tappledouble=finderinfo,fork\n"},
      {"sub/c.txt", "0\t" + (dir_ / "sub/c.txt") + "\tnone\tappledouble=fork\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Macctl({"label", "-v", dir_ / row.name}, &out, &err), 0) << err;
    EXPECT_EQ(out, row.line);
  }
  // After the default dot-clean, "._a.txt" is merged away, so label -v finds a.txt's information
  // only in its own attribute.
  ASSERT_EQ(Macctl({"dot-clean", dir_.path()}, &out, &err), 0) << err;
  ASSERT_EQ(Macctl({"label", "-v", dir_ / "a.txt"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "3\t" + (dir_ / "a.txt") + "\tfinderinfo\n");
}
