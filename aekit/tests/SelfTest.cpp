// Events to self: the seven functions send through AESend to this process,
// whose toolkit handlers (MoreAEInitialize) hand the events to the
// callbacks below, or, for the selection events, to a handler of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aekit/MoreAEHandlers.h"
#include "aekit/MoreAESelf.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/appleevents/tests/AETestSupport.h"
#include "platform/memory/MacMemory.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

using aetest::Desc;

// What one event brought: class and ID, the direct object's fields, the
// 'data' parameter.
struct Seen {
  AEEventClass cls = 0;
  AEEventID id = 0;
  DescType objectType = 0;
  DescType want = 0, form = 0, seld = 0, from = 0;
  DescType dataType = 0;
  std::vector<UInt8> data;
};
// Each event that reaches GetData, SetData or SelectionHandler appends exactly one entry, so a
// test that clears it first can count the events its call produced.
std::vector<Seen> gSeen;
// Left empty, GetData fails the event with errAENoSuchObject; Self::SetUp empties it before each
// test so one test's answer never reaches the next.
std::function<OSErr(AEDesc* result)> gValue;  // the get-data callback's answer

// Tries the key as typeType first, which yields the four-character code itself for want, form and
// a property seld. When that fails, as for a null container, it falls back to the descriptor type
// that AESizeOfKeyDesc reports, so 'from' of a null container comes out as typeNull.
DescType Field(const AEDesc* spec, AEKeyword key) {
  DescType code = 0, type = 0;
  Size size = 0;
  if (AEGetKeyPtr(spec, key, typeType, &type, &code, 4, &size) == noErr) return code;
  AESizeOfKeyDesc(spec, key, &type, &size);
  return type;  // the container: its type
}

// Flattens the object specifier into a Seen and logs it. A null data leaves dataType at 0 and data
// empty, which is what rows without a 'data' parameter expect.
void Record(const AEDesc* object, const AEDesc* data, AEEventClass cls, AEEventID id) {
  Seen s;
  s.cls = cls;
  s.id = id;
  // Kept apart from the fields, so a direct object that is not an object specifier at all is
  // caught by the objectType check.
  s.objectType = object->descriptorType;
  s.want = Field(object, keyAEDesiredClass);
  s.form = Field(object, keyAEKeyForm);
  s.seld = Field(object, keyAEKeyData);
  s.from = Field(object, keyAEContainer);
  if (data != nullptr) {
    s.dataType = data->descriptorType;
    s.data = aetest::Data(data);
  }
  gSeen.push_back(s);
}

// Logs the specifier under 'core'/'getd' whatever the event was, then lets gValue build the reply
// value.
OSErr GetData(const AEDesc* object, AEDesc* result) {
  Record(object, nullptr, 'core', 'getd');
  return gValue ? gValue(result) : OSErr(errAENoSuchObject);
}

// Accepts every set and stores nothing, so tests compare what was sent, not a property value.
OSErr SetData(const AEDesc* object, const AEDesc* data) {
  Record(object, data, 'core', 'setd');
  return noErr;
}

// The selection events of the test: 'test'/'sele' answers 12 as 'shor'.
OSErr SelectionHandler(const AppleEvent* event, AppleEvent* reply, SInt32) {
  Desc object;
  // A selection event without a direct object fails here with AEGetParamDesc's error, before
  // anything is logged.
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err != noErr) return err;
  AEEventClass cls = 0;
  AEEventID id = 0;
  // Class and ID come from the event itself, not from fixed values as in GetData and SetData.
  if (MoreAEExtractClassAndID(event, &cls, &id) != noErr) return errAEEventNotHandled;
  Record(object.get(), nullptr, cls, id);
  const SInt16 twelve = 12;
  // Two bytes as 'shor', read back as 12 in GetFunctionsReturnTheHandlersValue.
  return AEPutParamPtr(reply, keyDirectObject, typeSInt16, &twelve, sizeof twelve);
}

class World : public ::testing::Environment {
 public:
  void SetUp() override {
    // Runs once for the whole program, before any test: the toolkit's handlers get both callbacks,
    // and 'test'/'sele' gets the selection handler beside them.
    ASSERT_EQ(MoreAEInitialize(GetData, SetData), noErr);
    ASSERT_EQ(AEInstallEventHandler('test', 'sele', SelectionHandler, 0, false), noErr);
  }
};
// Registered before World, and gtest sets environments up in registration order, so World's
// handlers are installed inside the program environment.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);
[[maybe_unused]] ::testing::Environment* const gWorld = ::testing::AddGlobalTestEnvironment(new World);

// Expected bytes in host order: an SInt16 of -1 gives two 0xFF bytes.
std::vector<UInt8> BytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const UInt8*>(p);
  return std::vector<UInt8>(b, b + n);
}

class Self : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both globals reset per test: gSeen counts start at zero and GetData fails unless the test
    // sets gValue.
    gSeen.clear();
    gValue = nullptr;
  }
};

}  // namespace

TEST_F(Self, TheIdleProcedureIsMadeOnceAndKept) {
  // The lambda runs through tw::test::InChild and names its first failed step; an empty report
  // means every step passed.
  const std::string report = tw::test::InChild([]() -> std::string {
    gMoreAESimpleIdleUPP = nullptr;  // as in a process that never called one
    // Only the call's success is checked here, not the two-byte value.
    gValue = [](AEDesc* r) { return AECreateDesc(typeSInt16, "\0\1", 2, r); };
    SInt16 value = 0;
    if (MoreAETellSelfToGetSInt16Property('Pnum', &value) != noErr) return "first call";
    // The first call must have created the idle procedure, and it must be the toolkit's simple
    // idle function.
    const AEIdleUPP first = gMoreAESimpleIdleUPP;
    if (first != &MoreAESimpleIdleFunction) return "not the simple idle function";
    if (MoreAETellSelfToSetSInt16Property('Pnum', 3) != noErr) return "second call";
    // The second call must reuse that same pointer, not make another.
    if (gMoreAESimpleIdleUPP != first) return "not reused";
    return "";
  });
  EXPECT_EQ(report, "");
}

// Each function: the event, its direct object, its data.
TEST_F(Self, EventsAndTheirData) {
  // Five characters but six UTF-16 units, the last two a surrogate pair, so the expected 'utxt'
  // data is 12 bytes.
  const UniChar units[] = {'h', 0xE9, 'l', 0x4E2D, 0xD83D, 0xDE00};  // "hél中😀"
  CFStringRef fixed = CFStringCreateWithCharacters(nullptr, units, 6);
  // Built by appending, so that its characters are not directly readable; the assert below checks
  // this instead of assuming it, so both paths of the CFString setter are really taken.
  CFMutableStringRef growing = CFStringCreateMutable(nullptr, 0);
  CFStringAppend(growing, fixed);
  ASSERT_NE(CFStringGetCharactersPtr(fixed), nullptr);  // direct access
  ASSERT_EQ(CFStringGetCharactersPtr(growing), nullptr);  // copied into a block
  const SInt16 minusOne = -1;
  // A zero-length Pascal string: its 'pstr' data is the length byte alone, {0}.
  const unsigned char empty[1] = {0};
  const unsigned char abc[4] = {3, 'a', 'b', 'c'};
  struct Row {
    const char* what;
    std::function<OSStatus()> call;
    AEEventClass cls;
    AEEventID id;
    DescType property;
    DescType dataType;  // 0: no 'data'
    std::vector<UInt8> data;
  };
  // The send row expects seld to be 'sele', the event ID; its dataType of 0 skips the data check.
  const Row rows[] = {
      {"send, no value", [] { return MoreAESendToSelfNoReturnValue('test', 'sele'); }, 'test', 'sele', 'sele', 0, {}},
      {"set SInt16 -1", [] { return MoreAETellSelfToSetSInt16Property('Pnum', -1); }, 'core', 'setd', 'Pnum', 'shor',
       BytesOf(&minusOne, 2)},
      {"set empty Str255", [&] { return MoreAETellSelfToSetStr255Property('Ptxt', empty); }, 'core', 'setd', 'Ptxt',
       'pstr', {0}},
      {"set Str255", [&] { return MoreAETellSelfToSetStr255Property('Ptxt', abc); }, 'core', 'setd', 'Ptxt', 'pstr',
       {3, 'a', 'b', 'c'}},
      {"set CFString, direct", [&] { return MoreAETellSelfToSetCFStringRefProperty('Ptxt', fixed); }, 'core', 'setd',
       'Ptxt', 'utxt', BytesOf(units, 12)},
      {"set CFString, copied", [&] { return MoreAETellSelfToSetCFStringRefProperty('Ptxt', growing); }, 'core',
       'setd', 'Ptxt', 'utxt', BytesOf(units, 12)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Cleared for each row, so the size check catches a call that produced no event or more than
    // one.
    gSeen.clear();
    EXPECT_EQ(row.call(), noErr);
    ASSERT_EQ(gSeen.size(), 1u);
    const Seen& s = gSeen[0];
    EXPECT_EQ(s.cls, row.cls);
    EXPECT_EQ(s.id, row.id);
    // Every function addresses a property of the null container: want and form are both 'prop',
    // and seld is the property code.
    EXPECT_EQ(s.objectType, DescType(typeObjectSpecifier));
    EXPECT_EQ(s.want, DescType('prop'));
    EXPECT_EQ(s.form, DescType('prop'));
    EXPECT_EQ(s.seld, row.property);
    EXPECT_EQ(s.from, DescType(typeNull));
    if (row.dataType != 0) {
      EXPECT_EQ(s.dataType, row.dataType);
      EXPECT_EQ(s.data, row.data);
    }
  }
  CFRelease(growing);
  CFRelease(fixed);
}

TEST_F(Self, GetFunctionsReturnTheHandlersValue) {
  SInt16 selection = 0;
  // Answered by SelectionHandler, not by a toolkit callback.
  EXPECT_EQ(MoreAESendToSelfReturnSInt16('test', 'sele', &selection), noErr);
  EXPECT_EQ(selection, 12);
  ASSERT_EQ(gSeen.size(), 1u);
  // The selection event names its own ID as the property.
  EXPECT_EQ(gSeen[0].seld, DescType('sele'));

  gValue = [](AEDesc* r) {
    const SInt16 v = -300;
    return AECreateDesc(typeSInt16, &v, 2, r);
  };
  SInt16 number = 0;
  EXPECT_EQ(MoreAETellSelfToGetSInt16Property('Pnum', &number), noErr);
  EXPECT_EQ(number, -300);
  EXPECT_EQ(gSeen.back().cls, AEEventClass('core'));
  EXPECT_EQ(gSeen.back().id, AEEventID('getd'));
  EXPECT_EQ(gSeen.back().seld, DescType('Pnum'));

  // The answer is five bytes of 'TEXT', not a 'pstr'; the Str255 gets length 5 and the text, as
  // the six-byte comparison checks.
  gValue = [](AEDesc* r) { return AECreateDesc(typeChar, "hello", 5, r); };
  Str255 text = {};
  EXPECT_EQ(MoreAETellSelfToGetStr255Property('Ptxt', text), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 6), std::string("\x05hello", 6));
  EXPECT_EQ(gSeen.back().seld, DescType('Ptxt'));
}

TEST_F(Self, FailuresLeaveTheOutputs) {
  // The callback's error, carried in the reply.
  gValue = [](AEDesc*) { return OSErr(errAENoSuchObject); };
  // Preset values: after each failure the outputs must still hold them.
  SInt16 number = 99;
  EXPECT_EQ(MoreAETellSelfToGetSInt16Property('Pnum', &number), errAENoSuchObject);
  EXPECT_EQ(number, 99);
  Str255 text = {2, 'x', 'y'};
  EXPECT_EQ(MoreAETellSelfToGetStr255Property('Ptxt', text), errAENoSuchObject);
  EXPECT_EQ(text[0], 2);
  EXPECT_EQ(text[1], 'x');
  // No handler of the test for this event: the toolkit's wildcard answers.
  SInt16 selection = 99;
  // The toolkit's wildcard error becomes the call's result, and the output keeps 99.
  EXPECT_EQ(MoreAESendToSelfReturnSInt16('zzzz', 'zzzz', &selection), errAEEventNotHandled);
  EXPECT_EQ(selection, 99);
  EXPECT_EQ(MoreAESendToSelfNoReturnValue('zzzz', 'zzzz'), errAEEventNotHandled);
  // Missing outputs and values.
  gSeen.clear();
  // Each null output or value must be refused with paramErr before anything is sent, which the
  // empty gSeen afterwards confirms.
  EXPECT_EQ(MoreAETellSelfToGetSInt16Property('Pnum', nullptr), paramErr);
  EXPECT_EQ(MoreAETellSelfToGetStr255Property('Pnum', nullptr), paramErr);
  EXPECT_EQ(MoreAESendToSelfReturnSInt16('test', 'sele', nullptr), paramErr);
  EXPECT_EQ(MoreAETellSelfToSetStr255Property('Ptxt', nullptr), paramErr);
  EXPECT_EQ(MoreAETellSelfToSetCFStringRefProperty('Ptxt', nullptr), paramErr);
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(Self, NoBlockForTheCodeUnits) {
  CFStringRef fixed = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
  CFMutableStringRef growing = CFStringCreateMutable(nullptr, 0);
  CFStringAppend(growing, fixed);
  // Allocations are switched back right after the one call, and EXPECT rather than ASSERT sits
  // between, so a failing check cannot leave allocations failing for later tests.
  MacMemoryFailAllocations(0, 1);
  // The mutable string needs a block for its code units, so the setter stops with memFullErr.
  EXPECT_EQ(MoreAETellSelfToSetCFStringRefProperty('Ptxt', growing), memFullErr);
  MacMemoryFailAllocations(0, 0);
  EXPECT_TRUE(gSeen.empty());  // nothing was sent
  CFRelease(growing);
  CFRelease(fixed);
}

// A process without handlers: the send's error, and no output.
TEST(SelfFresh, WithoutHandlers) {
  const std::string report = tw::test::InChild([]() -> std::string {
    // With the get-data handler and the '****'/'****' handler removed, the get is expected to come
    // back errAEEventNotHandled with its output untouched.
    if (AERemoveEventHandler('core', 'getd', nullptr, false) != noErr) return "remove getd";
    if (AERemoveEventHandler('****', '****', nullptr, false) != noErr) return "remove wildcard";
    SInt16 number = 99;
    const OSStatus err = MoreAETellSelfToGetSInt16Property('Pnum', &number);
    // The result goes into the report, so a failure shows which error came back instead.
    if (err != errAEEventNotHandled) return "result " + std::to_string(err);
    if (number != 99) return "output written";
    return "";
  });
  EXPECT_EQ(report, "");
}
