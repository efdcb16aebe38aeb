// The Apple Event Manager's coercions between an icon record ('reco') and
// an icon family ('ifam', the .icns bytes).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/appleevents/AEInternal.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/icons/Icons.h"
#include "platform/resourcetypes/tests/IconFixtures.h"

using iconfixtures::Family;
using macplatform::ae::ScopedDesc;

namespace {

// Sizes the buffer from AEGetDescDataSize, then reads the data into it; a failed read is recorded,
// but the zero-filled string is still returned.
std::string DataOf(const AEDesc* d) {
  std::string s(size_t(AEGetDescDataSize(d)), '\0');
  EXPECT_EQ(AEGetDescData(d, s.data(), Size(s.size())), noErr);
  return s;
}

// typeWildCard fetches the item without coercion, so its own type comes back through *type
// together with its bytes.
std::string Param(const AEDesc* record, AEKeyword key, DescType* type) {
  ScopedDesc item;
  EXPECT_EQ(AEGetParamDesc(record, key, typeWildCard, &item), noErr);
  *type = item.type();
  return DataOf(item.get());
}

}  // namespace

// Coercion to a family writes each record item as an entry keyed by its type, in the record's
// order; coercing back gives the same three keys, types and bytes.
TEST(IconCoercion, ARecordOfIconsBecomesAFamilyAndBack) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  ScopedDesc record;
  // Passing true to AECreateList makes an empty record rather than a list.
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, 'ICN#', 'ICN#', std::string(256, '\x0F').data(), 256), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, 'il32', 'il32', "\x01\x02\x03", 3), noErr);
  // Item data is carried as bytes, whatever it contains.
  ASSERT_EQ(AEPutParamPtr(&record, 'ic09', 'ic09', png.data(), Size(png.size())), noErr);

  ScopedDesc family;
  ASSERT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), noErr);
  EXPECT_EQ(family.type(), DescType('ifam'));
  EXPECT_EQ(DataOf(family.get()),
            Family({{"ICN#", std::string(256, '\x0F')}, {"il32", "\x01\x02\x03"}, {"ic09", png}}));

  ScopedDesc again;
  ASSERT_EQ(AECoerceDesc(family.get(), typeAERecord, &again), noErr);
  EXPECT_EQ(again.type(), DescType('reco'));
  long count = 0;
  ASSERT_EQ(AECountItems(again.get(), &count), noErr);
  EXPECT_EQ(count, 3);
  DescType type = 0;
  EXPECT_EQ(Param(again.get(), 'ICN#', &type), std::string(256, '\x0F'));
  EXPECT_EQ(type, DescType('ICN#'));
  EXPECT_EQ(Param(again.get(), 'il32', &type), "\x01\x02\x03");
  EXPECT_EQ(type, DescType('il32'));
  EXPECT_EQ(Param(again.get(), 'ic09', &type), png);
  EXPECT_EQ(type, DescType('ic09'));
}

// A fixture family of nine entries, one of them an 'info' text entry, goes to a record and back
// byte for byte; AECoercePtr takes the same route from raw bytes.
TEST(IconCoercion, AnIcnsFileComesBackByteForByte) {
  const std::string icns = iconfixtures::ModernFamily();
  ScopedDesc family, record, back;
  ASSERT_EQ(AECreateDesc(typeIconFamily, icns.data(), Size(icns.size()), &family), noErr);
  ASSERT_EQ(AECoerceDesc(family.get(), typeAERecord, &record), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(record.get(), &count), noErr);
  EXPECT_EQ(count, 9);
  DescType type = 0;
  EXPECT_EQ(Param(record.get(), 'info', &type), "<?xml version=\"1.0\"?><plist/>");
  ASSERT_EQ(AECoerceDesc(record.get(), typeIconFamily, &back), noErr);
  EXPECT_EQ(DataOf(back.get()), icns);

  // AECoercePtr goes the same way.
  ScopedDesc viaPtr;
  ASSERT_EQ(AECoercePtr(typeIconFamily, icns.data(), Size(icns.size()), typeAERecord, &viaPtr), noErr);
  EXPECT_EQ(viaPtr.type(), DescType('reco'));
}

TEST(IconCoercion, AnEmptyRecordIsAnEmptyFamily) {
  ScopedDesc record, family, back;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), noErr);
  // An empty family is only its header: the 'icns' tag and a total length of 8.
  EXPECT_EQ(DataOf(family.get()), std::string("icns\0\0\0\x08", 8));
  ASSERT_EQ(AECoerceDesc(family.get(), typeAERecord, &back), noErr);
  long count = -1;
  ASSERT_EQ(AECountItems(back.get(), &count), noErr);
  EXPECT_EQ(count, 0);
}

TEST(IconCoercion, WhatCannotConvertWithoutLossIsRefused) {
  // The rows are bytes without the tag, a family cut off at 14 bytes, an entry whose length runs
  // past the total, and a repeated type that would collide as a record key.
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"not a family", "hello, world"},
      {"truncated", Family({{"ICN#", "abcd"}}).substr(0, 14)},
      {"entry length past the end", "icns" + iconfixtures::BE32(16) + "ICN#" + iconfixtures::BE32(9)},
      {"two entries of one type", Family({{"ICN#", "abcd"}, {"ICN#", "efgh"}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedDesc family;
    ASSERT_EQ(AECreateDesc(typeIconFamily, row.bytes.data(), Size(row.bytes.size()), &family), noErr);
    ScopedDesc record;
    EXPECT_EQ(AECoerceDesc(family.get(), typeAERecord, &record), errAECoercionFail);
    // A failed coercion leaves the output descriptor with the null type.
    EXPECT_EQ(record.type(), DescType(typeNull));
  }

  // A parameter that is itself a list has no bytes of its own to carry.
  ScopedDesc record, list, family;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  ASSERT_EQ(AEPutParamDesc(&record, 'ICN#', list.get()), noErr);
  // A list parameter makes the whole coercion fail, not just that one item.
  EXPECT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), errAECoercionFail);
  EXPECT_EQ(family.type(), DescType(typeNull));
}

// A reply's direct object holding a family, coerced to 'list' as the Finder
// requests do, still reads as a record.
TEST(IconCoercion, AListOfOneFamilyBecomesARecord) {
  const std::string icns = Family({{"ICN#", "abcd"}, {"ics#", "efgh"}});
  ScopedDesc family, list, record;
  ASSERT_EQ(AECreateDesc(typeIconFamily, icns.data(), Size(icns.size()), &family), noErr);
  // Family to list gives a list of one item; list to record then unwraps that single family.
  ASSERT_EQ(AECoerceDesc(family.get(), typeAEList, &list), noErr);
  ASSERT_EQ(AECoerceDesc(list.get(), typeAERecord, &record), noErr);
  DescType type = 0;
  EXPECT_EQ(Param(record.get(), 'ics#', &type), "efgh");

  ScopedDesc two, refused;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &two), noErr);
  ASSERT_EQ(AEPutDesc(&two, 0, family.get()), noErr);
  ASSERT_EQ(AEPutDesc(&two, 0, family.get()), noErr);
  // A list of two families is refused rather than merged.
  EXPECT_EQ(AECoerceDesc(two.get(), typeAERecord, &refused), errAECoercionFail);
}

namespace {

// A family of `count` entries of distinct types ('T' and the index in three
// bytes), each holding its index as text; the last one's type is `lastType`
// when given.
std::string ManyEntries(unsigned count, unsigned lastType = 0) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (unsigned i = 0; i < count; ++i) {
    // For example, count 3 with lastType 0x54000000 gives the types 0x54000000, 0x54000001 and
    // 0x54000000, repeating the first.
    const unsigned type = i + 1 == count && lastType != 0 ? lastType : 0x54000000u + i;
    entries.emplace_back(iconfixtures::BE32(type), std::to_string(i));
  }
  return Family(entries);
}

}  // namespace

// One coercion converts at most 4096 entries, and its work grows with the
// entries, not their square: repeated types are not found by looking through
// the record made so far (counted as the items keyed lookups look at).
TEST(IconCoercion, ALargeFamilyConvertsInLinearWorkWithinABound) {
  const std::string icns = ManyEntries(4096);
  ScopedDesc family, record, back;
  ASSERT_EQ(AECreateDesc(typeIconFamily, icns.data(), Size(icns.size()), &family), noErr);
  // The step counter is process-wide, so only the difference across this one coercion is measured.
  const unsigned long before = macplatform::ae::KeyLookupSteps();
  ASSERT_EQ(AECoerceDesc(family.get(), typeAERecord, &record), noErr);
  // That is at most one step per entry, and there are 4096 entries here.
  EXPECT_LE(macplatform::ae::KeyLookupSteps() - before, 4096u);
  long count = 0;
  ASSERT_EQ(AECountItems(record.get(), &count), noErr);
  EXPECT_EQ(count, 4096);
  const struct {
    long index;
    AEKeyword key;
    const char* data;
  } rows[] = {{1, 0x54000000, "0"}, {2048, 0x540007FF, "2047"}, {4096, 0x54000FFF, "4095"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    ScopedDesc item;
    AEKeyword key = 0;
    ASSERT_EQ(AEGetNthDesc(record.get(), row.index, typeWildCard, &key, &item), noErr);
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(item.type(), DescType(row.key));
    EXPECT_EQ(DataOf(item.get()), row.data);
  }
  ASSERT_EQ(AECoerceDesc(record.get(), typeIconFamily, &back), noErr);
  EXPECT_EQ(DataOf(back.get()), icns);

  // A repeated type is still found when the two are far apart.
  const std::string repeated = ManyEntries(4096, 0x54000000);
  ScopedDesc twice, refused;
  ASSERT_EQ(AECreateDesc(typeIconFamily, repeated.data(), Size(repeated.size()), &twice), noErr);
  const unsigned long beforeRepeated = macplatform::ae::KeyLookupSteps();
  EXPECT_EQ(AECoerceDesc(twice.get(), typeAERecord, &refused), errAECoercionFail);
  EXPECT_LE(macplatform::ae::KeyLookupSteps() - beforeRepeated, 4096u);
  EXPECT_EQ(refused.type(), DescType(typeNull));
}

TEST(IconCoercion, MoreEntriesThanOneRequestMayCostAreRefused) {
  // A family of 4097 entries, and one of 20,000 empty ones.
  std::string empties = "icns" + iconfixtures::BE32(8 + 20000 * 8);
  for (unsigned i = 0; i < 20000; ++i) empties += iconfixtures::BE32(0x54000000u + i) + iconfixtures::BE32(8);
  for (const std::string& icns : {ManyEntries(4097), empties}) {
    SCOPED_TRACE(icns.size());
    ScopedDesc family, record;
    ASSERT_EQ(AECreateDesc(typeIconFamily, icns.data(), Size(icns.size()), &family), noErr);
    // Too many entries gives errAEIndexTooLarge rather than errAECoercionFail, which keeps the
    // size limit apart from a malformed family.
    EXPECT_EQ(AECoerceDesc(family.get(), typeAERecord, &record), errAEIndexTooLarge);
    EXPECT_EQ(record.type(), DescType(typeNull));
  }
  // A record of 4097 icons the same way.
  ScopedDesc record, family;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  // The opposite direction: a record of 4097 items hits the same limit when coerced to a family.
  for (unsigned i = 0; i < 4097; ++i) ASSERT_EQ(AEPutParamPtr(&record, 0x54000000u + i, 'TEXT', "x", 1), noErr);
  EXPECT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), errAEIndexTooLarge);
  EXPECT_EQ(family.type(), DescType(typeNull));
}
