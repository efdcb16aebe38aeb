// Tests of the resource file format and the AppleDouble codec against
// fixtures written byte by byte from the formats.
#include "platform/files/AppleDouble.h"
#include "platform/resources/ResourceFormat.h"

#include <gtest/gtest.h>

#include "platform/resources/tests/Fixtures.h"

using namespace macplatform::files;
using namespace macplatform::resources;
using resfixtures::B;

// EmptyFork() must match the fixture byte for byte: 16-byte header, 240 reserved bytes, the header
// copy and a 30-byte map whose type count reads 0xFFFF, the count-1 form of zero types, so 16 +
// 240 + 30 = 286.
TEST(ResourceFormat, EmptyForkIsThe286BytesTheMacWrites) {
  EXPECT_EQ(EmptyFork(), resfixtures::EmptyForkBytes());
  ForkMap map;
  ASSERT_EQ(ParseFork(resfixtures::EmptyForkBytes(), &map), noErr);
  EXPECT_TRUE(map.types.empty());
}

TEST(ResourceFormat, ParsesTypesReferencesNamesAndData) {
  const std::string fork = resfixtures::TwoResourceFork();
  ForkMap map;
  ASSERT_EQ(ParseFork(fork, &map), noErr);
  ASSERT_EQ(map.types.size(), 2u);
  EXPECT_EQ(map.types[0].type, 'ICN#');
  // RefsOf reads the type's reference list out of the fork bytes, so `fork` must be the same bytes
  // ParseFork saw.
  const std::vector<RefEntry> icons = RefsOf(fork, map, map.types[0]);
  ASSERT_EQ(icons.size(), 1u);
  const RefEntry& icon = icons[0];
  EXPECT_EQ(icon.id, 128);
  EXPECT_TRUE(icon.named);
  EXPECT_EQ(icon.name, "Icon");
  EXPECT_EQ(icon.attrs, 0x20);
  // dataOffset is an absolute position in the fork, past the 4-byte length: data starts at 256, so
  // "ABCD" begins at 260.
  EXPECT_EQ(fork.substr(icon.dataOffset, icon.dataLength), "ABCD");
  EXPECT_EQ(map.types[1].type, 'scpt');
  const std::vector<RefEntry> scripts = RefsOf(fork, map, map.types[1]);
  ASSERT_EQ(scripts.size(), 1u);
  const RefEntry& script = scripts[0];
  EXPECT_FALSE(script.named);
  EXPECT_EQ(fork.substr(script.dataOffset, script.dataLength), "xyz");
}

// With no reserved bytes, a filled header copy and file attributes 0, WriteFork must reproduce
// TwoResourceFork exactly, offsets and the name list at 70 included.
TEST(ResourceFormat, WritesTheMacsLayout) {
  std::vector<OutType> types = {
      {'ICN#', {{128, true, "Icon", 0x20, "ABCD"}}},
      {'scpt', {{128, false, "", 0, "xyz"}}},
      {'none', {}},  // an empty type is left out
  };
  std::string bytes;
  ASSERT_EQ(WriteFork({}, false, 0, types, &bytes), noErr);
  EXPECT_EQ(bytes, resfixtures::TwoResourceFork());
}

TEST(ResourceFormat, KeepsReservedBytesAndAZeroMapHeader) {
  std::string fork = resfixtures::TwoResourceFork();
  // Byte 100 lies in the 240 reserved bytes (16 to 255) after the header.
  fork[100] = 'R';                               // application bytes
  // The map starts at 271, that is 256 plus the 15 data bytes, and its first 16 bytes are the
  // header copy.
  fork.replace(271, 16, std::string(16, '\0'));  // map header copy left zero
  ForkMap map;
  ASSERT_EQ(ParseFork(fork, &map), noErr);
  EXPECT_TRUE(map.mapHeaderZero);
  std::vector<OutType> types = {{'ICN#', {{128, true, "Icon", 0x20, "ABCD"}}}, {'scpt', {{128, false, "", 0, "xyz"}}}};
  std::string bytes;
  // Handing back what ParseFork recorded (reserved bytes, the zero header flag, file attributes)
  // must give back the altered fork unchanged.
  ASSERT_EQ(WriteFork(map.reserved, map.mapHeaderZero, map.fileAttrs, types, &bytes), noErr);
  EXPECT_EQ(bytes, fork);
}

// Every row corrupts one field of the 346-byte fixture. Map offsets count from 271: type list
// offset at +24, type count at +28, first type entry at +30 (count at +34, list offset at +36),
// references at +46 and +58, names at +70.
TEST(ResourceFormat, RefusesMalformedMaps) {
  const std::string good = resfixtures::TwoResourceFork();
  auto with = [&](size_t at, std::string bytes) {
    std::string f = good;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  // Only an empty input gives eofErr, the code for no fork at all; any fork that is present but
  // malformed gives mapReadErr.
  struct Row {
    const char* what;
    std::string bytes;
    OSErr expected;
  } rows[] = {
      {"empty", "", eofErr},
      {"shorter than the header", good.substr(0, 15), mapReadErr},
      {"cut inside the map", good.substr(0, good.size() - 1), mapReadErr},
      {"data past the end", with(8, B({0, 0, 0x10, 0})), mapReadErr},
      {"map length too small", with(12, B({0, 0, 0, 20})), mapReadErr},
      {"data offset inside the header", with(0, B({0, 0, 0, 4})), mapReadErr},
      {"type list past the map", with(271 + 24, B({0, 0x50})), mapReadErr},
      {"type list inside the map header", with(271 + 24, B({0, 4})), mapReadErr},
      {"too many types", with(271 + 28, B({0, 9})), mapReadErr},
      {"reference count past the map", with(271 + 30 + 4, B({0, 7})), mapReadErr},
      {"reference list past the map", with(271 + 30 + 6, B({0, 0x40})), mapReadErr},
      {"name past the map", with(271 + 46 + 2, B({0, 9})), mapReadErr},
      {"name longer than the map", with(271 + 70, B({9})), mapReadErr},
      {"data offset past the data", with(271 + 58 + 5, B({0, 0, 13})), mapReadErr},
      {"data length past the data", with(256 + 8, B({0, 0, 0, 9})), mapReadErr},
      {"every count at its largest", with(271 + 28, B({0xFF, 0xFE})), mapReadErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh map per row, so one row's partial parse cannot affect the next.
    ForkMap map;
    EXPECT_EQ(ParseFork(row.bytes, &map), row.expected);
  }
}

// The header is 26 bytes and each entry 12, so entries start at 50. The fork is the last entry, so
// it is rewritten where it lies with a new length, and the Finder information stays at 50.
TEST(AppleDouble, ReplacesTheLastForkInPlaceAndKeepsFinderInformation) {
  const std::string file = resfixtures::AppleDoubleWith("old fork");
  std::vector<DoubleEntry> entries;
  ASSERT_TRUE(ParseAppleDouble(file, &entries));
  EXPECT_EQ(ForkOfAppleDouble(file, entries), "old fork");
  std::string out;
  ASSERT_EQ(ReplaceForkInAppleDouble(file, entries, "a longer new fork", &out), noErr);
  EXPECT_EQ(out, resfixtures::AppleDoubleWith("a longer new fork"));
}

// The fork cannot grow in place ahead of another entry. It is written at the end, 54 + 32 = 86,
// and its old 4 bytes are zeroed, not closed up.
TEST(AppleDouble, MovesAForkThatIsNotLastToTheEnd) {
  // Fork (entry 2, 4 bytes at 50) before the Finder information (9 at 54).
  std::string file = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + B({0, 2});
  file += B({0, 0, 0, 2, 0, 0, 0, 50, 0, 0, 0, 4});
  file += B({0, 0, 0, 9, 0, 0, 0, 54, 0, 0, 0, 32});
  file += "FORK" + resfixtures::FinderInfoEntry();
  std::vector<DoubleEntry> entries;
  ASSERT_TRUE(ParseAppleDouble(file, &entries));
  std::string out;
  ASSERT_EQ(ReplaceForkInAppleDouble(file, entries, "new", &out), noErr);
  std::string expected = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + B({0, 2});
  expected += B({0, 0, 0, 2, 0, 0, 0, 86, 0, 0, 0, 3});
  expected += B({0, 0, 0, 9, 0, 0, 0, 54, 0, 0, 0, 32});
  expected += std::string(4, '\0') + resfixtures::FinderInfoEntry() + "new";
  EXPECT_EQ(out, expected);
}

// The table grows from one entry to two, so the Finder information moves from 38 to 50 and the
// fork follows at 82. The result equals the layout AppleDoubleWith builds.
TEST(AppleDouble, AddsAForkEntryBehindTheOthers) {
  // Only Finder information, right after a one-entry table: the entries
  // move down 12 bytes to make room.
  std::string file = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + B({0, 1});
  file += B({0, 0, 0, 9, 0, 0, 0, 38, 0, 0, 0, 32}) + resfixtures::FinderInfoEntry();
  std::vector<DoubleEntry> entries;
  ASSERT_TRUE(ParseAppleDouble(file, &entries));
  std::string out;
  ASSERT_EQ(ReplaceForkInAppleDouble(file, entries, "fork", &out), noErr);
  EXPECT_EQ(out, resfixtures::AppleDoubleWith("fork"));
}

// "table past the end" keeps 40 bytes where the two-entry table needs 50. "two forks" rewrites the
// Finder information entry's ID as 2.
TEST(AppleDouble, RefusesMalformedHeaders) {
  const std::string good = resfixtures::AppleDoubleWith("fork");
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"bad magic", B({0, 5, 0x16, 0x00}) + good.substr(4)},
      {"AppleSingle version 1", good.substr(0, 4) + B({0, 1, 0, 0}) + good.substr(8)},
      {"table past the end", good.substr(0, 40)},
      {"entry past the end", good.substr(0, good.size() - 1)},
      {"two forks", good.substr(0, 26) + B({0, 0, 0, 2}) + good.substr(30)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<DoubleEntry> entries;
    EXPECT_FALSE(ParseAppleDouble(row.bytes, &entries));
  }
}

// The empty entry at 60 lies beyond the fork's end at 54, up against the end of the file. After
// the rewrite the fork is also at 60, and re-parsing shows neither entry points past the output's
// end.
TEST(AppleDouble, AnEmptyEntryAfterTheForkStaysInsideTheFile) {
  // Fork (4 bytes at 50), then an empty entry 3 at 60, past the fork's end.
  std::string file = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + B({0, 2});
  file += B({0, 0, 0, 2, 0, 0, 0, 50, 0, 0, 0, 4});
  file += B({0, 0, 0, 3, 0, 0, 0, 60, 0, 0, 0, 0});
  file += "FORK" + std::string(6, 'x');
  std::vector<DoubleEntry> entries;
  ASSERT_TRUE(ParseAppleDouble(file, &entries));
  std::string out;
  ASSERT_EQ(ReplaceForkInAppleDouble(file, entries, "new", &out), noErr);
  std::vector<DoubleEntry> again;
  ASSERT_TRUE(ParseAppleDouble(out, &again));
  EXPECT_EQ(ForkOfAppleDouble(out, again), "new");
  EXPECT_EQ(again[0].offset, 60u);
  EXPECT_EQ(again[1].offset, 60u);
}

// The entry count is 16 bits: a table of 65,535 entries is full, and adding
// the fork's entry is refused rather than stored as a count of 0.
TEST(AppleDouble, AFullTableTakesNoForkEntry) {
  struct Row {
    size_t entries;
    OSErr expected;
  } rows[] = {{65534, noErr}, {65535, dskFulErr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entries);
    // The Finder information sits right after the table, at 26 + 12 × count, and every empty entry
    // points just past it.
    const std::string file = resfixtures::AppleDoubleWithEntries(row.entries);
    std::vector<DoubleEntry> entries;
    ASSERT_TRUE(ParseAppleDouble(file, &entries));
    ASSERT_EQ(entries.size(), row.entries);
    // Failure must leave `out` as it was, so a caller never sees a half-built file.
    std::string out = "untouched";
    ASSERT_EQ(ReplaceForkInAppleDouble(file, entries, "fork", &out), row.expected);
    if (row.expected != noErr) {
      EXPECT_EQ(out, "untouched");
      continue;
    }
    std::vector<DoubleEntry> again;
    ASSERT_TRUE(ParseAppleDouble(out, &again));
    EXPECT_EQ(again.size(), 65535u);
    EXPECT_EQ(ForkOfAppleDouble(out, again), "fork");
    // Entry 0 is still the Finder information, at its new offset once the table has grown by one
    // entry.
    EXPECT_EQ(out.substr(again[0].offset, 32), resfixtures::FinderInfoEntry());
  }
}

// Type and reference counts are stored as count-1 in 16 bits, and the name
// list's offset in 16 bits: a map that would not fit is refused, never
// stored wrapped.
TEST(ResourceFormat, WritingRefusesMapsTheFieldsCannotHold) {
  // Each reference is unnamed and holds one byte, so only the entry count grows the map.
  const auto refs = [](size_t n) {
    std::vector<OutRef> out;
    for (size_t i = 0; i < n; ++i) out.push_back(OutRef{static_cast<SInt16>(i), false, "", 0, "x"});
    return out;
  };
  struct Row {
    const char* what;
    std::vector<OutType> types;
    OSErr expected;
  } rows[] = {
      // 28 + 2 + 8 + 12 * 5458 = 65534: the last that fits.
      {"5458 references", {{'TEXT', refs(5458)}}, noErr},
      {"5459 references", {{'TEXT', refs(5459)}}, dskFulErr},
      {"65536 references", {{'TEXT', refs(65536)}}, dskFulErr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The sentinel shows that a refused write leaves the output string alone.
    std::string bytes = "untouched";
    EXPECT_EQ(WriteFork({}, false, 0, row.types, &bytes), row.expected);
    if (row.expected != noErr) {
      EXPECT_EQ(bytes, "untouched");
      continue;
    }
    ForkMap map;
    ASSERT_EQ(ParseFork(bytes, &map), noErr);
    ASSERT_EQ(map.types.size(), 1u);
    // The stored count-1 must read back as the full count, 5458 here.
    EXPECT_EQ(map.types[0].count, row.types[0].refs.size());
  }
  EXPECT_FALSE(MapFits(65536, 65536));  // 65,536 types: count-1 would read as "none"
  // This matches the 5458-reference row above, the largest single-type map that is accepted.
  EXPECT_TRUE(MapFits(1, 5458));
}
