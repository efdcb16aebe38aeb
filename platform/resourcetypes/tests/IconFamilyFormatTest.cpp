// IconFamilyFormatTest.cpp — the icon family ('icns') format: reading,
// writing, and malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resourcetypes/IconFamilyFormat.h"
#include "platform/resourcetypes/tests/IconFixtures.h"

using iconfixtures::BE32;
using iconfixtures::Family;
using macplatform::resourcetypes::FamilyEntry;
using macplatform::resourcetypes::ParseIconFamily;
using macplatform::resourcetypes::WriteIconFamily;

// Parsing the fixture and writing its entries back must give the same bytes. This works because
// the writer keeps entry order and recomputes each length from the data alone. The entries are
// views into `bytes`, so `bytes` must outlive them.
TEST(IconFamilyFormat, ReadsEveryEntryAndWritesTheSameBytes) {
  const std::string bytes = iconfixtures::ModernFamily();
  std::vector<FamilyEntry> entries;
  ASSERT_TRUE(ParseIconFamily(bytes, &entries));
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].type, OSType('TOC '));
  EXPECT_EQ(entries[2].type, OSType('ICN#'));
  EXPECT_EQ(entries[2].data, std::string(256, '\xAA'));
  EXPECT_EQ(entries[6].type, OSType('ic08'));
  EXPECT_EQ(entries[8].data, "<?xml version=\"1.0\"?><plist/>");
  std::string again;
  ASSERT_TRUE(WriteIconFamily(entries, &again));
  EXPECT_EQ(again, bytes);
}

// With no entries, the writer emits only the 8-byte header, whose total length is 8. The parser
// accepts this as a family with zero entries.
TEST(IconFamilyFormat, AnEmptyFamilyIsItsHeader) {
  std::string out;
  ASSERT_TRUE(WriteIconFamily({}, &out));
  EXPECT_EQ(out, std::string("icns\0\0\0\x08", 8));
  std::vector<FamilyEntry> entries;
  EXPECT_TRUE(ParseIconFamily(out, &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(IconFamilyFormat, RefusesMalformedBytes) {
  // Lengths include each 8-byte header: 8 for the family, 8 + 4 = 12 for ICN#, 8 + 3 = 11 for
  // il32, which gives 31. The rows below each break one of these.
  const std::string good = Family({{"ICN#", "abcd"}, {"il32", "xyz"}});  // 8 + 12 + 11 = 31
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"short header", "icns"},
      {"wrong magic", "icnz" + good.substr(4)},
      {"total length past the end", "icns" + BE32(32) + good.substr(8)},
      {"total length short of the end", "icns" + BE32(30) + good.substr(8)},
      {"trailing bytes", good + "!"},
      {"entry length below its header", "icns" + BE32(16) + "ICN#" + BE32(7)},
      {"entry length zero", "icns" + BE32(16) + "ICN#" + BE32(0)},
      {"entry past the end", "icns" + BE32(20) + "ICN#" + BE32(13) + "abcd"},
      {"entry length wraps", "icns" + BE32(20) + "ICN#" + BE32(0xFFFFFFF8) + "abcd"},
      {"half an entry header", "icns" + BE32(12) + "ICN#"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Entries start non-empty so that each failure is shown to clear them, not leave earlier
    // contents.
    std::vector<FamilyEntry> entries = {{'junk', "x"}};
    EXPECT_FALSE(ParseIconFamily(row.bytes, &entries));
    EXPECT_TRUE(entries.empty());
  }
  // The unchanged family parses, so each row fails only because of its one change.
  std::vector<FamilyEntry> entries;
  EXPECT_TRUE(ParseIconFamily(good, &entries));
}
