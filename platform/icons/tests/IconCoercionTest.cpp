// The Apple Event Manager's coercions between an icon record ('reco') and
// an icon family ('ifam', the .icns bytes).
#include <gtest/gtest.h>

#include <string>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/icons/Icons.h"
#include "platform/icons/tests/IconFixtures.h"

using iconfixtures::Family;
using macplatform::ae::ScopedDesc;

namespace {

std::string DataOf(const AEDesc* d) {
  std::string s(size_t(AEGetDescDataSize(d)), '\0');
  EXPECT_EQ(AEGetDescData(d, s.data(), Size(s.size())), noErr);
  return s;
}

std::string Param(const AEDesc* record, AEKeyword key, DescType* type) {
  ScopedDesc item;
  EXPECT_EQ(AEGetParamDesc(record, key, typeWildCard, &item), noErr);
  *type = item.type();
  return DataOf(item.get());
}

}  // namespace

TEST(IconCoercion, ARecordOfIconsBecomesAFamilyAndBack) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  ScopedDesc record;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, 'ICN#', 'ICN#', std::string(256, '\x0F').data(), 256), noErr);
  ASSERT_EQ(AEPutParamPtr(&record, 'il32', 'il32', "\x01\x02\x03", 3), noErr);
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
  EXPECT_EQ(DataOf(family.get()), std::string("icns\0\0\0\x08", 8));
  ASSERT_EQ(AECoerceDesc(family.get(), typeAERecord, &back), noErr);
  long count = -1;
  ASSERT_EQ(AECountItems(back.get(), &count), noErr);
  EXPECT_EQ(count, 0);
}

TEST(IconCoercion, WhatCannotConvertWithoutLossIsRefused) {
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
    EXPECT_EQ(record.type(), DescType(typeNull));
  }

  // A parameter that is itself a list has no bytes of its own to carry.
  ScopedDesc record, list, family;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  ASSERT_EQ(AEPutParamDesc(&record, 'ICN#', list.get()), noErr);
  EXPECT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), errAECoercionFail);
  EXPECT_EQ(family.type(), DescType(typeNull));
}

// A reply's direct object holding a family, coerced to 'list' as the Finder
// requests do, still reads as a record.
TEST(IconCoercion, AListOfOneFamilyBecomesARecord) {
  const std::string icns = Family({{"ICN#", "abcd"}, {"ics#", "efgh"}});
  ScopedDesc family, list, record;
  ASSERT_EQ(AECreateDesc(typeIconFamily, icns.data(), Size(icns.size()), &family), noErr);
  ASSERT_EQ(AECoerceDesc(family.get(), typeAEList, &list), noErr);
  ASSERT_EQ(AECoerceDesc(list.get(), typeAERecord, &record), noErr);
  DescType type = 0;
  EXPECT_EQ(Param(record.get(), 'ics#', &type), "efgh");

  ScopedDesc two, refused;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &two), noErr);
  ASSERT_EQ(AEPutDesc(&two, 0, family.get()), noErr);
  ASSERT_EQ(AEPutDesc(&two, 0, family.get()), noErr);
  EXPECT_EQ(AECoerceDesc(two.get(), typeAERecord, &refused), errAECoercionFail);
}
