// The icon family format: reading, writing, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/icons/IconFamilyFormat.h"
#include "platform/icons/Icons.h"
#include "platform/icons/tests/IconFixtures.h"

using iconfixtures::BE32;
using iconfixtures::Family;
using macplatform::icons::FamilyEntry;
using macplatform::icons::ParseIconFamily;
using macplatform::icons::WriteIconFamily;

namespace {

Handle HandleOf(const std::string& bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::string BytesOf(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

}  // namespace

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

TEST(IconFamilyFormat, AnEmptyFamilyIsItsHeader) {
  std::string out;
  ASSERT_TRUE(WriteIconFamily({}, &out));
  EXPECT_EQ(out, std::string("icns\0\0\0\x08", 8));
  std::vector<FamilyEntry> entries;
  EXPECT_TRUE(ParseIconFamily(out, &entries));
  EXPECT_TRUE(entries.empty());
}

TEST(IconFamilyFormat, RefusesMalformedBytes) {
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
    std::vector<FamilyEntry> entries = {{'junk', "x"}};
    EXPECT_FALSE(ParseIconFamily(row.bytes, &entries));
    EXPECT_TRUE(entries.empty());
  }
  std::vector<FamilyEntry> entries;
  EXPECT_TRUE(ParseIconFamily(good, &entries));
}

TEST(IconFamilyHandles, GetAndSetEntryData) {
  IconFamilyHandle family = HandleOf(Family({{"ICN#", "abcd"}, {"ic08", "png!"}}));
  Handle h = NewHandle(0);
  ASSERT_EQ(GetIconFamilyData(family, 'ic08', h), noErr);
  EXPECT_EQ(BytesOf(h), "png!");
  EXPECT_EQ(GetIconFamilyData(family, 'is32', h), noSuchIconErr);
  EXPECT_EQ(BytesOf(h), "png!");

  Handle longer = HandleOf("ABCDEFGH");
  ASSERT_EQ(SetIconFamilyData(family, 'ICN#', longer), noErr);  // replaced in place
  ASSERT_EQ(SetIconFamilyData(family, 'is32', longer), noErr);  // appended
  EXPECT_EQ(BytesOf(family), Family({{"ICN#", "ABCDEFGH"}, {"ic08", "png!"}, {"is32", "ABCDEFGH"}}));
  EXPECT_EQ(BytesOf(longer), "ABCDEFGH");

  Handle notFamily = HandleOf(std::string("icns\0\0\0\x09x", 9));
  EXPECT_EQ(GetIconFamilyData(notFamily, 'ICN#', h), paramErr);
  EXPECT_EQ(SetIconFamilyData(notFamily, 'ICN#', h), paramErr);
  EXPECT_EQ(BytesOf(notFamily), std::string("icns\0\0\0\x09x", 9));
  for (Handle x : {family, h, longer, notFamily}) DisposeHandle(x);
}
