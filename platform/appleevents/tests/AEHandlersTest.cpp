// Event handlers and dispatch, object specifiers, accessors and AEResolve.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AEDispatch.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/tests/AETestSupport.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

using aetest::Bytes;
using aetest::Data;
using aetest::Desc;

namespace {

// Installing a handler starts listening; keep that inside a private runtime
// folder for the whole program.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);

// Refcons passed to Record, in call order; each test clears it before the dispatches it checks.
std::vector<SInt32> gCalls;

// Does nothing but record its refcon, so a test can tell which installed entry the dispatcher
// chose.
OSErr Record(const AppleEvent*, AppleEvent*, SInt32 refcon) {
  gCalls.push_back(refcon);
  return noErr;
}

// Fails with fnfErr and leaves the reply untouched, so any error number in the reply was put there
// by the dispatcher.
OSErr Fail43(const AppleEvent*, AppleEvent*, SInt32) { return fnfErr; }

// Puts its own SInt16 error number 7 into the reply before failing; the test checks that the
// dispatcher keeps that number rather than writing fnfErr over it.
OSErr FailWithOwnError(const AppleEvent*, AppleEvent* reply, SInt32) {
  SInt16 own = 7;
  AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &own, 2);
  return fnfErr;
}

// Creates an event with the given class and ID and no target, dispatches it, and disposes of it;
// with the default reply there is nowhere to put an error.
OSErr Dispatch(AEEventClass cls, AEEventID id, AppleEvent* reply = nullptr) {
  AppleEvent e = {typeNull, nullptr};
  AECreateAppleEvent(cls, id, nullptr, 0, 0, &e);
  OSErr err = macplatform::ae::DispatchAppleEvent(&e, reply);
  AEDisposeDesc(&e);
  return err;
}

// One entry at each level of wildcarding, each with its own refcon: exact class and ID (1), exact
// class with any ID (2), any class with exact ID (3), and both wildcards (4).
TEST(AEHandlers, MostSpecificEntryWinsAndGetsItsRefcon) {
  ASSERT_EQ(AEInstallEventHandler(typeWildCard, typeWildCard, NewAEEventHandlerUPP(Record), 4,
                                  false),
            noErr);
  ASSERT_EQ(AEInstallEventHandler('core', typeWildCard, Record, 2, false), noErr);
  ASSERT_EQ(AEInstallEventHandler(typeWildCard, 'getd', Record, 3, false), noErr);
  ASSERT_EQ(AEInstallEventHandler('core', 'getd', Record, 1, false), noErr);
  gCalls.clear();
  // Each dispatch matches a different entry: 'core'/'getd' the exact one, 'core'/'setd' the class
  // entry, 'misc'/'getd' the ID entry, and 'misc'/'misc' only the full wildcard, giving 1, 2, 3,
  // 4.
  Dispatch('core', 'getd');
  Dispatch('core', 'setd');
  Dispatch('misc', 'getd');
  Dispatch('misc', 'misc');
  EXPECT_EQ(gCalls, (std::vector<SInt32>{1, 2, 3, 4}));

  AEEventHandlerUPP h = nullptr;
  SInt32 refcon = 0;
  // AEGetEventHandler returns the function passed in, so it compares equal to &Record even though
  // it was installed through NewAEEventHandlerUPP.
  ASSERT_EQ(AEGetEventHandler('core', 'getd', &h, &refcon, false), noErr);
  EXPECT_EQ(h, &Record);
  EXPECT_EQ(refcon, 1);
  // The last argument selects the system table, and nothing was installed there.
  EXPECT_EQ(AEGetEventHandler('core', 'getd', &h, &refcon, true), errAEHandlerNotFound);
  // The lookup matches only the exact pair: the full wildcard entry exists but is not returned for
  // 'none'/'none'.
  EXPECT_EQ(AEGetEventHandler('none', 'none', &h, &refcon, false), errAEHandlerNotFound);

  // Reinstalling replaces; removing with another handler is refused.
  ASSERT_EQ(AEInstallEventHandler('core', 'getd', Record, 11, false), noErr);
  // Removal must name the installed handler; a different function leaves the entry in place, so
  // the next dispatch still reaches refcon 11.
  EXPECT_EQ(AERemoveEventHandler('core', 'getd', Fail43, false), errAEHandlerNotFound);
  gCalls.clear();
  Dispatch('core', 'getd');
  ASSERT_EQ(AERemoveEventHandler('core', 'getd', Record, false), noErr);
  // With the exact entry gone, 'core'/'getd' falls back to the class entry, so the calls are 11
  // then 2.
  Dispatch('core', 'getd');
  EXPECT_EQ(gCalls, (std::vector<SInt32>{11, 2}));

  // A null handler removes whatever is installed under the pair; once all the wildcard entries are
  // gone, nothing handles the event.
  for (auto [c, i] : {std::pair<UInt32, UInt32>{'core', typeWildCard},
                      {typeWildCard, 'getd'},
                      {typeWildCard, typeWildCard}})
    ASSERT_EQ(AERemoveEventHandler(c, i, nullptr, false), noErr);
  EXPECT_EQ(Dispatch('core', 'getd'), errAEEventNotHandled);
}

// Reads keyErrorNumber, coerced to SInt16, from the reply; 0 when the reply has no such parameter.
SInt16 ReplyError(const AppleEvent* reply) {
  SInt16 err = 0;
  if (AEGetParamPtr(reply, keyErrorNumber, typeSInt16, nullptr, &err, 2, nullptr) != noErr)
    return 0;
  return err;
}

TEST(AEHandlers, HandlerErrorsGoIntoTheReply) {
  ASSERT_EQ(AEInstallEventHandler('test', 'fail', Fail43, 0, false), noErr);
  ASSERT_EQ(AEInstallEventHandler('test', 'ownn', FailWithOwnError, 0, false), noErr);
  AppleEvent event = {typeNull, nullptr};
  ASSERT_EQ(AECreateAppleEvent('test', 'fail', nullptr, 0, 0, &event), noErr);

  Desc reply;
  // CreateReplyFor gives the dispatcher a reply to write the handler's error into.
  ASSERT_EQ(macplatform::ae::CreateReplyFor(&event, &reply), noErr);
  EXPECT_EQ(macplatform::ae::DispatchAppleEvent(&event, &reply), fnfErr);
  EXPECT_EQ(ReplyError(reply.get()), fnfErr);
  DescType type = 0;
  Size size = 0;
  // The dispatcher stores the error as typeSInt32; ReplyError gets it only by coercing it down.
  ASSERT_EQ(AESizeOfParam(&reply, keyErrorNumber, &type, &size), noErr);
  EXPECT_EQ(type, typeSInt32);
  AEDisposeDesc(&event);

  Desc own;
  ASSERT_EQ(AECreateAppleEvent('test', 'ownn', nullptr, 0, 0, &event), noErr);
  ASSERT_EQ(macplatform::ae::CreateReplyFor(&event, &own), noErr);
  EXPECT_EQ(macplatform::ae::DispatchAppleEvent(&event, &own), fnfErr);
  // The handler's own error number wins over the fnfErr it returned.
  EXPECT_EQ(ReplyError(own.get()), 7);
  AEDisposeDesc(&event);

  Desc unhandled;
  ASSERT_EQ(AECreateAppleEvent('test', 'none', nullptr, 0, 0, &event), noErr);
  ASSERT_EQ(macplatform::ae::CreateReplyFor(&event, &unhandled), noErr);
  EXPECT_EQ(macplatform::ae::DispatchAppleEvent(&event, &unhandled), errAEEventNotHandled);
  // An event that no handler takes also gets its error written into the reply.
  EXPECT_EQ(ReplyError(unhandled.get()), errAEEventNotHandled);
  // No reply wanted: the null descriptor stays null.
  AppleEvent none = {typeNull, nullptr};
  EXPECT_EQ(macplatform::ae::DispatchAppleEvent(&event, &none), errAEEventNotHandled);
  EXPECT_EQ(none.dataHandle, nullptr);
  AEDisposeDesc(&event);

  // Removes the handlers so that later dispatches in this program do not reach them.
  AERemoveEventHandler('test', 'fail', nullptr, false);
  AERemoveEventHandler('test', 'ownn', nullptr, false);
}

TEST(AEObjects, CreateObjSpecifierWithDisposeInputsLeavesNulls) {
  AEDesc container = {typeNull, nullptr}, key = {typeNull, nullptr};
  ASSERT_EQ(AEBuildDesc(&container, nullptr, "obj {want:type(cfol)}"), noErr);
  ASSERT_EQ(AECreateDesc(typeChar, "doc", 3, &key), noErr);
  Desc spec;
  // With dispose-inputs set, CreateObjSpecifier takes over the container and key and leaves both
  // as null descriptors, so disposing of them afterward still returns noErr.
  ASSERT_EQ(CreateObjSpecifier(cFile, &container, formName, &key, true, &spec), noErr);
  EXPECT_EQ(container.descriptorType, typeNull);
  EXPECT_EQ(container.dataHandle, nullptr);
  EXPECT_EQ(key.descriptorType, typeNull);
  EXPECT_EQ(key.dataHandle, nullptr);
  EXPECT_EQ(AEDisposeDesc(&container), noErr);
  EXPECT_EQ(AEDisposeDesc(&key), noErr);
  // The specifier prints its keys in the order want, from, form, seld.
  EXPECT_EQ(aetest::Print(spec.get()),
            "obj {want:type(file), from:obj {want:type(cfol)}, form:name, seld:\"doc\"}");

  // Without dispose-inputs the inputs stay the caller's.
  Desc keep, spec2;
  ASSERT_EQ(AECreateDesc(typeType, "sele", 4, &keep), noErr);
  // A null container pointer gives the specifier a null 'from' entry.
  ASSERT_EQ(CreateObjSpecifier(cProperty, nullptr, formPropertyID, &keep, false, &spec2), noErr);
  EXPECT_EQ(keep.type(), typeType);
  Desc from;
  ASSERT_EQ(AEGetKeyDesc(&spec2, keyAEContainer, typeWildCard, &from), noErr);
  EXPECT_EQ(from.type(), typeNull);
}

// One accessor call as the accessor received it, with the key kept as text so a test can compare
// it directly.
struct AccessorCall {
  DescType desired, containerType, form;
  std::string key;
  SInt32 refcon;
};
std::vector<AccessorCall> gAccessorCalls;

// A descriptor's data bytes as a string; used for keys and token contents.
std::string Text(const AEDesc* d) {
  std::vector<UInt8> b = Data(d);
  return std::string(b.begin(), b.end());
}

// Accessor for the outermost level: it refuses any container that is not null, and otherwise
// returns a 'tokf' token holding the key's text.
OSErr FolderAccessor(DescType desired, const AEDesc* container, DescType containerClass,
                     DescType form, const AEDesc* key, AEDesc* value, SInt32 refcon) {
  gAccessorCalls.push_back({desired, containerClass, form, Text(key), refcon});
  if (container->descriptorType != typeNull) return errAENoSuchObject;
  std::string name = Text(key);
  return AECreateDesc('tokf', name.data(), Size(name.size()), value);
}

// Accessor for any class inside a 'tokf' token. It records the call before checking the key, then
// returns a 'tokd' token holding container text, "/", and key text, so "Folder" and "doc" give
// "Folder/doc"; the key "missing" fails with errAENoSuchObject.
OSErr AnyInFolder(DescType desired, const AEDesc* container, DescType containerClass,
                  DescType form, const AEDesc* key, AEDesc* value, SInt32 refcon) {
  gAccessorCalls.push_back({desired, containerClass, form, Text(key), refcon});
  std::string path = Text(container) + "/" + Text(key);
  if (Text(key) == "missing") return errAENoSuchObject;
  return AECreateDesc('tokd', path.data(), Size(path.size()), value);
}

TEST(AEObjects, ResolveWalksFromTheApplicationOutward) {
  ASSERT_EQ(AEObjectInit(), noErr);
  ASSERT_EQ(AEInstallObjectAccessor(cFolder, typeNull, NewOSLAccessorUPP(FolderAccessor), 21,
                                    false),
            noErr);
  // Wildcard desired class, but only for containers of type 'tokf'.
  ASSERT_EQ(AEInstallObjectAccessor(typeWildCard, 'tokf', AnyInFolder, 22, false), noErr);
  OSLAccessorUPP got = nullptr;
  SInt32 refcon = 0;
  ASSERT_EQ(AEGetObjectAccessor(typeWildCard, 'tokf', &got, &refcon, false), noErr);
  EXPECT_EQ(got, &AnyInFolder);
  EXPECT_EQ(refcon, 22);
  // AEGetObjectAccessor matches the pair exactly: cFile in 'tokf' is not found, although the
  // wildcard entry would serve it at resolve time.
  EXPECT_EQ(AEGetObjectAccessor(cFile, 'tokf', &got, &refcon, false), errAEAccessorNotFound);

  Desc spec, token;
  ASSERT_EQ(AEBuildDesc(&spec, nullptr,
                        "obj {want:type(file), form:name, seld:\"doc\", "
                        "from:obj {want:type(cfol), form:name, seld:\"Folder\", from:null()}}"),
            noErr);
  gAccessorCalls.clear();
  // Resolution starts at the innermost 'from'. Call 0 goes to FolderAccessor with a null
  // container, and its 'tokf' token becomes the container for call 1, which carries refcon 22.
  ASSERT_EQ(AEResolve(&spec, 0, &token), noErr);
  EXPECT_EQ(token.type(), DescType('tokd'));
  EXPECT_EQ(Text(token.get()), "Folder/doc");
  ASSERT_EQ(gAccessorCalls.size(), 2u);
  EXPECT_EQ(gAccessorCalls[0].desired, DescType(cFolder));
  EXPECT_EQ(gAccessorCalls[0].containerType, DescType(typeNull));
  EXPECT_EQ(gAccessorCalls[0].form, DescType(formName));
  EXPECT_EQ(gAccessorCalls[0].refcon, 21);
  EXPECT_EQ(gAccessorCalls[1].desired, DescType(cFile));
  EXPECT_EQ(gAccessorCalls[1].containerType, DescType('tokf'));
  EXPECT_EQ(gAccessorCalls[1].key, "doc");
  EXPECT_EQ(gAccessorCalls[1].refcon, 22);

  // The accessor's failure is the result; no accessor for a level gives -1723.
  Desc missing, t2, noAccessor, t3, notSpec, t4;
  ASSERT_EQ(AEBuildDesc(&missing, nullptr,
                        "obj {want:type(file), form:name, seld:\"missing\", "
                        "from:obj {want:type(cfol), form:name, seld:\"F\"}}"),
            noErr);
  // FolderAccessor accepts "F" but AnyInFolder refuses "missing"; its error is returned and no
  // token is set.
  EXPECT_EQ(AEResolve(&missing, 0, &t2), errAENoSuchObject);
  EXPECT_EQ(t2.type(), typeNull);
  ASSERT_EQ(AEBuildDesc(&noAccessor, nullptr, "obj {want:type(file), form:name, seld:\"x\"}"),
            noErr);
  // cFile has no accessor for a null container, and the wildcard entry covers only 'tokf'
  // containers.
  EXPECT_EQ(AEResolve(&noAccessor, 0, &t3), errAEAccessorNotFound);
  ASSERT_EQ(AEBuildDesc(&notSpec, nullptr, "{want:type(file)}"), noErr);
  // A plain record with a want key but without the object specifier type is refused before any
  // accessor runs.
  EXPECT_EQ(AEResolve(&notSpec, 0, &t4), errAENotAnObjSpec);

  ASSERT_EQ(AERemoveObjectAccessor(cFolder, typeNull, FolderAccessor, false), noErr);
  // After the first removal there is nothing left to remove, so a second removal fails.
  EXPECT_EQ(AERemoveObjectAccessor(cFolder, typeNull, FolderAccessor, false),
            errAEAccessorNotFound);
  ASSERT_EQ(AERemoveObjectAccessor(typeWildCard, 'tokf', nullptr, false), noErr);
}

// UPPs are the plain function pointers: New returns the function, Invoke calls it with the given
// arguments (refcon 99 is recorded), and NewAEIdleUPP of null stays null.
TEST(AEHandlers, UPPsAreThePlainFunctions) {
  AEEventHandlerUPP h = NewAEEventHandlerUPP(Record);
  gCalls.clear();
  EXPECT_EQ(InvokeAEEventHandlerUPP(nullptr, nullptr, 99, h), noErr);
  EXPECT_EQ(gCalls, std::vector<SInt32>{99});
  DisposeAEEventHandlerUPP(h);
  OSLAccessorUPP a = NewOSLAccessorUPP(FolderAccessor);
  AEDesc null = {typeNull, nullptr}, value = {typeNull, nullptr}, key = {typeNull, nullptr};
  AECreateDesc(typeChar, "n", 1, &key);
  // With a null container and key "n", FolderAccessor returns a 'tokf' token.
  EXPECT_EQ(InvokeOSLAccessorUPP(cFolder, &null, typeNull, formName, &key, &value, 5, a), noErr);
  EXPECT_EQ(value.descriptorType, DescType('tokf'));
  AEDisposeDesc(&value);
  AEDisposeDesc(&key);
  DisposeOSLAccessorUPP(a);
  AEIdleUPP idle = NewAEIdleUPP(nullptr);
  EXPECT_EQ(idle, nullptr);
  DisposeAEIdleUPP(idle);
}

}  // namespace
