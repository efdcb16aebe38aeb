// Event handlers and object accessors, in this process: events go out with
// AESend to the own process and reach the toolkit's handlers through the
// Apple Event Manager's dispatch, as events from outside do; specifiers go
// through AEResolve.
//
// The world of this program: before MoreAEInitialize it installs a handler
// for '****'/'****' (Fallback) and an accessor for '****' in '****'
// (FallbackAccessor), nothing for 'core'/'getd' or 'core'/'setd'. What
// depends on a fresh process (the Gestalt cache, a second installation, the
// Finder's identity) runs in a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aekit/MoreAEHandlers.h"
#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/appleevents/tests/AETestSupport.h"
#include "platform/gestalt/Gestalt.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

using aetest::Desc;

// The creator this process takes as its identity in World::SetUp; the "own creator" row of
// EventsToSelfComeFromTheOwnSerialNumber addresses the process by these 4 bytes under 'sign'.
constexpr OSType kTestCreator = 'TWah';

// --- The application's own procedures --------------------------------------

int gFallbackCalls = 0;
// When nonzero, Fallback returns it at once without writing the reply;
// WildcardPassesOnlyItsOwnPairOn sets it per row and Handlers::SetUp puts it back to noErr.
OSErr gFallbackAnswer = noErr;

// Counts its calls, then either fails with gFallbackAnswer or puts its own refcon into the reply
// as a 'long' direct object, so reading 55 back proves the displaced handler was reached with the
// refcon it was installed with.
OSErr Fallback(const AppleEvent*, AppleEvent* reply, SInt32 refcon) {
  ++gFallbackCalls;
  if (gFallbackAnswer != noErr) return gFallbackAnswer;
  // A sender that wants no reply leaves the reply null, so there is nothing to write into and the
  // call still succeeds.
  if (reply->descriptorType == typeNull) return noErr;
  return AEPutParamPtr(reply, keyDirectObject, typeSInt32, &refcon, sizeof refcon);
}
// Installed with Fallback in World::SetUp and expected back in gMoreAEHandlers[2].replacedRefcon
// and in the wildcard handler's reply.
constexpr SInt32 kFallbackRefcon = 55;

// Counts FallbackAccessor calls; reset per test and per row, since AEResolve may or may not reach
// it.
int gFallbackAccessorCalls = 0;
// Answers only with refcon 66, the value World installs it with, so a call with any other refcon
// shows up as errAENoSuchObject (-1728); its one-byte 'Atok' token is what AccessorsThroughResolve
// checks after a success.
OSErr FallbackAccessor(DescType, const AEDesc*, DescType, DescType, const AEDesc*, AEDesc* token,
                       SInt32 refcon) {
  ++gFallbackAccessorCalls;
  if (refcon != 66) return errAENoSuchObject;
  return AECreateDesc('Atok', "A", 1, token);
}

// An item accessor whose tokens have the type '****', so that a specifier
// inside one reaches the wildcard accessor with container class '****'.
OSErr WildTokenAccessor(DescType, const AEDesc*, DescType, DescType, const AEDesc*, AEDesc* token,
                        SInt32) {
  // A token of type '****' makes the next lookup ask for an accessor whose container class is
  // '****', the pair FallbackAccessor was installed for.
  return AECreateDesc(typeWildCard, "w", 1, token);
}

// --- The callbacks ----------------------------------------------------------

struct Call {
  // The descriptor type of the object the callback received; for a specifier this is 'obj ', for
  // MoreAEAddPropertyToList the bare property code.
  DescType objectType = 0;
  // A printed form of the object, searched for the property code rather than compared whole.
  std::string objectPrint;
  // False when the object is a bare type with no data handle, as MoreAEAddPropertyToList hands
  // over.
  bool objectHasData = false;
  // For a get, the type of the result descriptor as it arrives; for a set, the type of the 'data'
  // parameter.
  DescType dataType = 0;
  // The bytes of the 'data' parameter; filled only by TestSetData.
  std::vector<UInt8> data;
};
// Each callback invocation appends one record, so a row can assert both that the callback ran and
// how often.
std::vector<Call> gGetCalls;
std::vector<Call> gSetCalls;
// When set, replaces TestGetData's default answer; reset to empty in Handlers::SetUp so one test's
// answer never leaks into the next.
std::function<OSErr(const AEDesc*, AEDesc*)> gGetAnswer;
// The value TestSetData returns; a nonzero value must come back to the sender as the reply's
// 'errn'.
OSErr gSetAnswer = noErr;

// Records the call, then answers either through gGetAnswer or with the 'long' 42 that
// GetDataAnswersWithTheCallbacksValue expects.
OSErr TestGetData(const AEDesc* object, AEDesc* result) {
  Call c;
  c.objectType = object->descriptorType;
  c.objectHasData = object->dataHandle != nullptr;
  c.objectPrint = aetest::Print(object);
  c.dataType = result->descriptorType;  // null on entry
  gGetCalls.push_back(c);
  if (gGetAnswer) return gGetAnswer(object, result);
  const SInt32 value = 42;
  return AECreateDesc(typeSInt32, &value, sizeof value, result);
}

// Records the object and the data it was handed and returns gSetAnswer; it writes no reply of its
// own.
OSErr TestSetData(const AEDesc* object, const AEDesc* data) {
  Call c;
  c.objectType = object->descriptorType;
  c.objectPrint = aetest::Print(object);
  c.dataType = data->descriptorType;
  c.data = aetest::Data(data);
  gSetCalls.push_back(c);
  return gSetAnswer;
}

// Order matters: the identity is taken first, then Fallback and FallbackAccessor go into the
// application's tables (false), and only then MoreAEInitialize runs, so its installation displaces
// exactly those two and records them.
class World : public ::testing::Environment {
 public:
  void SetUp() override {
    const MacProcessIdentity identity{"aekit handlers test", 'APPL', kTestCreator, modeOnlyBackground};
    // A background-only 'APPL' with creator kTestCreator; every later self-addressed event depends
    // on this identity.
    ASSERT_EQ(MacProcessTakeIdentity(&identity), noErr);
    ASSERT_EQ(AEInstallEventHandler(typeWildCard, typeWildCard, Fallback, kFallbackRefcon, false), noErr);
    ASSERT_EQ(AEInstallObjectAccessor(typeWildCard, typeWildCard, FallbackAccessor, 66, false), noErr);
    // The two callbacks every get-data and set-data event reaches unless a test changes them.
    ASSERT_EQ(MoreAEInitialize(TestGetData, TestSetData), noErr);
  }
};
// Registered before World, and gtest sets up global environments in registration order, so this
// environment is ready before World::SetUp runs.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);
[[maybe_unused]] ::testing::Environment* const gWorld = ::testing::AddGlobalTestEnvironment(new World);

// --- Events -----------------------------------------------------------------

// The property specifier `code` of the application.
void PropertySpecifier(DescType code, AEDesc* specifier) {
  // A null container names the application, so the specifier is a property of the application
  // itself.
  AEDesc container;
  MoreAENullDesc(&container);
  ASSERT_EQ(MoreAEOCreatePropertyObject(code, &container, specifier), noErr);
}

// An event to this process and its reply; Send() goes through AESend.
struct SelfEvent {
  Desc event, reply;
  // The target defaults to {0, kCurrentProcess}; a creation failure is recorded but the object is
  // still built, and the later Send reports it.
  SelfEvent(AEEventClass cls, AEEventID id, const ProcessSerialNumber& to = {0, kCurrentProcess}) {
    EXPECT_EQ(MoreAECreateAppleEventProcessTarget(&to, cls, id, &event), noErr);
  }
  void Put(AEKeyword key, DescType type, const void* data, Size size) {
    EXPECT_EQ(AEPutParamPtr(&event, key, type, data, size), noErr);
  }
  void PutProperty(DescType code) {
    Desc spec;
    PropertySpecifier(code, &spec);
    EXPECT_EQ(AEPutParamDesc(&event, keyDirectObject, spec.get()), noErr);
  }
  // Waits for the reply by default, with no idle procedure and the default timeout, unlike the
  // toolkit's own sends.
  OSErr Send(AESendMode mode = kAEWaitReply) {
    return AESend(event.get(), &reply, mode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
  }
  // The handler's error in the reply (0 when there is none).
  SInt32 Error() {
    SInt32 errn = 0;
    DescType type;
    Size size;
    if (AEGetParamPtr(reply.get(), keyErrorNumber, typeSInt32, &type, &errn, sizeof errn, &size) != noErr) return 0;
    return errn;
  }
  // True only when the reply carries the keyword, whatever its type.
  bool Has(AEKeyword key) {
    DescType type;
    Size size;
    return AESizeOfParam(reply.get(), key, &type, &size) == noErr;
  }
  // Starts at -999 so a failed fetch leaves a value no handler here answers with; the EXPECT
  // records the failure itself.
  SInt32 Long(AEKeyword key = keyDirectObject) {
    SInt32 v = -999;
    DescType type;
    Size size;
    EXPECT_EQ(AEGetParamPtr(reply.get(), key, typeSInt32, &type, &v, sizeof v, &size), noErr);
    return v;
  }
};

// The recorders are process-wide globals shared by every test, so each test starts from empty
// lists, no custom answers and zero counts.
class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    gGetCalls.clear();
    gSetCalls.clear();
    gGetAnswer = nullptr;
    gSetAnswer = noErr;
    gFallbackCalls = 0;
    gFallbackAnswer = noErr;
    gFallbackAccessorCalls = 0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The tables.

TEST_F(Handlers, TablesRecordWhatTheyDisplaced) {
  // Entry 0 is get-data, entry 1 set-data and entry 2 the wildcard pair; entries 0 and 1 displaced
  // nothing because World installed no handler for 'core'/'getd' or 'core'/'setd'.
  EXPECT_EQ(gMoreAEHandlers[0].theEventClass, AEEventClass('core'));
  EXPECT_EQ(gMoreAEHandlers[0].theEventID, AEEventID('getd'));
  EXPECT_EQ(gMoreAEHandlers[0].replacedHandler, nullptr);
  EXPECT_EQ(gMoreAEHandlers[1].theEventID, AEEventID('setd'));
  EXPECT_EQ(gMoreAEHandlers[1].replacedHandler, nullptr);
  EXPECT_EQ(gMoreAEHandlers[2].theEventClass, AEEventClass('****'));
  // The wildcard entry holds the handler and refcon World installed for '****'/'****'.
  EXPECT_EQ(gMoreAEHandlers[2].replacedHandler, &Fallback);
  EXPECT_EQ(gMoreAEHandlers[2].replacedRefcon, kFallbackRefcon);
  // The single accessor entry holds FallbackAccessor with its refcon 66.
  EXPECT_EQ(gMoreAEAccessors[0].replacedAccessor, &FallbackAccessor);
  EXPECT_EQ(gMoreAEAccessors[0].replacedRefcon, 66);

  // Installed in the application's table, each with its index as refcon.
  const struct {
    AEEventClass cls;
    AEEventID id;
    AEEventHandlerUPP handler;
    SInt32 refcon;
  } rows[] = {{'core', 'getd', MoreAEHandleGetDataAEvent, 0},
              {'core', 'setd', MoreAEHandleSetDataAEvent, 1},
              {'****', '****', MoreAEHandleWildAEvent, 2}};
  // Each installed refcon is the handler's index into gMoreAEHandlers, the index
  // MoreAECallPreviousAEHandler later takes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refcon);
    AEEventHandlerUPP handler = nullptr;
    SInt32 refcon = -1;
    ASSERT_EQ(AEGetEventHandler(row.cls, row.id, &handler, &refcon, false), noErr);
    EXPECT_EQ(handler, row.handler);
    EXPECT_EQ(refcon, row.refcon);
  }
  OSLAccessorUPP accessor = nullptr;
  SInt32 refcon = -1;
  // The toolkit's accessor is installed with refcon 0, the index of its entry in gMoreAEAccessors.
  ASSERT_EQ(AEGetObjectAccessor('****', '****', &accessor, &refcon, false), noErr);
  EXPECT_EQ(accessor, &MoreAEAccessWildFromWild);
  EXPECT_EQ(refcon, 0);
}

// ---------------------------------------------------------------------------
// Get data and set data.

TEST_F(Handlers, GetDataAnswersWithTheCallbacksValue) {
  SelfEvent e('core', 'getd');
  e.PutProperty('Pnum');
  const DescType wanted = typeSInt16;
  e.Put(keyAERequestedType, typeType, &wanted, 4);  // read by the handler: no -1715
  ASSERT_EQ(e.Send(), noErr);
  EXPECT_EQ(e.Error(), 0);
  // The callback answered a 'long' 42 although 'shor' was requested; the check reads it as 'long',
  // so it only asserts the value.
  EXPECT_EQ(e.Long(), 42);
  ASSERT_EQ(gGetCalls.size(), 1u);
  // The callback receives the unresolved specifier itself, not a token.
  EXPECT_EQ(gGetCalls[0].objectType, DescType(typeObjectSpecifier));
  EXPECT_NE(gGetCalls[0].objectPrint.find("Pnum"), std::string::npos) << gGetCalls[0].objectPrint;
  // The result descriptor reaches the callback as the null descriptor.
  EXPECT_EQ(gGetCalls[0].dataType, DescType(typeNull));
}

TEST_F(Handlers, SetDataHandsOverObjectAndData) {
  SelfEvent e('core', 'setd');
  e.PutProperty('Ptxt');
  e.Put(keyAEData, typeChar, "new", 3);
  ASSERT_EQ(e.Send(), noErr);
  EXPECT_EQ(e.Error(), 0);
  // The set-data reply carries no value, only an 'errn' when the callback fails.
  EXPECT_FALSE(e.Has(keyDirectObject));  // the toolkit puts nothing into the reply
  ASSERT_EQ(gSetCalls.size(), 1u);
  EXPECT_EQ(gSetCalls[0].objectType, DescType(typeObjectSpecifier));
  EXPECT_NE(gSetCalls[0].objectPrint.find("Ptxt"), std::string::npos);
  EXPECT_EQ(gSetCalls[0].dataType, DescType(typeChar));
  EXPECT_EQ(gSetCalls[0].data, aetest::Bytes("new"));
}

// A callback error is not a send failure: AESend succeeds and the error arrives as the reply's
// 'errn', -1728 for the get and -10003 for the set.
TEST_F(Handlers, CallbackErrorsReachTheSender) {
  gGetAnswer = [](const AEDesc*, AEDesc*) { return OSErr(errAENoSuchObject); };
  gSetAnswer = errAENotModifiable;
  SelfEvent get('core', 'getd');
  get.PutProperty('Pnum');
  ASSERT_EQ(get.Send(), noErr);
  EXPECT_EQ(get.Error(), -1728);
  // After a failed get the reply carries no direct object.
  EXPECT_FALSE(get.Has(keyDirectObject));
  SelfEvent set('core', 'setd');
  set.PutProperty('Pnum');
  set.Put(keyAEData, typeSInt32, "\0\0\0\1", 4);
  ASSERT_EQ(set.Send(), noErr);
  EXPECT_EQ(set.Error(), -10003);
}

// An unread non-optional parameter gives -1715 (errAEParamMissed) before the callback is called;
// listing it in keyOptionalKeywordAttr lets the get through; a missing direct object or 'data'
// gives -1701 (errAEDescNotFound).
TEST_F(Handlers, MissingParametersAndUnreadOnes) {
  struct Row {
    const char* what;
    AEEventID id;
    bool object, data, extra, extraOptional;
    SInt32 error;
    size_t getCalls, setCalls;
  };
  const Row rows[] = {
      {"getd, an extra parameter", 'getd', true, false, true, false, -1715, 0, 0},
      {"getd, the extra parameter optional", 'getd', true, false, true, true, 0, 1, 0},
      {"getd without a direct object", 'getd', false, false, false, false, -1701, 0, 0},
      {"setd, an extra parameter", 'setd', true, true, true, false, -1715, 0, 0},
      {"setd without data", 'setd', true, false, false, false, -1701, 0, 0},
      {"setd, everything read", 'setd', true, true, false, false, 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Cleared per row, because the fixture's SetUp runs once for the whole loop.
    gGetCalls.clear();
    gSetCalls.clear();
    SelfEvent e('core', row.id);
    if (row.object) e.PutProperty('Pnum');
    if (row.data) e.Put(keyAEData, typeSInt32, "\0\0\0\5", 4);
    if (row.extra) e.Put('xtra', typeSInt32, "\0\0\0\1", 4);
    // The optional keyword list is an attribute of the event, a plain list of 'keyw' items.
    if (row.extraOptional) {
      Desc optional;
      ASSERT_EQ(AECreateList(nullptr, 0, false, &optional), noErr);
      const AEKeyword extra = 'xtra';
      ASSERT_EQ(AEPutPtr(&optional, 0, typeKeyword, &extra, 4), noErr);
      ASSERT_EQ(AEPutAttributeDesc(&e.event, keyOptionalKeywordAttr, optional.get()), noErr);
    }
    ASSERT_EQ(e.Send(), noErr);
    EXPECT_EQ(e.Error(), row.error);
    EXPECT_EQ(gGetCalls.size(), row.getCalls);
    EXPECT_EQ(gSetCalls.size(), row.setCalls);
  }
}

// ---------------------------------------------------------------------------
// The wildcard handler.

TEST_F(Handlers, WildcardPassesOnlyItsOwnPairOn) {
  // Only the exact pair '****'/'****' is passed on to Fallback; a pair with one wildcard or none
  // gets -1708 (errAEEventNotHandled) without a call.
  struct Row {
    AEEventClass cls;
    AEEventID id;
    OSErr fallbackAnswer;
    SInt32 error;
    int fallbackCalls;
  };
  const Row rows[] = {
      {'****', '****', noErr, 0, 1},
      {'****', '****', errAENoSuchObject, -1708, 1},  // any failure becomes -1708
      {'xxxx', 'yyyy', noErr, -1708, 0},
      {'core', '****', noErr, -1708, 0},
      {'****', 'yyyy', noErr, -1708, 0},
      {'aevt', 'quit', noErr, -1708, 0},
  };
  for (const Row& row : rows) {
    // The label is the four bytes of each code in memory order, so on a little-endian host the
    // characters come out reversed.
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&row.cls), 4) + "/" +
                 std::string(reinterpret_cast<const char*>(&row.id), 4));
    gFallbackCalls = 0;
    gFallbackAnswer = row.fallbackAnswer;
    SelfEvent e(row.cls, row.id);
    ASSERT_EQ(e.Send(), noErr);
    EXPECT_EQ(e.Error(), row.error);
    EXPECT_EQ(gFallbackCalls, row.fallbackCalls);
    // The displaced handler got its own refcon, and its reply stands.
    if (row.error == 0) {
      // The reply carries 55, so the displaced handler ran with its own refcon and its direct
      // object was kept.
      EXPECT_EQ(e.Long(), kFallbackRefcon);
    }
  }
}

// A call reaches the displaced handler only when the index lies in the table and the stored pair
// equals the given one: indexes 3 and -1, entry 0 (nothing displaced) and entry 2 with 'getd' all
// give -1708.
TEST_F(Handlers, CallPreviousHandlerChecksIndexAndPair) {
  Desc event, reply;
  ASSERT_EQ(MoreAECreateAppleEventSelfTarget('****', '****', &event), noErr);
  // An unaddressed 'aevt'/'ansr' event gives Fallback a non-null reply to write into.
  ASSERT_EQ(AECreateAppleEvent('aevt', 'ansr', nullptr, 0, 0, &reply), noErr);
  struct Row {
    SInt32 index;
    AEEventClass cls;
    AEEventID id;
    OSErr result;
  };
  const Row rows[] = {
      {3, '****', '****', -1708}, {-1, '****', '****', -1708}, {0, 'core', 'getd', -1708},
      {2, '****', 'getd', -1708}, {2, '****', '****', 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    gFallbackCalls = 0;
    EXPECT_EQ(MoreAECallPreviousAEHandler(gMoreAEHandlers, row.cls, row.id, event.get(), &reply, row.index),
              row.result);
    // Fallback runs only in the row that succeeds.
    EXPECT_EQ(gFallbackCalls, row.result == 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------
// The wildcard accessor, through AEResolve.

TEST_F(Handlers, AccessorsThroughResolve) {
  // An application accessor for items of the application, more specific
  // than the toolkit's: its tokens have the type '****'.
  ASSERT_EQ(AEInstallObjectAccessor('Witm', typeNull, WildTokenAccessor, 0, false), noErr);
  // Builds {want, null container, index 2}, or {want, {'Witm', null container, index 1}, index 2};
  // resolving the inner 'Witm' through WildTokenAccessor yields a '****' token, so the outer
  // lookup asks for class `want` in container class '****'.
  auto specifier = [](DescType want, bool inWildItem, AEDesc* spec) {
    Desc container, key;
    if (inWildItem) {
      Desc nullContainer, inner;
      SInt32 one = 1;
      ASSERT_EQ(AECreateDesc(typeSInt32, &one, 4, &key), noErr);
      ASSERT_EQ(CreateObjSpecifier('Witm', &nullContainer, formAbsolutePosition, &key, false, &container), noErr);
      // The key is reused for the outer specifier, so the inner one's key is disposed before
      // AECreateDesc fills it again.
      AEDisposeDesc(&key);
    }
    SInt32 two = 2;
    ASSERT_EQ(AECreateDesc(typeSInt32, &two, 4, &key), noErr);
    ASSERT_EQ(CreateObjSpecifier(want, &container, formAbsolutePosition, &key, false, spec), noErr);
  };
  struct Row {
    const char* what;
    DescType want;
    bool inWildItem;
    OSErr result;
    int fallbackCalls;
  };
  // Only class '****' inside a '****' token reaches FallbackAccessor; every other pair reaches the
  // toolkit's accessor and fails with -1708.
  const Row rows[] = {
      // '****' in a '****' token: the displaced accessor answers.
      {"any object of a wild token", '****', true, noErr, 1},
      // Other classes or containers reach the toolkit's accessor, which has
      // nothing to pass them to.
      {"a property of the application", 'prop', false, -1708, 0},
      {"any object of the application", '****', false, -1708, 0},
      {"an item of a wild token", 'cobj', true, -1708, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gFallbackAccessorCalls = 0;
    Desc spec, token;
    specifier(row.want, row.inWildItem, &spec);
    // Flags 0: no marking or whose-clause callbacks are used.
    EXPECT_EQ(AEResolve(spec.get(), 0, &token), row.result);
    EXPECT_EQ(gFallbackAccessorCalls, row.fallbackCalls);
    if (row.result == noErr) {
      EXPECT_EQ(token.type(), DescType('Atok'));
    }
  }
  // Removed again because later tests in this process would otherwise resolve 'Witm' through it.
  EXPECT_EQ(AERemoveObjectAccessor('Witm', typeNull, WildTokenAccessor, false), noErr);
}

// Entry 0 is the only valid index here: 1 and -1 fail, and so do a wrong desired class or
// container class, each with -1728 and no call; the null container and key pass through, and
// FallbackAccessor ignores them.
TEST_F(Handlers, CallPreviousAccessorChecksIndexAndPair) {
  Desc container, key, token;
  const struct {
    SInt32 index;
    DescType want, containerClass;
    OSErr result;
  } rows[] = {{1, '****', '****', -1728}, {-1, '****', '****', -1728}, {0, 'prop', '****', -1728},
              {0, '****', 'null', -1728}, {0, '****', '****', 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    gFallbackAccessorCalls = 0;
    // Disposes of the token from the last successful row before another call writes into it.
    AEDisposeDesc(&token);
    EXPECT_EQ(MoreAECallPreviousOSLAccessor(gMoreAEAccessors, row.want, container.get(), row.containerClass,
                                            formAbsolutePosition, key.get(), &token, row.index),
              row.result);
    EXPECT_EQ(gFallbackAccessorCalls, row.result == 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------
// Tools.

TEST_F(Handlers, AddPropertyToListAsksForTheBareProperty) {
  // MoreAEAddPropertyToList asks the get callback for the bare property code, a type with no data,
  // and stores the answer in the record under that code.
  gGetAnswer = [](const AEDesc*, AEDesc* result) { return AECreateDesc(typeChar, "seven", 5, result); };
  Desc record;
  ASSERT_EQ(AECreateList(nullptr, 0, true, &record), noErr);
  ASSERT_EQ(MoreAEAddPropertyToList('Ptxt', &record), noErr);
  ASSERT_EQ(gGetCalls.size(), 1u);
  EXPECT_EQ(gGetCalls[0].objectType, DescType('Ptxt'));
  EXPECT_FALSE(gGetCalls[0].objectHasData);
  char text[16] = {};
  DescType type = 0;
  Size size = 0;
  ASSERT_EQ(AEGetKeyPtr(record.get(), 'Ptxt', typeWildCard, &type, text, sizeof text, &size), noErr);
  EXPECT_EQ(type, DescType(typeChar));
  EXPECT_EQ(std::string(text, size_t(size)), "seven");

  // A failing callback gives its own error and adds nothing: the record still has the one item
  // from the first call.
  gGetAnswer = [](const AEDesc*, AEDesc*) { return OSErr(errAENoSuchObject); };
  EXPECT_EQ(MoreAEAddPropertyToList('Pnum', &record), errAENoSuchObject);
  long count = 0;
  ASSERT_EQ(AECountItems(record.get(), &count), noErr);
  EXPECT_EQ(count, 1);
}

// With no error the result goes in as the direct object; with an error a 'TEXT' result goes under
// keyErrorString and a 'long' one under keyErrorNumber and the error is returned; any other type
// gives -10001 and the reply stays empty.
TEST_F(Handlers, AddResultToReply) {
  struct Row {
    const char* what;
    DescType resultType;
    OSStatus error;
    OSStatus result;
    AEKeyword key;  // where the result lands; 0: nowhere
  };
  const Row rows[] = {
      {"a value", typeSInt32, noErr, noErr, keyDirectObject},
      {"an error text", typeChar, -43, -43, keyErrorString},
      {"an error number", typeSInt32, -43, -43, keyErrorNumber},
      {"an error of another type", typeSInt16, -43, -10001, 0},
      {"an error as a list", typeAEList, -43, -10001, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Desc reply, result;
    ASSERT_EQ(AECreateAppleEvent('aevt', 'ansr', nullptr, 0, 0, &reply), noErr);
    if (row.resultType == typeAEList)
      ASSERT_EQ(AECreateList(nullptr, 0, false, &result), noErr);
    else
      ASSERT_EQ(AECreateDesc(row.resultType, "\0\0\0\7", row.resultType == typeSInt16 ? 2 : 4, &result), noErr);
    EXPECT_EQ(MoreAEAddResultToReply(result.get(), &reply, row.error), row.result);
    long count = -1;
    // On an event AECountItems counts its parameters, so 0 means nothing was put in.
    ASSERT_EQ(AECountItems(reply.get(), &count), noErr);
    EXPECT_EQ(count, row.key == 0 ? 0 : 1);
    if (row.key != 0) {
      DescType type;
      Size size;
      EXPECT_EQ(AESizeOfParam(reply.get(), row.key, &type, &size), noErr);
      EXPECT_EQ(type, row.resultType);
    }
  }
  // A null reply (no reply wanted) or a null result: the error as it came.
  Desc nullDesc, value, reply;
  ASSERT_EQ(AECreateDesc(typeSInt32, "\0\0\0\1", 4, &value), noErr);
  ASSERT_EQ(AECreateAppleEvent('aevt', 'ansr', nullptr, 0, 0, &reply), noErr);
  // With a null reply or a null result the error comes back as given, 0 included.
  EXPECT_EQ(MoreAEAddResultToReply(value.get(), &nullDesc, -43), -43);
  EXPECT_EQ(MoreAEAddResultToReply(nullDesc.get(), &reply, -43), -43);
  EXPECT_EQ(MoreAEAddResultToReply(nullDesc.get(), &reply, 0), 0);
}

namespace {

// A handler that uses the tools on the event it receives, as an
// application's own handler would.
struct ToolReport {
  // Every field starts at a value none of the tools writes (1, 7, {9, 9}), so a field the handler
  // never set is visible in the checks.
  OSStatus setError = 1;
  OSStatus gotRequired = 1;
  OSStatus extract = 1;
  AEEventClass cls = 0;
  AEEventID id = 0;
  OSStatus sender = 1;
  Boolean isFinder = 7;
  ProcessSerialNumber address = {9, 9};
  DescType originalType = 0;  // of 'from', the address the event was sent to
};
ToolReport gTools;

// Resets the report on each call, then runs the tools in this order; MoreAEGotRequiredParams runs
// before any parameter is read, so an extra parameter counts as missed; returning noErr leaves the
// 'errn' set by the tool as the only error in the reply.
OSErr ToolHandler(const AppleEvent* event, AppleEvent* reply, SInt32) {
  gTools = ToolReport();
  gTools.extract = MoreAEExtractClassAndID(event, &gTools.cls, &gTools.id);
  gTools.gotRequired = MoreAEGotRequiredParams(event);
  gTools.sender = MoreAEIsSenderFinder(event, &gTools.isFinder);
  DescType type;
  Size size;
  (void)AEGetAttributePtr(event, keyAddressAttr, typeProcessSerialNumber, &type, &gTools.address,
                          sizeof gTools.address, &size);
  (void)AEGetAttributePtr(event, keyOriginalAddressAttr, typeWildCard, &gTools.originalType, nullptr, 0, &size);
  gTools.setError = MoreAEMoreAESetReplyErrorNumber(-5000, reply);
  return noErr;
}

}  // namespace

TEST_F(Handlers, ToolsInAHandler) {
  ASSERT_EQ(AEInstallEventHandler('tool', 'used', ToolHandler, 0, false), noErr);
  ProcessSerialNumber own = {0, 0};
  ASSERT_EQ(GetCurrentProcess(&own), noErr);

  // A reply is wanted: the error number goes into it as 'shor'.
  SelfEvent waited('tool', 'used');
  waited.Put('xtra', typeSInt32, "\0\0\0\1", 4);
  ASSERT_EQ(waited.Send(), noErr);
  EXPECT_EQ(gTools.extract, noErr);
  EXPECT_EQ(gTools.cls, AEEventClass('tool'));
  EXPECT_EQ(gTools.id, AEEventID('used'));
  // The handler never reads 'xtra', so the required-parameter check reports errAEParamMissed.
  EXPECT_EQ(gTools.gotRequired, errAEParamMissed);
  EXPECT_EQ(gTools.setError, noErr);
  DescType type = 0;
  Size size = 0;
  ASSERT_EQ(AESizeOfParam(waited.reply.get(), keyErrorNumber, &type, &size), noErr);
  // The error number is stored as 'shor'; Error() reads it through coercion to 'long'.
  EXPECT_EQ(type, DescType(typeSInt16));
  EXPECT_EQ(waited.Error(), -5000);

  // No reply wanted: nothing to put it in, and no error.
  SelfEvent quiet('tool', 'used');
  // Without a reply the handler's reply is null, so setting the error number writes nothing and
  // still returns noErr; this event carries no 'xtra', hence gotRequired is noErr.
  ASSERT_EQ(quiet.Send(kAENoReply), noErr);
  EXPECT_EQ(gTools.gotRequired, noErr);
  EXPECT_EQ(gTools.setError, noErr);
  EXPECT_EQ(quiet.reply.type(), DescType(typeNull));

  EXPECT_EQ(AERemoveEventHandler('tool', 'used', ToolHandler, false), noErr);
}

// Every way of addressing the own process gives the handler the own serial
// number as the sender, and the sender is not the Finder.
TEST_F(Handlers, EventsToSelfComeFromTheOwnSerialNumber) {
  ASSERT_EQ(AEInstallEventHandler('tool', 'used', ToolHandler, 0, false), noErr);
  ProcessSerialNumber own = {0, 0};
  ASSERT_EQ(GetCurrentProcess(&own), noErr);
  const OSType creator = kTestCreator;
  const SInt32 pid = SInt32(::getpid());
  // Four addresses of the own process: {0, kCurrentProcess}, the real serial number, the creator
  // under 'sign' and the kernel process ID.
  const struct {
    const char* what;
    DescType type;
    const void* data;
    Size size;
  } rows[] = {{"current process", typeProcessSerialNumber, nullptr, 8},
              {"own serial number", typeProcessSerialNumber, &own, 8},
              {"own creator", typeApplSignature, &creator, 4},
              {"own pid", typeKernelProcessID, &pid, 4}};
  const ProcessSerialNumber current = {0, kCurrentProcess};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Desc event, reply;
    AEBuildError buildError{};
    // A row without data addresses {0, kCurrentProcess}.
    ASSERT_EQ(AEBuildAppleEvent('tool', 'used', row.type, row.data ? row.data : &current, row.size, kAutoGenerateReturnID,
                                kAnyTransactionID, &event, &buildError, ""),
              noErr);
    ASSERT_EQ(AESend(event.get(), &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ(gTools.sender, noErr);
    EXPECT_EQ(gTools.isFinder, false);
    // Whatever the address form, the handler sees the own real serial number, with a high long of
    // 0.
    EXPECT_EQ(gTools.address.highLongOfPSN, 0u);
    EXPECT_EQ(gTools.address.lowLongOfPSN, own.lowLongOfPSN);
    // The original address attribute keeps the form the event was sent with.
    EXPECT_EQ(gTools.originalType, row.type);
    // The caller's event keeps its target.
    DescType type = 0;
    Size size = 0;
    // After the send the caller's event still has its own address type.
    EXPECT_EQ(AEGetAttributePtr(event.get(), keyAddressAttr, typeWildCard, &type, nullptr, 0, &size), noErr);
    EXPECT_EQ(type, row.type);
  }
  EXPECT_EQ(AERemoveEventHandler('tool', 'used', ToolHandler, false), noErr);
}

TEST_F(Handlers, SenderOfAnEventWithoutAddress) {
  Desc event;
  ASSERT_EQ(AECreateAppleEvent('tool', 'used', nullptr, 0, 0, &event), noErr);
  Boolean isFinder = 7;
  // An event without an address gives errAEDescNotFound and leaves the output at 7; a null output
  // pointer gives paramErr.
  EXPECT_EQ(MoreAEIsSenderFinder(event.get(), &isFinder), errAEDescNotFound);
  EXPECT_EQ(isFinder, 7);
  EXPECT_EQ(MoreAEIsSenderFinder(event.get(), nullptr), paramErr);
}

// ---------------------------------------------------------------------------
// In a fresh process.

// Sent to itself by a process that is the Finder, an event comes from the
// Finder.
TEST(HandlersFresh, TheFinderSendingToItself) {
  // InChild runs the body in a forked child and returns its string; empty means every step passed.
  // The child takes the Finder's type and creator, so its own event comes from the Finder.
  const std::string report = tw::test::InChild([]() -> std::string {
    const MacProcessIdentity finder{"Finder", 'FNDR', 'MACS', 0};
    if (MacProcessTakeIdentity(&finder) != noErr) return "cannot take the Finder's identity";
    if (AEInstallEventHandler('tool', 'used', ToolHandler, 0, false) != noErr) return "install";
    Desc event, reply;
    if (MoreAECreateAppleEventSelfTarget('tool', 'used', &event) != noErr) return "create";
    if (AESend(event.get(), &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr) != noErr)
      return "send";
    if (gTools.sender != noErr) return "sender check failed: " + std::to_string(gTools.sender);
    if (gTools.isFinder != true) return "not the Finder: " + std::to_string(gTools.isFinder);
    return "";
  });
  EXPECT_EQ(report, "");
}

// A second MoreAEInitialize keeps what the first displaced and changes the
// callbacks: an event of class and ID '****' reaches the displaced handler
// once, instead of the wildcard handler calling itself.
TEST(HandlersFresh, SecondInitializeKeepsTheDisplacedHandlers) {
  // The wild event is made before the second installation and sent after it.
  const std::string report = tw::test::InChild([]() -> std::string {
    SelfEvent wild('****', '****');
    gFallbackCalls = 0;
    if (MoreAEInitialize(nullptr, nullptr) != noErr) return "second call";
    // The second installation keeps Fallback as the displaced handler instead of recording the
    // toolkit's own wildcard handler, so the wildcard event reaches Fallback once.
    if (gMoreAEHandlers[2].replacedHandler != &Fallback) return "entry 2 lost the displaced handler";
    if (gMoreAEHandlers[2].replacedRefcon != kFallbackRefcon) return "entry 2 lost the displaced refcon";
    if (gMoreAEHandlers[0].replacedHandler != nullptr) return "entry 0 recorded a handler";
    if (gMoreAEAccessors[0].replacedAccessor != &FallbackAccessor) return "the accessor entry lost its own";
    if (wild.Send() != noErr) return "send";
    if (gFallbackCalls != 1) return "fallback calls: " + std::to_string(gFallbackCalls);
    if (wild.Error() != 0) return "wild error " + std::to_string(wild.Error());
    // The callbacks are the new ones: none.
    SelfEvent get('core', 'getd');
    get.PutProperty('Pnum');
    if (get.Send() != noErr) return "send getd";
    // With null callbacks get-data and set-data give -1708, and the callbacks of the first
    // installation are no longer called.
    if (get.Error() != -1708) return "getd without a callback: " + std::to_string(get.Error());
    if (!gGetCalls.empty()) return "the old callback was called";
    Desc record;
    if (AECreateList(nullptr, 0, true, &record) != noErr) return "list";
    if (MoreAEAddPropertyToList('Pnum', &record) != errAEEventNotHandled) return "add property without a callback";
    SelfEvent set('core', 'setd');
    set.PutProperty('Pnum');
    set.Put(keyAEData, typeSInt32, "\0\0\0\1", 4);
    if (set.Send() != noErr) return "send setd";
    if (set.Error() != -1708) return "setd without a callback: " + std::to_string(set.Error());
    return "";
  });
  EXPECT_EQ(report, "");
}

// gMoreAEHasAppleEvents is -1 until a query succeeds, then 1 or 0 from bit 0 of the Gestalt value,
// and later Gestalt changes are not seen; each row runs in its own child so that it starts with
// -1.
TEST(HandlersFresh, HasAppleEventsCachesOnlyAnswers) {
  struct Row {
    const char* what;
    std::function<std::string()> body;
  };
  const Row rows[] = {
      {"present, then asked no more", [] {
         if (gMoreAEHasAppleEvents != -1) return std::string("cache not empty at start");
         if (!MoreAEHasAppleEvents()) return std::string("absent");
         if (gMoreAEHasAppleEvents != 1) return std::string("not cached");
         if (ReplaceGestaltValue(gestaltAppleEventsAttr, 0) != noErr) return std::string("replace");
         if (!MoreAEHasAppleEvents()) return std::string("asked again");
         return std::string();
       }},
      {"absent, then asked no more", [] {
         // 0x6 sets bits 1 and 2 but not bit 0, so Apple events count as absent.
         if (ReplaceGestaltValue(gestaltAppleEventsAttr, 0x6) != noErr) return std::string("replace");
         if (MoreAEHasAppleEvents()) return std::string("present without bit 0");
         if (gMoreAEHasAppleEvents != 0) return std::string("not cached");
         if (ReplaceGestaltValue(gestaltAppleEventsAttr, 1) != noErr) return std::string("replace");
         if (MoreAEHasAppleEvents()) return std::string("asked again");
         return std::string();
       }},
      {"a failed query is false and asked again", [] {
         // With the selector deleted the query fails: the answer is false, nothing is cached, and
         // the next call asks again.
         if (DeleteGestaltValue(gestaltAppleEventsAttr) != noErr) return std::string("delete");
         if (MoreAEHasAppleEvents()) return std::string("true after a failed query");
         if (gMoreAEHasAppleEvents != -1) return std::string("a failed query was cached");
         if (NewGestaltValue(gestaltAppleEventsAttr, 1) != noErr) return std::string("new");
         if (!MoreAEHasAppleEvents()) return std::string("not asked again");
         return std::string();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(tw::test::InChild(row.body), "");
  }
}
