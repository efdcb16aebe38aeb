// Icon suites to and from icon records, and the Finder capability checks,
// with Gestalt's answers set by each test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "finderkit/MoreFinderIcons.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/gestalt/Gestalt.h"
#include "platform/resourcetypes/tests/IconFixtures.h"

using iconfixtures::Family;
using macplatform::ae::ScopedDesc;

namespace {

// Each test starts with nothing cached and Gestalt's defaults, and leaves
// them so.
class FinderIcons : public ::testing::Test {
 protected:
  // Each check caches its first successful Gestalt answer in a global, so clearing them first
  // keeps one test's answers from deciding another's.
  void SetUp() override { Forget(); }
  // Forgets again and restores both selectors that tests change: the version to
  // kMacPlatformSystemVersion, and the Finder attributes with the AE-process and OSL bits set.
  void TearDown() override {
    Forget();
    Set(gestaltSystemVersion, kMacPlatformSystemVersion);
    Set(gestaltFinderAttr, (1 << gestaltFinderCallsAEProcess) | (1 << gestaltOSLCompliantFinder));
  }
  // -1 marks "not asked yet". AnAnswerIsKeptAndAFailedQueryIsAskedAgain shows it staying -1 after
  // a failed query and becoming 1 after a yes.
  static void Forget() { gMoreFECallsAEProcess = gMoreFEIsOSLCompliant = gMoreFEUsesIconFamily = -1; }
  static void Set(OSType selector, SInt32 value) {
    // Replacing fails once Remove has deleted the selector, so the value is then registered anew.
    // Only a failure of that second call fails the test.
    if (ReplaceGestaltValue(selector, value) != noErr) {
      ASSERT_EQ(NewGestaltValue(selector, value), noErr);
    }
  }
  // The result is ignored because the selector may already have been deleted earlier in the same
  // row.
  static void Remove(OSType selector) { (void)DeleteGestaltValue(selector); }  // may be gone already
};

// Returns a new handle holding exactly the string's bytes. Once passed to AddIconToSuite it goes
// with the suite and is freed by DisposeIconSuite(suite, true).
Handle HandleOf(const std::string& bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

// Reads the whole handle through its master pointer, with the length taken from GetHandleSize
// rather than from any terminator.
std::string BytesOf(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

std::string DataOf(const AEDesc* d) {
  // Sizes the buffer from the descriptor first, so AEGetDescData copies all the data without
  // truncating it.
  std::string s(size_t(AEGetDescDataSize(d)), '\0');
  EXPECT_EQ(AEGetDescData(d, s.data(), Size(s.size())), noErr);
  return s;
}

// A record with one parameter per type, its data the type's name repeated.
void PutIcons(AEDesc* record, std::initializer_list<ResType> types) {
  // Creates an AE record rather than a list (the final argument), so that each icon can be stored
  // as a keyed parameter.
  ASSERT_EQ(AECreateList(nullptr, 0, true, record), noErr);
  for (ResType t : types) {
    // Splits the four-character code into its bytes, high byte first. For example, 'il32' gives
    // "il32", so its data becomes "il32il32", as ASuiteTakesTheFirstSixTypesOnly reads back.
    const char code[4] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
    const std::string data = std::string(code, 4) + std::string(code, 4);
    ASSERT_EQ(AEPutParamPtr(record, t, t, data.data(), Size(data.size())), noErr);
  }
}

}  // namespace

// By these rows, MoreFECallsAEProcess reads the 0x04 bit and MoreFEIsOSLCompliant reads the 0x08
// bit: 0x0C satisfies the first, 0x04 fails the second. The version rows pin which responses
// MoreFEUsesIconFamily treats as yes.
TEST_F(FinderIcons, ChecksReadTheirGestaltBits) {
  struct Row {
    OSType selector;
    SInt32 response;
    Boolean (*check)();
    Boolean expected;
  } rows[] = {
      {gestaltFinderAttr, 0x0C, MoreFECallsAEProcess, true},
      {gestaltFinderAttr, 0x04, MoreFEIsOSLCompliant, false},
      {gestaltFinderAttr, 0x08, MoreFEIsOSLCompliant, true},
      {gestaltFinderAttr, 0x08, MoreFECallsAEProcess, false},
      {gestaltSystemVersion, 0x0800, MoreFEUsesIconFamily, false},
      {gestaltSystemVersion, 0x0750, MoreFEUsesIconFamily, true},
      {gestaltSystemVersion, 0x1040, MoreFEUsesIconFamily, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.response);
    // Without forgetting, the previous row's cached answer would be returned and the new Gestalt
    // value never read.
    Forget();
    Set(row.selector, row.response);
    EXPECT_EQ(row.check(), row.expected);
  }
}

TEST_F(FinderIcons, AnAnswerIsKeptAndAFailedQueryIsAskedAgain) {
  struct Row {
    const char* name;
    OSType selector;
    Boolean (*check)();
    SInt32* cache;
    SInt32 yes;
  } rows[] = {
      {"CallsAEProcess", gestaltFinderAttr, MoreFECallsAEProcess, &gMoreFECallsAEProcess, 0x04},
      {"IsOSLCompliant", gestaltFinderAttr, MoreFEIsOSLCompliant, &gMoreFEIsOSLCompliant, 0x08},
      {"UsesIconFamily", gestaltSystemVersion, MoreFEUsesIconFamily, &gMoreFEUsesIconFamily, 0x1040},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Forget();
    Remove(row.selector);
    EXPECT_FALSE(row.check());  // Gestalt failed: false, nothing kept
    EXPECT_EQ(*row.cache, -1);
    // Each row's yes value is one that ChecksReadTheirGestaltBits shows the check accepts.
    Set(row.selector, row.yes);
    EXPECT_TRUE(row.check());  // asked again
    EXPECT_EQ(*row.cache, 1);
    Remove(row.selector);
    EXPECT_TRUE(row.check());  // kept: Gestalt is not asked again
    // Even an explicit "no" from Gestalt is not seen, because the cached 1 answers first.
    Set(row.selector, 0);
    EXPECT_TRUE(row.check());
  }
}

TEST_F(FinderIcons, AddIconToRecordPutsTheBytesUnderTheType) {
  ScopedDesc record;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  // A null icon handle adds nothing and is not an error, so the record stays empty.
  Handle none = nullptr;
  EXPECT_EQ(MoreFEAddIconToRecord('il32', &none, &record), noErr);
  long count = -1;
  ASSERT_EQ(AECountItems(record.get(), &count), noErr);
  EXPECT_EQ(count, 0);

  Handle il32 = NewHandle(1024);
  std::memset(*il32, 0x5A, 1024);
  EXPECT_EQ(MoreFEAddIconToRecord('il32', &il32, &record), noErr);
  ScopedDesc item;
  // The parameter is stored with the icon type as both its keyword and its descriptor type.
  ASSERT_EQ(AEGetParamDesc(record.get(), 'il32', typeWildCard, &item), noErr);
  EXPECT_EQ(item.type(), DescType('il32'));
  EXPECT_EQ(DataOf(item.get()), std::string(1024, '\x5A'));
  // The bytes are put into the record while the handle stays with the caller, who must still
  // dispose of it.
  EXPECT_EQ(BytesOf(il32), std::string(1024, '\x5A'));  // still the caller's
  DisposeHandle(il32);
}

TEST_F(FinderIcons, ASuiteTakesTheFirstSixTypesOnly) {
  // With this version, MoreFEUsesIconFamily is false, so the record's parameters are read directly
  // instead of through an icon family.
  Set(gestaltSystemVersion, 0x0800);  // a plain record
  ScopedDesc record;
  PutIcons(&record, {'ICN#', 'l8mk', 'il32', 'icl8', 'icl4', 'ics#', 's8mk', 'is32', 'ics8', 'ics4'});
  // Counted after the record is built, so that only handles the suite creates show in the
  // difference.
  const long start = MacMemoryLiveHandles();
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(MoreFECreateIconSuite(record.get(), &suite), noErr);
  for (ResType t : {'ICN#', 'l8mk', 'il32', 'icl8', 'icl4', 'ics#'}) {
    Handle h = nullptr;
    EXPECT_EQ(GetIconFromSuite(&h, suite, t), noErr) << std::hex << t;
  }
  for (ResType t : {'s8mk', 'is32', 'ics8', 'ics4'}) {
    Handle h = nullptr;
    EXPECT_EQ(GetIconFromSuite(&h, suite, t), noSuchIconErr) << std::hex << t;
  }
  Handle h = nullptr;
  ASSERT_EQ(GetIconFromSuite(&h, suite, 'il32'), noErr);
  EXPECT_EQ(BytesOf(h), "il32il32");
  // Exactly one handle per accepted type. Disposing with true frees all six, returning the count
  // to the starting value.
  EXPECT_EQ(MacMemoryLiveHandles(), start + 6);  // each handle is the suite's
  ASSERT_EQ(DisposeIconSuite(suite, true), noErr);
  EXPECT_EQ(MacMemoryLiveHandles(), start);
}

TEST_F(FinderIcons, ASuiteWithoutIcsReportsItAndKeepsTheRest) {
  ScopedDesc record, family;
  PutIcons(&record, {'ICN#', 'il32', 'is32'});
  // Under the default Gestalt values MoreFEUsesIconFamily is true, so the coerced family is given.
  // The record lacks 'ics#'.
  ASSERT_EQ(AECoerceDesc(record.get(), typeIconFamily, &family), noErr);  // as the Finder sends it
  IconSuiteRef suite = nullptr;
  // The missing 'ics#' is reported as errAEDescNotFound, yet a suite is still returned holding the
  // icons that were found and must be disposed of.
  EXPECT_EQ(MoreFECreateIconSuite(family.get(), &suite), errAEDescNotFound);
  ASSERT_NE(suite, nullptr);
  Handle h = nullptr;
  EXPECT_EQ(GetIconFromSuite(&h, suite, 'ICN#'), noErr);
  EXPECT_EQ(GetIconFromSuite(&h, suite, 'il32'), noErr);
  EXPECT_EQ(DisposeIconSuite(suite, true), noErr);

  EXPECT_EQ(MoreFECreateIconSuite(nullptr, &suite), paramErr);
  EXPECT_EQ(MoreFECreateIconSuite(record.get(), nullptr), paramErr);
}

TEST_F(FinderIcons, ACoercionThatFailsMakesNoSuite) {
  const std::string notFamily = "icns-but-not-really";
  ScopedDesc bad;
  ASSERT_EQ(AECreateDesc(typeIconFamily, notFamily.data(), Size(notFamily.size()), &bad), noErr);
  // A marker value, never dereferenced, that shows the output is left untouched when the coercion
  // fails.
  IconSuiteRef suite = reinterpret_cast<IconSuiteRef>(0x1);
  EXPECT_EQ(MoreFECreateIconSuite(bad.get(), &suite), errAECoercionFail);
  EXPECT_EQ(suite, reinterpret_cast<IconSuiteRef>(0x1));
}

TEST_F(FinderIcons, ASuiteBecomesAFamilyOrARecordAndComesBack) {
  IconSuiteRef suite = nullptr;
  ASSERT_EQ(NewIconSuite(&suite), noErr);
  ASSERT_EQ(AddIconToSuite(HandleOf("large"), suite, 'ICN#'), noErr);
  ASSERT_EQ(AddIconToSuite(HandleOf("small"), suite, 'ics#'), noErr);
  ASSERT_EQ(AddIconToSuite(HandleOf("deep"), suite, 'il32'), noErr);

  ScopedDesc family;  // the default system: a family
  // Under the default version the result is an icon family. Its members follow the order given by
  // the Family fixture, not the order they were added.
  ASSERT_EQ(MoreFECreateIconFamilyRecord(suite, kSelectorAllAvailableData, &family), noErr);
  EXPECT_EQ(family.type(), DescType('ifam'));
  EXPECT_EQ(DataOf(family.get()), Family({{"ICN#", "large"}, {"il32", "deep"}, {"ics#", "small"}}));
  // Building a family also creates the shared icon action UPP as a side effect.
  EXPECT_NE(gMoreFEIconActionUPP, nullptr);

  IconSuiteRef back = nullptr;
  ASSERT_EQ(MoreFECreateIconSuite(family.get(), &back), noErr);
  Handle h = nullptr;
  ASSERT_EQ(GetIconFromSuite(&h, back, 'ics#'), noErr);
  EXPECT_EQ(BytesOf(h), "small");
  ASSERT_EQ(DisposeIconSuite(back, true), noErr);

  Forget();
  // Forget is needed first, or the cached family answer would still be used. With this version the
  // result is a plain record holding only the icons the selector picks.
  Set(gestaltSystemVersion, 0x0800);  // a plain record, only the icons chosen
  ScopedDesc record;
  ASSERT_EQ(MoreFECreateIconFamilyRecord(suite, kSelectorAllSmallData, &record), noErr);
  EXPECT_EQ(record.type(), DescType('reco'));
  long count = 0;
  ASSERT_EQ(AECountItems(record.get(), &count), noErr);
  EXPECT_EQ(count, 1);
  ScopedDesc item;
  ASSERT_EQ(AEGetParamDesc(record.get(), 'ics#', typeWildCard, &item), noErr);
  EXPECT_EQ(DataOf(item.get()), "small");

  // Preset so a paramErr can be shown to leave the caller's descriptor as it was.
  AEDesc untouched = {'xxxx', nullptr};
  EXPECT_EQ(MoreFECreateIconFamilyRecord(nullptr, kSelectorAllAvailableData, &untouched), paramErr);
  EXPECT_EQ(untouched.descriptorType, DescType('xxxx'));
  // Frees the three handles made by HandleOf along with the suite.
  ASSERT_EQ(DisposeIconSuite(suite, true), noErr);
}
