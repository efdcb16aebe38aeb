// Icon suites: adding, getting, walking, disposing, who owns the handles,
// and conversion to and from icon families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/icons/Icons.h"
#include "platform/resourcetypes/tests/IconFixtures.h"

using iconfixtures::Family;

namespace {

Handle HandleOf(const std::string& bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::string BytesOf(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

// One call of the action: the type visited and the handle it was given, which is nullptr for a
// type the suite does not hold.
struct Visit {
  ResType type;
  Handle icon;
};

// `data` is the std::vector<Visit> handed to ForEachIconDo; returning noErr lets the walk go on to
// the next type.
OSErr Record(ResType type, Handle* icon, void* data) {
  static_cast<std::vector<Visit>*>(data)->push_back({type, *icon});
  return noErr;
}

// Records first, then returns a nonzero result at 'icl8'. No other call here gives -1234, so the
// test can tell that ForEachIconDo stopped there and passed the action's result on.
OSErr StopAtIcl8(ResType type, Handle* icon, void* data) {
  Record(type, icon, data);
  return type == 'icl8' ? OSErr(-1234) : OSErr(noErr);
}

}  // namespace

TEST(IconSuites, AddGetAndMissingTypes) {
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  ASSERT_NE(suite, nullptr);
  Handle icn = HandleOf("ICN#data");
  ASSERT_EQ(AddIconToSuite(icn, suite, 'ICN#'), noErr);
  // Preset to a non-null value so the test sees GetIconFromSuite write its result: the stored
  // handle on success, nullptr for a missing type.
  Handle got = reinterpret_cast<Handle>(0xdeadbeef);
  ASSERT_EQ(GetIconFromSuite(&got, suite, 'ICN#'), noErr);
  EXPECT_EQ(got, icn);  // the very handle, not a copy
  got = reinterpret_cast<Handle>(0xdeadbeef);
  EXPECT_EQ(GetIconFromSuite(&got, suite, 'ics#'), noSuchIconErr);
  EXPECT_EQ(got, nullptr);

  // A null suite pointer, handle, suite or result pointer, or a zero type, is refused with
  // paramErr.
  EXPECT_EQ(NewIconSuite(nullptr), paramErr);
  EXPECT_EQ(AddIconToSuite(nullptr, suite, 'ics#'), paramErr);
  EXPECT_EQ(AddIconToSuite(icn, nullptr, 'ics#'), paramErr);
  EXPECT_EQ(AddIconToSuite(icn, suite, 0), paramErr);
  EXPECT_EQ(GetIconFromSuite(nullptr, suite, 'ICN#'), paramErr);
  EXPECT_EQ(DisposeIconSuite(nullptr, true), paramErr);
  EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
}

TEST(IconSuites, ForEachIconDoVisitsTheSelectedTypesInOrder) {
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  Handle il32 = HandleOf("il32"), ics = HandleOf("ics#"), ich = HandleOf("ich#");
  ASSERT_EQ(AddIconToSuite(ics, suite, 'ics#'), noErr);
  ASSERT_EQ(AddIconToSuite(il32, suite, 'il32'), noErr);
  ASSERT_EQ(AddIconToSuite(ich, suite, 'ich#'), noErr);
  // No selector bit covers 'ic08', so no row below visits it, though the suite holds it.
  ASSERT_EQ(AddIconToSuite(HandleOf("ic08"), suite, 'ic08'), noErr);  // no selector bit

  struct Row {
    IconSelectorValue selector;
    std::vector<std::pair<ResType, Handle>> visits;
  } rows[] = {
      {kSelectorAllLargeData,
       {{'ICN#', nullptr}, {'icl4', nullptr}, {'icl8', nullptr}, {'il32', il32}, {'l8mk', nullptr}}},
      {kSelectorLarge32Bit | kSelectorSmall1Bit | kSelectorHuge1Bit, {{'il32', il32}, {'ics#', ics}, {'ich#', ich}}},
      {kSelectorAllMiniData, {{'icm#', nullptr}, {'icm4', nullptr}, {'icm8', nullptr}}},
      {kSelectorAll32BitData, {{'il32', il32}, {'is32', nullptr}, {'ih32', nullptr}}},
      {0, {}},
  };
  // Each selector visits its types in a fixed order, including types the suite does not hold. For
  // example, kSelectorAllLargeData gives five visits, and only 'il32' has a handle.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selector);
    std::vector<Visit> visits;
    ASSERT_EQ(ForEachIconDo(suite, row.selector, NewIconActionUPP(Record), &visits), noErr);
    ASSERT_EQ(visits.size(), row.visits.size());
    for (size_t i = 0; i < visits.size(); ++i) {
      EXPECT_EQ(visits[i].type, row.visits[i].first) << i;
      EXPECT_EQ(visits[i].icon, row.visits[i].second) << i;
    }
  }
  std::vector<Visit> all;
  ASSERT_EQ(ForEachIconDo(suite, kSelectorAllAvailableData, NewIconActionUPP(Record), &all), noErr);
  // Eighteen types in all; 'ic08' is not among them.
  EXPECT_EQ(all.size(), 18u);

  std::vector<Visit> stopped;
  // The action's nonzero result ends the walk and is what ForEachIconDo returns.
  EXPECT_EQ(ForEachIconDo(suite, kSelectorAllLargeData, NewIconActionUPP(StopAtIcl8), &stopped), -1234);
  // Three visits are recorded: 'ICN#', 'icl4' and 'icl8', the last one included because StopAtIcl8
  // records before it stops.
  EXPECT_EQ(stopped.size(), 3u);
  // A null action is refused before any type is visited.
  EXPECT_EQ(ForEachIconDo(suite, kSelectorAllLargeData, nullptr, nullptr), paramErr);
  EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
}

// The suite keeps the handles it is given; none is disposed of while a
// suite still holds it, and each is disposed of once, when the last lets go.
TEST(IconSuites, NoHandleIsDisposedWhileASuiteHoldsIt) {
  // The live-handle count is per thread and shared with the other tests, so only differences from
  // this baseline are checked.
  const long start = MacMemoryLiveHandles();
  IconSuiteRef a = nullptr, b = nullptr;
  ASSERT_EQ(NewIconSuite(&a), noErr);
  ASSERT_EQ(NewIconSuite(&b), noErr);
  Handle shared = HandleOf("shared"), first = HandleOf("first"), second = HandleOf("second");
  ASSERT_EQ(MacMemoryLiveHandles(), start + 3);

  ASSERT_EQ(AddIconToSuite(shared, a, 'ICN#'), noErr);
  // The suites hold the handle itself, not a copy. Adding it again, under more types or to another
  // suite, makes no new handle, so the count stays at start + 3.
  ASSERT_EQ(AddIconToSuite(shared, a, 'ics#'), noErr);  // one handle, two types
  ASSERT_EQ(AddIconToSuite(shared, b, 'il32'), noErr);  // and another suite
  ASSERT_EQ(AddIconToSuite(shared, a, 'ICN#'), noErr);  // the same handle again
  EXPECT_EQ(MacMemoryLiveHandles(), start + 3);

  ASSERT_EQ(AddIconToSuite(first, a, 'icl8'), noErr);
  // Replacing the only holder of `first` disposes of it: start + 2.
  ASSERT_EQ(AddIconToSuite(second, a, 'icl8'), noErr);  // replaces `first`, which goes
  EXPECT_EQ(MacMemoryLiveHandles(), start + 2);

  // Taking `shared` out of 'ICN#' does not dispose of it while 'ics#' and suite b still hold it.
  ASSERT_EQ(AddIconToSuite(second, a, 'ICN#'), noErr);  // `shared` still in 'ics#' and b
  EXPECT_EQ(MacMemoryLiveHandles(), start + 2);
  // Disposing of a with `true` frees `second`, which only a held.
  ASSERT_EQ(DisposeIconSuite(a, true), noErr);          // `shared` still in b
  EXPECT_EQ(MacMemoryLiveHandles(), start + 1);
  EXPECT_EQ(BytesOf(shared), "shared");
  // The last holder of `shared` lets go, so the count is back at the baseline.
  ASSERT_EQ(DisposeIconSuite(b, true), noErr);
  EXPECT_EQ(MacMemoryLiveHandles(), start);
}

TEST(IconSuites, DisposingWithoutTheDataGivesTheHandlesBack) {
  const long start = MacMemoryLiveHandles();
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  Handle h = HandleOf("mine");
  ASSERT_EQ(AddIconToSuite(h, suite, 'ICN#'), noErr);
  // With `false`, the suite goes but its handles are not disposed of; `h` is live and unchanged.
  ASSERT_EQ(DisposeIconSuite(suite, false), noErr);
  EXPECT_EQ(MacMemoryLiveHandles(), start + 1);
  EXPECT_EQ(BytesOf(h), "mine");
  // No suite holds it any more: a new suite that takes it disposes of it.
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  // Once re-added, the handle belongs to the new suite again, and disposing of that suite with
  // `true` frees it.
  ASSERT_EQ(AddIconToSuite(h, suite, 'ics#'), noErr);
  ASSERT_EQ(DisposeIconSuite(suite, true), noErr);
  EXPECT_EQ(MacMemoryLiveHandles(), start);
}

TEST(IconSuites, AnActionThatSwapsTheHandleGivesTheNewOneToTheSuite) {
  const long start = MacMemoryLiveHandles();
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  Handle old = HandleOf("old");
  ASSERT_EQ(AddIconToSuite(old, suite, 'ICN#'), noErr);
  struct Swap {
    Handle taken = nullptr;
  } swap;
  // The action takes the stored handle and writes a new one into *icon. The suite keeps the new
  // handle and lets go of the old one without disposing of it.
  auto action = [](ResType, Handle* icon, void* data) -> OSErr {
    auto* s = static_cast<Swap*>(data);
    s->taken = *icon;
    *icon = NewHandle(3);
    std::memcpy(**icon, "new", 3);
    return noErr;
  };
  // kSelectorLarge1Bit visits 'ICN#', the only type the suite holds.
  ASSERT_EQ(ForEachIconDo(suite, kSelectorLarge1Bit, NewIconActionUPP(action), &swap), noErr);
  EXPECT_EQ(swap.taken, old);
  Handle now = nullptr;
  ASSERT_EQ(GetIconFromSuite(&now, suite, 'ICN#'), noErr);
  EXPECT_EQ(BytesOf(now), "new");
  ASSERT_EQ(DisposeIconSuite(suite, true), noErr);
  // The swapped-in handle was freed with the suite. `old` is still live until the test disposes of
  // it.
  EXPECT_EQ(MacMemoryLiveHandles(), start + 1);  // `old` is the action's
  EXPECT_EQ(BytesOf(old), "old");
  DisposeHandle(old);
}

TEST(IconSuites, FamiliesConvertToSuitesAndBack) {
  IconFamilyHandle family = HandleOf(iconfixtures::ModernFamily());
  IconSuiteRef suite = nullptr;
  // Only entries whose types have a selector bit become suite icons.
  ASSERT_EQ(IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite), noErr);
  Handle h = nullptr;
  ASSERT_EQ(GetIconFromSuite(&h, suite, 'ICN#'), noErr);
  EXPECT_EQ(BytesOf(h), std::string(256, '\xAA'));
  EXPECT_EQ(GetIconFromSuite(&h, suite, 'ic08'), noSuchIconErr);  // no selector bit: stays out
  // A family entry that is not an icon type never enters the suite.
  EXPECT_EQ(GetIconFromSuite(&h, suite, 'TOC '), noSuchIconErr);

  IconFamilyHandle back = nullptr;
  // The family is rebuilt from the suite's icons, in the order the expected bytes list them.
  ASSERT_EQ(IconSuiteToIconFamily(suite, kSelectorAllAvailableData, &back), noErr);
  EXPECT_EQ(BytesOf(back), Family({{"ICN#", std::string(256, '\xAA')},
                                   {"il32", std::string("\x80\x01\x02\x03\x04\x05\x06\x07\x08", 9)},
                                   {"l8mk", std::string(1024, '\xFF')},
                                   {"ics#", std::string(64, '\x55')}}));
  IconFamilyHandle small = nullptr;
  // A narrower selector writes only the types it covers, here just 'ics#'.
  ASSERT_EQ(IconSuiteToIconFamily(suite, kSelectorAllSmallData, &small), noErr);
  EXPECT_EQ(BytesOf(small), Family({{"ics#", std::string(64, '\x55')}}));

  IconSuiteRef partial = nullptr;
  ASSERT_EQ(IconFamilyToIconSuite(family, kSelectorLarge32Bit, &partial), noErr);
  EXPECT_EQ(GetIconFromSuite(&h, partial, 'il32'), noErr);
  EXPECT_EQ(GetIconFromSuite(&h, partial, 'ICN#'), noSuchIconErr);

  // Preset to a recognisable value to show that a failed conversion leaves the result pointer
  // unwritten.
  IconSuiteRef untouched = reinterpret_cast<IconSuiteRef>(0x1);
  // The family tag alone, too short to be a family.
  Handle bad = HandleOf("icns");
  EXPECT_EQ(IconFamilyToIconSuite(bad, kSelectorAllAvailableData, &untouched), paramErr);
  EXPECT_EQ(untouched, reinterpret_cast<IconSuiteRef>(0x1));
  EXPECT_EQ(IconFamilyToIconSuite(nullptr, kSelectorAllAvailableData, &untouched), paramErr);
  EXPECT_EQ(IconSuiteToIconFamily(nullptr, kSelectorAllAvailableData, &back), paramErr);

  // Both suites and every handle made here are disposed of, so nothing stays live.
  for (IconSuiteRef s : {suite, partial}) EXPECT_EQ(DisposeIconSuite(s, true), noErr);
  for (Handle x : {family, back, small, bad}) DisposeHandle(x);
}
