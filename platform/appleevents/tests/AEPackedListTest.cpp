// Lists kept in their flattened form (received, made from bytes, or built by
// appending) against lists in the item form: the same through every reader,
// changes that turn them into the item form, nesting, and corrupt items
// refused when the list is received.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AEInternal.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/tests/AETestSupport.h"
#include "platform/core/SysCalls.h"

using aetest::Desc;
using aetest::Flat;
using aetest::Print;

namespace {

// True when the descriptor's node is held as a packed (flattened) list; AsPacked gives null for
// the item form.
bool IsPacked(const AEDesc* d) {
  return macplatform::ae::AsPacked(macplatform::ae::NodeOf(d)) != nullptr;
}

// Six items in builder syntax: a number, text, a record holding a list, an object specifier, a
// null descriptor, and raw bytes of an unknown type.
const char kList[] =
    "[1, \"two\", {a:3, b:[4, 5]}, obj {want:type(file), seld:\"x\"}, 'null'(), 'abcd'($0A0B0C$)]";
// How Print shows kList: 'null'() prints as null() and the raw bytes appear inside «».
const char kListPrinted[] =
    "[1, \"two\", {a:3, b:[4, 5]}, obj {want:type(file), seld:\"x\"}, null(), abcd(«0A0B0C»)]";

// The same list in three forms: built by the builder (item form), received
// (unflattened from bytes) and appended one item at a time.
struct Forms {
  Desc built, received, appended;
};

// Builds all three forms from one builder string. The received list is the built list's flattened
// bytes unflattened again; the appended list gets each built item in order through AEPutDesc at
// index 0, which appends. The built list must not be packed, so that the comparisons set the two
// representations against each other.
void MakeForms(const char* format, Forms* f) {
  ASSERT_EQ(AEBuildDesc(&f->built, nullptr, format), noErr);
  ASSERT_FALSE(IsPacked(f->built.get()));
  std::vector<UInt8> bytes = Flat(f->built.get());
  ASSERT_EQ(AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &f->received), noErr);
  ASSERT_EQ(AECreateList(nullptr, 0, false, &f->appended), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(f->built.get(), &count), noErr);
  for (long i = 1; i <= count; ++i) {
    Desc item;
    ASSERT_EQ(AEGetNthDesc(f->built.get(), i, typeWildCard, nullptr, &item), noErr);
    ASSERT_EQ(AEPutDesc(&f->appended, 0, item.get()), noErr);
  }
}

TEST(AEPackedList, ReceivedAndAppendedListsArePackedAndReadLikeBuiltOnes) {
  Forms f;
  MakeForms(kList, &f);
  EXPECT_TRUE(IsPacked(f.received.get()));
  EXPECT_TRUE(IsPacked(f.appended.get()));

  const AEDesc* forms[] = {f.built.get(), f.received.get(), f.appended.get()};
  const char* names[] = {"built", "received", "appended"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    const AEDesc* d = forms[k];
    long count = 0;
    ASSERT_EQ(AECountItems(d, &count), noErr);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(Print(d), kListPrinted);
    // All three forms flatten to the same bytes and hold the same data as the built list.
    EXPECT_EQ(Flat(d), Flat(f.built.get()));
    EXPECT_EQ(aetest::Data(d), aetest::Data(f.built.get()));

    // Every item by each reader.
    for (long i = 1; i <= count; ++i) {
      SCOPED_TRACE(i);
      Desc mine, theirs;
      AEKeyword key = 0;
      ASSERT_EQ(AEGetNthDesc(d, i, typeWildCard, &key, &mine), noErr);
      ASSERT_EQ(AEGetNthDesc(f.built.get(), i, typeWildCard, nullptr, &theirs), noErr);
      // Items of a list report the typeWildCard keyword.
      EXPECT_EQ(key, AEKeyword(typeWildCard));
      EXPECT_EQ(mine.get()->descriptorType, theirs.get()->descriptorType);
      EXPECT_EQ(Flat(mine.get()), Flat(theirs.get()));
      DescType type = 0;
      Size size = -1;
      ASSERT_EQ(AESizeOfNthItem(d, i, &type, &size), noErr);
      EXPECT_EQ(type, theirs.get()->descriptorType);
      // AESizeOfNthItem gives the item's type and data size without copying the data.
      EXPECT_EQ(size, AEGetDescDataSize(theirs.get()));
    }

    // Coerced on the way out, and cut to the buffer.
    SInt32 one = 0;
    DescType type = 0;
    Size size = 0;
    ASSERT_EQ(AEGetNthPtr(d, 1, typeSInt32, nullptr, &type, &one, 4, &size), noErr);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(type, typeSInt32);
    char text[2] = {};
    // A 2-byte buffer takes "tw" while size still reports all 3 bytes of "two", so a caller can
    // see that the data was cut.
    ASSERT_EQ(AEGetNthPtr(d, 2, typeUTF8Text, nullptr, &type, text, 2, &size), noErr);
    EXPECT_EQ(std::string(text, 2), "tw");
    EXPECT_EQ(size, 3);
    UInt8 raw[3] = {};
    // With typeWildCard the raw item comes back with its own type and bytes unchanged.
    ASSERT_EQ(AEGetNthPtr(d, 6, typeWildCard, nullptr, &type, raw, 3, &size), noErr);
    EXPECT_EQ(type, DescType('abcd'));
    EXPECT_EQ(raw[0], 0x0A);
    EXPECT_EQ(raw[2], 0x0C);
    // The third item is a record, which does not coerce to SInt32.
    EXPECT_EQ(AEGetNthPtr(d, 3, typeSInt32, nullptr, &type, &one, 4, &size), errAECoercionFail);

    // Errors.
    Desc none;
    // Indexes start at 1: both 0 and count + 1 (7) are refused.
    EXPECT_EQ(AEGetNthDesc(d, 0, typeWildCard, nullptr, &none), errAEIllegalIndex);
    EXPECT_EQ(AEGetNthDesc(d, 7, typeWildCard, nullptr, &none), errAEIllegalIndex);
    EXPECT_EQ(AESizeOfNthItem(d, 7, &type, &size), errAEIllegalIndex);
    // Keyed access on a list fails with a wrong-data-type error.
    EXPECT_EQ(AEGetKeyDesc(d, 'a   ', typeWildCard, &none), errAEWrongDataType);
    EXPECT_EQ(AECoerceDesc(d, typeAERecord, &none), errAECoercionFail);  // no keywords
  }
}

// Coercing a record to a list keeps each item's keyword. The received packed list still reports
// 'abcd' for item 1 and coerces back to the same record.
TEST(AEPackedList, KeywordsOfARecordTurnedIntoAListTravelWithIt) {
  Desc record, list, received, back;
  ASSERT_EQ(AEBuildDesc(&record, nullptr, "{abcd:1, wxyz:[2]}"), noErr);
  ASSERT_EQ(AECoerceDesc(record.get(), typeAEList, &list), noErr);
  std::vector<UInt8> bytes = Flat(list.get());
  ASSERT_EQ(AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &received), noErr);
  ASSERT_TRUE(IsPacked(received.get()));
  AEKeyword key = 0;
  SInt32 value = 0;
  ASSERT_EQ(AEGetNthPtr(received.get(), 1, typeSInt32, &key, nullptr, &value, 4, nullptr), noErr);
  EXPECT_EQ(key, AEKeyword('abcd'));
  EXPECT_EQ(value, 1);
  ASSERT_EQ(AECoerceDesc(received.get(), typeAERecord, &back), noErr);
  EXPECT_EQ(Print(back.get()), "{abcd:1, wxyz:[2]}");
}

// Each change is applied to a packed list made in two ways. A duplicate and an item taken out
// before the change must keep their old values, and later changes to either of them must not reach
// the list.
TEST(AEPackedList, ChangesOtherThanAppendsLeaveCopiesAndTakenItemsAlone) {
  struct Case {
    const char* name;
    OSErr (*change)(AEDescList*);
    const char* after;
  };
  // Index 0 and index count + 1 (here 4) both append.
  const Case cases[] = {
      {"append", [](AEDescList* l) { return AEPutPtr(l, 0, typeChar, "z", 1); },
       "[1, {a:[2, 3]}, \"x\", \"z\"]"},
      {"append at count + 1", [](AEDescList* l) { return AEPutPtr(l, 4, typeChar, "z", 1); },
       "[1, {a:[2, 3]}, \"x\", \"z\"]"},
      {"replace the middle",
       [](AEDescList* l) {
         SInt32 v = 9;
         return AEPutPtr(l, 2, typeSInt32, &v, 4);
       },
       "[1, 'long'(9), \"x\"]"},
      {"replace the last", [](AEDescList* l) { return AEPutPtr(l, 3, typeChar, "y", 1); },
       "[1, {a:[2, 3]}, \"y\"]"},
      {"delete the first", [](AEDescList* l) { return AEDeleteItem(l, 1); },
       "[{a:[2, 3]}, \"x\"]"},
      {"delete then append",
       [](AEDescList* l) {
         // Deletes the last item and then appends, so "z" takes the place of "x".
         OSErr err = AEDeleteItem(l, 3);
         return err != noErr ? err : AEPutPtr(l, 0, typeChar, "z", 1);
       },
       "[1, {a:[2, 3]}, \"z\"]"},
  };
  const char kBefore[] = "[1, {a:[2, 3]}, \"x\"]";
  for (const Case& c : cases) {
    for (bool received : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (received ? ", received" : ", appended"));
      Desc built, list;
      ASSERT_EQ(AEBuildDesc(&built, nullptr, kBefore), noErr);
      if (received) {
        std::vector<UInt8> bytes = Flat(built.get());
        ASSERT_EQ(AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &list), noErr);
      } else {
        ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
        // Putting each item at index i, which is count + 1 at that point, appends, so this list is
        // packed as well.
        for (long i = 1; i <= 3; ++i) {
          Desc item;
          ASSERT_EQ(AEGetNthDesc(built.get(), i, typeWildCard, nullptr, &item), noErr);
          ASSERT_EQ(AEPutDesc(&list, i, item.get()), noErr);
        }
      }
      // Both forms must be packed before the change, so that each case exercises the packed form.
      ASSERT_TRUE(IsPacked(list.get()));
      Desc copy, taken;
      ASSERT_EQ(AEDuplicateDesc(list.get(), &copy), noErr);
      ASSERT_EQ(AEGetNthDesc(list.get(), 2, typeWildCard, nullptr, &taken), noErr);

      ASSERT_EQ(c.change(&list), noErr);
      EXPECT_EQ(Print(list.get()), c.after);
      EXPECT_EQ(Print(copy.get()), kBefore);
      // The item taken out keeps its value whatever the case did to position 2.
      EXPECT_EQ(Print(taken.get()), "{a:[2, 3]}");
      // What was taken changes on its own.
      ASSERT_EQ(AEPutKeyPtr(&taken, 'b   ', typeUTF8Text, "q", 1), noErr);
      EXPECT_EQ(Print(copy.get()), kBefore);
      // The copy can be appended to and changed too, apart from the list.
      ASSERT_EQ(AEPutPtr(&copy, 0, typeChar, "c", 1), noErr);
      ASSERT_EQ(AEDeleteItem(&copy, 1), noErr);
      EXPECT_EQ(Print(copy.get()), "[{a:[2, 3]}, \"x\", \"c\"]");
      EXPECT_EQ(Print(list.get()), c.after);
    }
  }
}

TEST(AEPackedList, AListInARecordInAList) {
  Desc built, received;
  ASSERT_EQ(AEBuildDesc(&built, nullptr, "[{name:\"a\", kids:[1, {deep:[2, 3]}]}, 4]"), noErr);
  std::vector<UInt8> bytes = Flat(built.get());
  // AECreateDesc with typeAEList accepts the flattened bytes and also gives a packed list.
  ASSERT_EQ(AECreateDesc(typeAEList, bytes.data(), Size(bytes.size()), &received), noErr);
  ASSERT_TRUE(IsPacked(received.get()));

  Desc record, kids, inner, deep;
  ASSERT_EQ(AEGetNthDesc(received.get(), 1, typeAERecord, nullptr, &record), noErr);
  EXPECT_TRUE(AECheckIsRecord(record.get()));
  ASSERT_EQ(AEGetKeyDesc(record.get(), 'kids', typeAEList, &kids), noErr);
  // A list read out of a record inside a packed list is packed too.
  EXPECT_TRUE(IsPacked(kids.get()));
  long count = 0;
  ASSERT_EQ(AECountItems(kids.get(), &count), noErr);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(AEGetNthDesc(kids.get(), 2, typeWildCard, nullptr, &inner), noErr);
  ASSERT_EQ(AEGetKeyDesc(inner.get(), 'deep', typeWildCard, &deep), noErr);
  SInt32 three = 0;
  ASSERT_EQ(AEGetNthPtr(deep.get(), 2, typeSInt32, nullptr, nullptr, &three, 4, nullptr), noErr);
  EXPECT_EQ(three, 3);

  // Changing the inner list taken out leaves the received list as it came.
  ASSERT_EQ(AEDeleteItem(&kids, 1), noErr);
  // Appends the whole received list into kids, nesting it as one item.
  ASSERT_EQ(AEPutDesc(&kids, 0, received.get()), noErr);
  EXPECT_EQ(Print(kids.get()), "[{deep:[2, 3]}, [{name:\"a\", kids:[1, {deep:[2, 3]}]}, 4]]");
  EXPECT_EQ(Print(received.get()), "[{name:\"a\", kids:[1, {deep:[2, 3]}]}, 4]");
  // The received list still flattens to exactly the bytes it came from, so the changes to kids
  // stayed in kids.
  EXPECT_EQ(Flat(received.get()), bytes);
}

// Offsets in the flattened form of [{a:[1]}] (see docs/platform.md): top
// header 8, the list's element header 12, count 4, then the record's keyword
// 4 and its element header 12, its count 4, the keyword 'a   ' 4, the inner
// list's element header 12, its count 4, its one item's keyword 4, and that
// item's element header (type 'shor', kind, padding, length) and 2 bytes.
TEST(AEPackedList, ACorruptItemDeepInsideIsRefusedWhenTheListIsReceived) {
  Desc built;
  ASSERT_EQ(AEBuildDesc(&built, nullptr, "[{a:[1]}, 2]"), noErr);
  const std::vector<UInt8> good = Flat(built.get());
  // The ten terms add up to 68, the offset at which the inner item's type 'shor' starts.
  const size_t innerItem = 8 + 12 + 4 + 4 + 12 + 4 + 4 + 12 + 4 + 4;
  ASSERT_EQ(std::memcmp(good.data() + innerItem, "shor", 4), 0);
  struct Case {
    const char* name;
    size_t at;
    UInt8 value;
  };
  // Each case changes one byte. Offsets +4 and +6 fall in the item's element header, and +11 is
  // the last byte of its length. innerItem - 5 is the last byte of the inner list's count, and
  // innerItem - 20 is the first byte of the inner list's type.
  const Case cases[] = {
      {"unknown kind", innerItem + 4, 9},
      {"padding set", innerItem + 6, 1},
      {"length past the list", innerItem + 11, 200},
      {"the inner list's count too large", innerItem - 5, 7},
      {"the inner list's type changed", innerItem - 16 - 4, 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UInt8> bad = good;
    bad[c.at] = c.value;
    Desc out;
    EXPECT_EQ(AEUnflattenDescFromBytes(bad.data(), Size(bad.size()), &out), errAECorruptData);
    // A refused list leaves the output descriptor null.
    EXPECT_EQ(out.get()->dataHandle, nullptr);
    // The data of a list, made by AECreateDesc.
    EXPECT_EQ(AECreateDesc(typeAEList, bad.data(), Size(bad.size()), &out), errAECorruptData);
    EXPECT_EQ(out.get()->dataHandle, nullptr);
  }
  // Unchanged, the same bytes are taken.
  Desc out;
  ASSERT_EQ(AEUnflattenDescFromBytes(good.data(), Size(good.size()), &out), noErr);
  EXPECT_TRUE(IsPacked(out.get()));
}

// A thousand specifiers are appended. Both the appended list and the list received from its bytes
// are packed, with one offset per item.
TEST(AEPackedList, AReceivedListHoldsItsFlattenedBytesOnly) {
  Desc list;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  for (int i = 0; i < 1000; ++i) {
    Desc spec;
    ASSERT_EQ(AEBuildDesc(&spec, nullptr,
                          "obj {want:type(file), from:null(), form:name, seld:\"/a/folder/item\"}"),
              noErr);
    ASSERT_EQ(AEPutDesc(&list, 0, spec.get()), noErr);
  }
  std::vector<UInt8> bytes = Flat(list.get());
  Desc received;
  ASSERT_EQ(AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &received), noErr);
  for (const AEDesc* d : {list.get(), received.get()}) {
    const auto* packed = macplatform::ae::AsPacked(macplatform::ae::NodeOf(d));
    ASSERT_NE(packed, nullptr);
    // The list's own header and count are not kept.
    EXPECT_EQ(packed->size, bytes.size() - 8 - 12 - 4);
    EXPECT_EQ(packed->offsets.size(), 1000u);
  }
}

}  // namespace

namespace {

namespace sys = macplatform::sys;

// Appends `n` items of 100 bytes each, the i-th holding i in its first bytes.
OSErr AppendNumbered(AEDescList* list, int from, int n) {
  for (int i = from; i < from + n; ++i) {
    char block[100] = {};
    // The int's bytes go at the start of the block; NumberAt reads them back from there.
    std::memcpy(block, &i, sizeof i);
    OSErr err = AEPutPtr(list, 0, 'blok', block, sizeof block);
    if (err != noErr) return err;
  }
  return noErr;
}

// The number stored in the 'blok' item at index, or -1 when the item cannot be read as 'blok' into
// 100 bytes.
int NumberAt(const AEDescList* list, long index) {
  char block[100] = {};
  if (AEGetNthPtr(list, index, 'blok', nullptr, nullptr, block, sizeof block, nullptr) != noErr)
    return -1;
  int n = -1;
  std::memcpy(&n, block, sizeof n);
  return n;
}

TEST(AEPackedList, ALargeListGrowsAndIsCopiedWhole) {
  // 30,000 items of 120 bytes flattened: about 3.6 MB, past the size where
  // the list's bytes leave malloc.
  Desc list;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
  ASSERT_EQ(AppendNumbered(&list, 0, 20000), noErr);
  Desc shared;
  // The duplicate is taken at 20,000 items; growing the original to 30,000 must leave the
  // duplicate at 20,000.
  ASSERT_EQ(AEDuplicateDesc(list.get(), &shared), noErr);
  ASSERT_EQ(AppendNumbered(&list, 20000, 10000), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(list.get(), &count), noErr);
  EXPECT_EQ(count, 30000);
  ASSERT_EQ(AECountItems(shared.get(), &count), noErr);
  EXPECT_EQ(count, 20000);
  for (long i : {1L, 9999L, 20000L, 30000L}) {
    SCOPED_TRACE(i);
    // AppendNumbered starts at 0, so item i holds i - 1.
    EXPECT_EQ(NumberAt(list.get(), i), int(i - 1));
  }
  EXPECT_EQ(NumberAt(shared.get(), 20000), 19999);
  std::vector<UInt8> bytes = Flat(list.get());
  // Each item flattens to a 4-byte keyword, a 12-byte element header and 100 bytes of data, 116 in
  // all; 24 + 30,000 × 116 = 3,480,024 bytes.
  EXPECT_EQ(bytes.size(), 8 + 12 + 4 + 30000 * (4 + 12 + 100));
  Desc received;
  ASSERT_EQ(AEUnflattenDescFromBytes(bytes.data(), Size(bytes.size()), &received), noErr);
  EXPECT_EQ(NumberAt(received.get(), 30000), 29999);
}

TEST(AEPackedList, MemoryRunningOutWhileALargeListGrowsLeavesItAsItWas) {
  // Its destructor clears injected faults even when an ASSERT leaves the test early.
  struct Clear {
    ~Clear() { sys::ClearFaults(); }
  } clear;
  for (sys::Call call : {sys::Call::Mmap, sys::Call::Mremap}) {
    SCOPED_TRACE(call == sys::Call::Mmap ? "mmap" : "mremap");
    Desc list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    // Past 1 MiB the bytes are mapped; one growth later they are remapped.
    const int before = call == sys::Call::Mmap ? 5000 : 12000;
    ASSERT_EQ(AppendNumbered(&list, 0, before), noErr);
    sys::FailCall(call, ENOMEM, 0, true);
    // The appends stop at the first growth that fails; the items that fit before it stay in the
    // list.
    OSErr err = AppendNumbered(&list, before, 40000);
    sys::ClearFaults();
    EXPECT_EQ(err, memFullErr);
    long count = 0;
    ASSERT_EQ(AECountItems(list.get(), &count), noErr);
    // The count lies between the two bounds, the last item is intact, and the flattened size
    // matches the count, so the failed growth lost and half-wrote nothing.
    ASSERT_GE(count, before);
    ASSERT_LT(count, before + 40000);
    EXPECT_EQ(NumberAt(list.get(), count), int(count - 1));
    EXPECT_EQ(Flat(list.get()).size(), size_t(8 + 12 + 4 + count * (4 + 12 + 100)));
    // Memory back, the list goes on.
    ASSERT_EQ(AppendNumbered(&list, int(count), 10), noErr);
    EXPECT_EQ(NumberAt(list.get(), count + 10), int(count + 9));
  }
}

}  // namespace

namespace {

namespace ae = macplatform::ae;

TEST(AEPackedList, AListReadFromABufferItSharesOutlivesItsOtherHolders) {
  Desc built;
  ASSERT_EQ(AECreateList(nullptr, 0, false, &built), noErr);
  ASSERT_EQ(AppendNumbered(&built, 0, 2000), noErr);  // 232 KB flattened
  std::vector<UInt8> flat = Flat(built.get());
  auto buffer = std::make_shared<std::vector<UInt8>>(flat);
  // Passing an owner lets UnflattenShared keep the packed items inside the buffer itself, starting
  // after the 24 header bytes, rather than copying them.
  ae::Owner owner = buffer;
  ae::Item item;
  ASSERT_EQ(ae::UnflattenShared(buffer->data(), buffer->size(), &owner, &item), noErr);
  Desc list;
  ae::ItemToDesc(item, &list);
  const auto* packed = ae::AsPacked(ae::NodeOf(list.get()));
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->bytes, buffer->data() + 8 + 12 + 4) << "the items stay where they came in";
  // With the test's references to the buffer dropped, the list must still read and flatten the
  // same, so the descriptor keeps the bytes alive itself.
  owner.reset();
  buffer.reset();

  EXPECT_EQ(NumberAt(list.get(), 2000), 1999);
  EXPECT_EQ(Flat(list.get()), flat);
  Desc copy;
  ASSERT_EQ(AEDuplicateDesc(list.get(), &copy), noErr);
  // Appending to the list and deleting from the copy each change only the descriptor they are
  // applied to.
  ASSERT_EQ(AppendNumbered(&list, 2000, 1), noErr);
  ASSERT_EQ(AEDeleteItem(&copy, 1), noErr);
  EXPECT_EQ(NumberAt(list.get(), 2001), 2000);
  EXPECT_EQ(NumberAt(list.get(), 1), 0);
  EXPECT_EQ(NumberAt(copy.get(), 1), 1);
  long count = 0;
  ASSERT_EQ(AECountItems(copy.get(), &count), noErr);
  EXPECT_EQ(count, 1999);
}

}  // namespace
