// ClassicIconsTest.cpp — the classic icon types made of pixels, read back
// through the icon family format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/MacErrors.h"
#include "platform/resourcetypes/ClassicIcons.h"
#include "platform/resourcetypes/IconFamilyFormat.h"

namespace {

using namespace macplatform::resourcetypes;

IconImage Solid(int size, UInt8 r, UInt8 g, UInt8 b, UInt8 a) {
  IconImage image;
  image.size = size;
  for (int i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

std::vector<FamilyEntry> Entries(const std::string& family) {
  std::vector<FamilyEntry> entries;
  EXPECT_TRUE(ParseIconFamily(family, &entries));
  return entries;
}

std::string Repeat(int n, char c) { return std::string(size_t(n), c); }

TEST(ClassicIcons, TypesOfPixels) {
  // Opaque black everywhere; the small one transparent white.
  std::string family;
  ASSERT_EQ(noErr, ClassicIconFamily(Solid(32, 0, 0, 0, 255), Solid(16, 255, 255, 255, 0), &family));
  const auto entries = Entries(family);
  ASSERT_EQ(10u, entries.size());
  struct Row {
    OSType type;
    std::string data;
  } rows[] = {
      {'ICN#', Repeat(256, '\xFF')},
      {'l8mk', Repeat(1024, '\xFF')},
      // 1024 zeros a channel: runs of 130 (0xFF 0x00) seven times, then 114.
      {'il32', [] {
         std::string c;
         for (int i = 0; i < 7; ++i) c += std::string("\xFF\x00", 2);
         c += std::string("\xEF\x00", 2);
         return c + c + c;
       }()},
      {'icl8', Repeat(1024, '\xFF')},
      {'icl4', Repeat(512, '\xFF')},
      {'ics#', Repeat(64, '\0')},
      {'s8mk', Repeat(256, '\0')},
      // 256 of 0xFF a channel: a run of 130, then one of 126.
      {'is32', std::string("\xFF\xFF\xFB\xFF\xFF\xFF\xFB\xFF\xFF\xFF\xFB\xFF", 12)},
      {'ics8', Repeat(256, '\0')},
      {'ics4', Repeat(128, '\0')},
  };
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].type, entries[i].type);
    EXPECT_EQ(rows[i].data, std::string(entries[i].data));
  }
  EXPECT_EQ(paramErr, ClassicIconFamily(Solid(16, 0, 0, 0, 255), Solid(16, 0, 0, 0, 255), &family));
}

TEST(ClassicIcons, ColourTables) {
  // Pure red: levels R 0 (FF), G 5, B 5 give cube entry 35 (0x23); in the
  // 4-bit table it is nearest entry 3 (DD0806).
  std::string family;
  ASSERT_EQ(noErr, ClassicIconFamily(Solid(32, 255, 0, 0, 255), Solid(16, 0x66, 0x99, 0xFF, 255), &family));
  const auto entries = Entries(family);
  ASSERT_EQ(10u, entries.size());
  EXPECT_EQ(Repeat(1024, '\x23'), std::string(entries[3].data));  // icl8
  EXPECT_EQ(Repeat(512, '\x33'), std::string(entries[4].data));   // icl4
  // 66 99 FF: levels 3, 2, 0: 3*36 + 2*6 + 0 = 120.
  EXPECT_EQ(Repeat(256, char(120)), std::string(entries[8].data));  // ics8
}

}  // namespace
