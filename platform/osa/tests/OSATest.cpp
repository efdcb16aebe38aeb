// The OSA calls through the Component Manager: the registered components,
// compile/run/show, faults, storage, script information, the generic
// component's IDs, and tell blocks that send events (here to this process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appleevents/ScopedDesc.h"
#include "platform/osa/OSA.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "testing/TestSupport.h"

namespace {

using macplatform::ae::ScopedDesc;

// Bytes: Reads a descriptor's raw data into a string sized by AEGetDescDataSize. A descriptor with
// no data gives an empty string without a read, and a failed read is recorded as a test failure
// instead of stopping the test.
std::string Bytes(const AEDesc* d) {
  std::string s(size_t(AEGetDescDataSize(d)), '\0');
  if (!s.empty()) {
    EXPECT_EQ(AEGetDescData(d, s.data(), Size(s.size())), noErr);
  }
  return s;
}

// Text: Coerces any text-like descriptor to UTF-8 first, so typeChar, typeUnicodeText and UTF-8
// results can all be compared as plain std::string.
std::string Text(const AEDesc* d) {
  ScopedDesc utf8;
  EXPECT_EQ(AECoerceDesc(d, typeUTF8Text, &utf8), noErr);
  return Bytes(utf8.get());
}

// IsFailure: OpenDefaultComponent can report failure as a null instance or as an error code packed
// into the instance by ComponentInstanceFromResult. This checks the null case and both packed
// codes.
bool IsFailure(ComponentInstance ci) {
  return ci == nullptr || ci == ComponentInstanceFromResult(badComponentInstance) ||
         ci == ComponentInstanceFromResult(badComponentSelector);
}

class OSATest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The components are registered before the open, so OpenDefaultComponent can find the generic
    // subtype.
    RegisterScriptingComponents();
    generic_ = OpenDefaultComponent(kOSAComponentType, kOSAGenericScriptingComponentSubtype);
    ASSERT_FALSE(IsFailure(generic_));
  }
  void TearDown() override { EXPECT_EQ(CloseComponent(generic_), noErr); }

  // Compile: Wraps the source in a UTF-8 text descriptor and resets the ID to kOSANullScript, so
  // OSACompile makes a new script. The replace-in-place test calls OSACompile directly with an
  // existing ID.
  OSAError Compile(ComponentInstance ci, const std::string& source, OSAID* id) {
    ScopedDesc text;
    EXPECT_EQ(AECreateDesc(typeUTF8Text, source.data(), Size(source.size()), &text), noErr);
    *id = kOSANullScript;
    return OSACompile(ci, text.get(), kOSAModeNull, id);
  }
  // Runs a script's run handler; its result as OSADisplay shows it.
  std::string Run(ComponentInstance ci, OSAID script) {
    OSAID value = kOSANullScript;
    // Failures come back as the string "error N", so a test can compare errors and values with the
    // same EXPECT_EQ.
    OSAError err = OSAExecute(ci, script, kOSANullScript, kOSAModeNull, &value);
    if (err != noErr) return "error " + std::to_string(err);
    // A null result ID means the run produced no value, as in a script that has only handlers.
    if (value == kOSANullScript) return "(none)";
    ScopedDesc shown;
    // The display is requested as typeUnicodeText, and the next line checks that the component
    // returned that type rather than some other text type.
    EXPECT_EQ(OSADisplay(ci, value, typeUnicodeText, kOSAModeNull, &shown), noErr);
    EXPECT_EQ(shown.type(), DescType(typeUnicodeText));
    // Each execute makes a new value ID, so it is disposed once it has been displayed.
    EXPECT_EQ(OSADispose(ci, value), noErr);
    return Text(shown.get());
  }
  SInt32 ErrorNumber(ComponentInstance ci) {
    ScopedDesc n;
    SInt32 number = 0;
    // Reads the number of the instance's most recent error, so each test calls this right after
    // the failing compile or run.
    EXPECT_EQ(OSAScriptError(ci, kOSAErrorNumber, typeSInt32, &n), noErr);
    EXPECT_EQ(AEGetDescData(n.get(), &number, sizeof number), noErr);
    return number;
  }

  ComponentInstance generic_ = nullptr;
};

TEST_F(OSATest, BothComponentsAreRegistered) {
  // The zero subtype, manufacturer and flags match any value, so the loop visits every registered
  // OSA component.
  ComponentDescription looking{kOSAComponentType, 0, 0, 0, 0};
  std::vector<OSType> subtypes;
  for (Component c = FindNextComponent(nullptr, &looking); c != nullptr; c = FindNextComponent(c, &looking)) {
    ComponentDescription cd{};
    ASSERT_EQ(GetComponentInfo(c, &cd, nullptr), noErr);
    subtypes.push_back(cd.componentSubType);
  }
  // Exactly two OSA components are expected, with the generic one found first.
  EXPECT_EQ(subtypes, (std::vector<OSType>{'scpt', 'ascr'}));
  ComponentInstance ascr = OpenDefaultComponent('osa ', 'ascr');
  ASSERT_FALSE(IsFailure(ascr));
  EXPECT_EQ(ComponentFunctionImplemented(ascr, kOSASelectCompile), 1);
  // The 'ascr' component implements compile but not generic-to-real ID translation. Calling that
  // missing selector returns badComponentSelector instead of touching the ID.
  EXPECT_EQ(ComponentFunctionImplemented(ascr, kOSASelectGenericToRealID), 0);
  OSAID id = 5;
  EXPECT_EQ(OSAGenericToRealID(ascr, &id, &ascr), badComponentSelector);
  EXPECT_EQ(CloseComponent(ascr), noErr);
}

TEST_F(OSATest, CompileRunDisplayThroughEitherComponent) {
  ComponentInstance ascr = OpenDefaultComponent('osa ', 'ascr');
  // The same sequence runs through the generic instance and the 'ascr' instance. SCOPED_TRACE
  // labels any failure with the instance it came from.
  for (ComponentInstance ci : {generic_, ascr}) {
    SCOPED_TRACE(ci == generic_ ? "generic" : "ascr");
    OSAID script = kOSANullScript;
    // twice concatenates the list with itself: {1, "a"} & {1, "a"} gives the four-item list
    // expected below.
    ASSERT_EQ(Compile(ci, "on twice(x)\n return x & x\nend twice\nreturn twice({1, \"a\"})", &script), noErr);
    EXPECT_EQ(Run(ci, script), "{1, \"a\", 1, \"a\"}");
    // A script shows as its source.
    ScopedDesc source;
    ASSERT_EQ(OSADisplay(ci, script, typeWildCard, kOSAModeNull, &source), noErr);
    // "on twice(x)" is 11 characters, and with the newline the first 12 bytes of the displayed
    // source match the source as written.
    EXPECT_EQ(Bytes(source.get()).substr(0, 12), "on twice(x)\n");
    // Compiling into an existing ID replaces that script.
    ScopedDesc text;
    // The replacement source is given as 8 bytes of typeChar, which shows that compile also takes
    // non-UTF-8 text.
    ASSERT_EQ(AECreateDesc(typeChar, "return 2", 8, &text), noErr);
    OSAID same = script;
    ASSERT_EQ(OSACompile(ci, text.get(), kOSAModeNull, &same), noErr);
    EXPECT_EQ(same, script);
    EXPECT_EQ(Run(ci, script), "2");
    // A script without a run handler gives no result.
    OSAID handlersOnly = kOSANullScript;
    ASSERT_EQ(Compile(ci, "on f()\nend f", &handlersOnly), noErr);
    EXPECT_EQ(Run(ci, handlersOnly), "(none)");
    EXPECT_EQ(OSADispose(ci, script), noErr);
    EXPECT_EQ(OSADispose(ci, handlersOnly), noErr);
    // A second dispose of the same ID fails, and the next line shows that running a disposed ID
    // reports the same error.
    EXPECT_EQ(OSADispose(ci, script), errOSAInvalidID);
    EXPECT_EQ(Run(ci, script), "error " + std::to_string(errOSAInvalidID));
  }
  EXPECT_EQ(CloseComponent(ascr), noErr);
}

TEST_F(OSATest, FaultsTellNumberMessageAndRange) {
  OSAID script = 77;
  ASSERT_EQ(Compile(generic_, "set x to 1\nset to 2", &script), errOSAScriptError);
  EXPECT_EQ(script, kOSANullScript);
  EXPECT_EQ(ErrorNumber(generic_), errOSASyntaxError);
  ScopedDesc range, message;
  ASSERT_EQ(OSAScriptError(generic_, kOSAErrorRange, typeWildCard, &range), noErr);
  SInt32 start = -1, end = -1;
  DescType type;
  Size size;
  ASSERT_EQ(AEGetKeyPtr(range.get(), keyOSASourceStart, typeSInt32, &type, &start, 4, &size), noErr);
  ASSERT_EQ(AEGetKeyPtr(range.get(), keyOSASourceEnd, typeSInt32, &type, &end, 4, &size), noErr);
  // "set x to 1\n" is 11 bytes and "set " adds 4 more, so the unexpected "to" begins at offset 15
  // and ends before offset 17.
  EXPECT_EQ(start, 15);  // "to", where a variable name was expected
  EXPECT_EQ(end, 17);
  ASSERT_EQ(OSAScriptError(generic_, kOSAErrorMessage, typeChar, &message), noErr);
  EXPECT_NE(Text(message.get()).find("variable name"), std::string::npos);
  ScopedDesc other;
  // An unknown error selector is refused with errOSABadSelector.
  EXPECT_EQ(OSAScriptError(generic_, 'zzzz', typeWildCard, &other), errOSABadSelector);

  // A run's fault: the script's own error number.
  ASSERT_EQ(Compile(generic_, "error \"stop\" number 1234", &script), noErr);
  // Any fault during a run comes back from OSAExecute as errOSAScriptError. The number the script
  // raised, 1234, is read from OSAScriptError afterwards.
  EXPECT_EQ(Run(generic_, script), "error " + std::to_string(errOSAScriptError));
  EXPECT_EQ(ErrorNumber(generic_), 1234);
  EXPECT_EQ(OSADispose(generic_, script), noErr);
}

TEST_F(OSATest, StoreLoadAndTheModifiedFlag) {
  OSAID script = kOSANullScript;
  // The property starts at 10, and each run adds 1 to it and returns it. Running the script
  // therefore changes the script's own state.
  ASSERT_EQ(Compile(generic_, "property n : 10\nset n to n + 1\nreturn n\non open(x)\nend open", &script), noErr);
  SInt32 modified = -1;
  ASSERT_EQ(OSAGetScriptInfo(generic_, script, kOSAScriptIsModified, &modified), noErr);
  // A freshly compiled script is not marked modified. After the run has changed n, the flag is
  // only expected to be nonzero.
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(Run(generic_, script), "11");
  ASSERT_EQ(OSAGetScriptInfo(generic_, script, kOSAScriptIsModified, &modified), noErr);
  EXPECT_GT(modified, 0);

  ScopedDesc stored;
  // 'TEXT' is not an accepted storage type. Generic storage gives a 'scpt' descriptor whose data
  // begins with the 8 bytes checked below.
  EXPECT_EQ(OSAStore(generic_, script, 'TEXT', kOSAModeNull, &stored), errOSABadStorageType);
  ASSERT_EQ(OSAStore(generic_, script, typeOSAGenericStorage, kOSAModeNull, &stored), noErr);
  EXPECT_EQ(stored.type(), DescType('scpt'));
  EXPECT_EQ(Bytes(stored.get()).substr(0, 8), "TWosascr");

  OSAID loaded = kOSANullScript;
  ASSERT_EQ(OSALoad(generic_, stored.get(), kOSAModeNull, &loaded), noErr);
  // Loading makes a new ID. The copy starts unmodified but keeps n at 11, so its run returns 12.
  EXPECT_NE(loaded, script);
  ASSERT_EQ(OSAGetScriptInfo(generic_, loaded, kOSAScriptIsModified, &modified), noErr);
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(Run(generic_, loaded), "12");  // the state came along

  // Marked so by hand, and cleared.
  ASSERT_EQ(OSASetScriptInfo(generic_, loaded, kOSAScriptIsModified, 0), noErr);
  ASSERT_EQ(OSAGetScriptInfo(generic_, loaded, kOSAScriptIsModified, &modified), noErr);
  EXPECT_EQ(modified, 0);
  ASSERT_EQ(OSASetScriptInfo(generic_, loaded, kOSAScriptIsModified, 1), noErr);
  ASSERT_EQ(OSAGetScriptInfo(generic_, loaded, kOSAScriptIsModified, &modified), noErr);
  EXPECT_EQ(modified, 1);
  EXPECT_EQ(OSAGetScriptInfo(generic_, loaded, 'zzzz', &modified), errOSABadSelector);

  // Storage of another type or of nothing known.
  ScopedDesc wrongType, junk;
  // The same header bytes under the 'TEXT' type, and a 'scpt' descriptor whose content is not
  // recognized, must both be refused.
  ASSERT_EQ(AECreateDesc('TEXT', "TWosascr", 8, &wrongType), noErr);
  ASSERT_EQ(AECreateDesc('scpt', "FasdUAS 1.101.10", 16, &junk), noErr);
  OSAID none = 99;
  EXPECT_EQ(OSALoad(generic_, wrongType.get(), kOSAModeNull, &none), errOSABadStorageType);
  // OSALoad is called directly here, so this shows that a failed load overwrites the preset 99
  // with kOSANullScript.
  EXPECT_EQ(none, kOSANullScript);
  EXPECT_EQ(OSALoad(generic_, junk.get(), kOSAModeNull, &none), errOSABadStorageType);
}

TEST_F(OSATest, GenericToRealIDAndHandlerNames) {
  OSAID script = kOSANullScript;
  ASSERT_EQ(Compile(generic_, "on run\nend run\non open(x)\nend open", &script), noErr);
  OSAID real = script;
  ComponentInstance exact = nullptr;
  // Translates the generic component's script ID into the ID and instance of the component that
  // owns the script. The subtype check shows that owner is 'ascr'.
  ASSERT_EQ(OSAGenericToRealID(generic_, &real, &exact), noErr);
  ComponentDescription cd{};
  ASSERT_EQ(GetComponentInfo(GetComponentFromInstance(exact), &cd, nullptr), noErr);
  EXPECT_EQ(cd.componentSubType, OSType('ascr'));
  ScopedDesc names;
  ASSERT_EQ(OSAGetHandlerNames(exact, kOSAModeNull, real, &names), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(names.get(), &count), noErr);
  // Handler names are listed in definition order. Both names fit the 16-byte buffer, and the size
  // returned gives each one's real length.
  ASSERT_EQ(count, 2);
  std::vector<std::string> got;
  for (long i = 1; i <= count; ++i) {
    char buffer[16];
    DescType type;
    AEKeyword key;
    Size size = 0;
    ASSERT_EQ(AEGetNthPtr(names.get(), i, typeChar, &key, &type, buffer, sizeof buffer, &size), noErr);
    got.emplace_back(buffer, size_t(size));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"run", "open"}));
  OSAID unknown = 999;
  // An ID that the generic component never handed out fails and leaves the caller's ID unchanged.
  EXPECT_EQ(OSAGenericToRealID(generic_, &unknown, &exact), errOSAInvalidID);
  EXPECT_EQ(unknown, 999u);
}

// --- tell blocks, against handlers installed in this process

struct Seen {
  // Records, in the order received, what the handlers below were sent.
  std::vector<std::string> events;
};
// Kept global because the handlers are installed with a refcon of 0 and take no other context.
Seen gSeen;
OSErr gBareError = noErr;  // when set, both handlers fail with it and no 'errs'

// GetData: Logs the printed direct object before any other check, so an event that fails is still
// counted. It answers only the selection and refuses every other object.
OSErr GetData(const AppleEvent* event, AppleEvent* reply, SInt32) {
  Handle printed = nullptr;
  ScopedDesc object;
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &object) == noErr &&
      AEPrintDescToHandle(object.get(), &printed) == noErr) {
    gSeen.events.push_back(std::string("getd ") + *printed);
    DisposeHandle(printed);
  }
  // A bare error returns before any reply parameter is set, so no keyErrorString reaches the
  // script. The OSA must then build the message itself, as the rows below expect.
  if (gBareError != noErr) return gBareError;
  // The selection: two specifiers as the Finder gives them; anything else: no such object.
  DescType code = 0;
  Size size = 0;
  DescType type;
  ScopedDesc key;
  // The selection is recognized by its key data being the type 'sele'. Specifiers such as "comment
  // of folder" fall through to the no-such-object reply.
  if (AEGetKeyDesc(object.get(), keyAEKeyData, typeType, &key) == noErr &&
      AEGetDescData(key.get(), &code, 4) == noErr && code == 'sele') {
    AEDesc list = {typeNull, nullptr};
    AEBuildError e;
    OSErr err = AEBuildDesc(&list, &e,
                            "[obj {want:type(file),from:null(),form:name,seld:\"Macintosh HD:a\"},"
                            "obj {want:type(cfol),from:null(),form:name,seld:\"Macintosh HD:b:\"}, 3]");
    if (err == noErr) err = AEPutParamDesc(reply, keyDirectObject, &list);
    AEDisposeDesc(&list);
    (void)size;
    (void)type;
    return err;
  }
  // The 12-byte error string is what the message check after the folder query expects to see after
  // the application's name.
  AEPutParamPtr(reply, keyErrorString, typeChar, "no such item", 12);
  return errAENoSuchObject;
}

// SetData: Logs the new value, coerced to UTF-8. A failed coercion becomes the handler's error.
OSErr SetData(const AppleEvent* event, AppleEvent*, SInt32) {
  if (gBareError != noErr) return gBareError;
  ScopedDesc data;
  OSErr err = AEGetParamDesc(event, keyAEData, typeUTF8Text, &data);
  if (err == noErr) gSeen.events.push_back("setd " + Bytes(data.get()));
  return err;
}

TEST_F(OSATest, TellBlocksSendGetAndSetAndCarryTheTargetsError) {
  tw::test::PrivateEnvironment env;
  ProcessSerialNumber self;
  ASSERT_EQ(GetCurrentProcess(&self), noErr);
  macplatform::processes::Entry entry;
  // The current process's name becomes the target of each tell block, so the events are delivered
  // to the handlers installed here.
  ASSERT_EQ(macplatform::processes::CurrentEntry(&entry), noErr);
  ASSERT_EQ(AEInstallEventHandler(kAECoreSuite, kAEGetData, GetData, 0, false), noErr);
  ASSERT_EQ(AEInstallEventHandler(kAECoreSuite, kAESetData, SetData, 0, false), noErr);
  gSeen = Seen{};
  const std::string tell = "tell application \"" + entry.name + "\"\n";

  OSAID script = kOSANullScript;
  ASSERT_EQ(Compile(generic_, tell + " set comment of file \"/x/y\" to \"hi\"\n return get selection\nend tell", &script),
            noErr);
  // The set statement runs before the get, so events[0] is the set and events[1] is the get.
  EXPECT_EQ(Run(generic_, script), "{file \"Macintosh HD:a\", folder \"Macintosh HD:b:\", 3}");
  ASSERT_EQ(gSeen.events.size(), 2u);
  EXPECT_EQ(gSeen.events[0], "setd hi");
  // The logged get must carry the selection specifier that GetData matched.
  EXPECT_NE(gSeen.events[1].find("seld:type(sele)"), std::string::npos) << gSeen.events[1];

  // The target's error comes back with its number; the message names it.
  ASSERT_EQ(Compile(generic_, tell + " get comment of folder \"/x\"\nend tell", &script), noErr);
  EXPECT_EQ(Run(generic_, script), "error " + std::to_string(errOSAScriptError));
  EXPECT_EQ(ErrorNumber(generic_), errAENoSuchObject);
  ScopedDesc message;
  ASSERT_EQ(OSAScriptError(generic_, kOSAErrorMessage, typeUTF8Text, &message), noErr);
  EXPECT_EQ(Bytes(message.get()), entry.name + " got an error: no such item");
  // The folder's slash path must reach the target as a colon-separated path that ends in a colon.
  EXPECT_NE(gSeen.events.back().find("utxt(\"Macintosh HD:x:\")"), std::string::npos) << gSeen.events.back();

  // An error without its message: the message says what was asked and the
  // error in words.
  struct Row {
    const char* statement;
    OSErr error;
    std::string message;
  } rows[] = {
      {"get property \"zzzz\" of file \"/x/y\"", errAENoSuchObject,
       "got an error: cannot get property \"zzzz\" of file \"Macintosh HD:x:y\": no such object"},
      {"set comment of folder \"/x\" to \"hi\"", errAENotModifiable,
       "got an error: cannot set comment of folder \"Macintosh HD:x:\": the object cannot be changed"},
      {"get selection", errAECantHandleClass,
       "got an error: cannot get selection: the application does not handle this kind of object"},
      {"get selection", -12345, "got an error: cannot get selection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    // With a bare error set, both handlers fail without a message. Each row then checks the
    // wording the OSA builds: the request in words, plus a phrase for the known codes. The unknown
    // code -12345 gets no phrase.
    gBareError = row.error;
    ASSERT_EQ(Compile(generic_, tell + " " + row.statement + "\nend tell", &script), noErr);
    EXPECT_EQ(Run(generic_, script), "error " + std::to_string(errOSAScriptError));
    EXPECT_EQ(ErrorNumber(generic_), row.error);
    ScopedDesc words;
    ASSERT_EQ(OSAScriptError(generic_, kOSAErrorMessage, typeUTF8Text, &words), noErr);
    EXPECT_EQ(Bytes(words.get()), entry.name + " " + row.message);
  }
  // Cleared so that later parts of this test, and later tests sharing the global, see handlers
  // that answer normally.
  gBareError = noErr;

  // Each event costs work of its own, so a loop of events ends early.
  ASSERT_EQ(Compile(generic_, tell + " repeat 1000000 times\n  get selection\n end repeat\nend tell", &script), noErr);
  // The log is cleared after compiling, so it counts only the events this run sends before it is
  // stopped with errOSAScriptTooLong.
  gSeen = Seen{};
  EXPECT_EQ(Run(generic_, script), "error " + std::to_string(errOSAScriptError));
  EXPECT_EQ(ErrorNumber(generic_), errOSAScriptTooLong);
  EXPECT_GT(gSeen.events.size(), 3000u);
  EXPECT_LT(gSeen.events.size(), 4000u);

  // An application that is not running.
  ASSERT_EQ(Compile(generic_, "tell application \"NoSuchApp\"\n get selection\nend tell", &script), noErr);
  EXPECT_EQ(Run(generic_, script), "error " + std::to_string(errOSAScriptError));
  EXPECT_EQ(ErrorNumber(generic_), procNotFound);
  // Removal uses the same class, ID, handler and table flag as the install.
  AERemoveEventHandler(kAECoreSuite, kAEGetData, GetData, false);
  AERemoveEventHandler(kAECoreSuite, kAESetData, SetData, false);
}

}  // namespace
