// AEKitPeer.cpp — an application that answers Apple events through the
// toolkit's handlers: its get-data and set-data callbacks serve two
// properties of its own. For the toolkit's tests and for trying the toolkit
// from the shell with `macctl send`.
//
//   aekit_peer [--name NAME]
//
// Takes the identity given (type 'APPL', creator 'TWak'), installs a quit
// handler and a fallback for class and ID '****', then calls
// MoreAEInitialize; prints "ready SERIAL" and runs the application event
// loop until 'aevt'/'quit'; then prints "quit" and exits 0.
//
// Properties of the application (a property specifier with a null
// container, resolved with AEResolve through the accessor below):
//   'Pnum'  a number ('long'), 7 at start; set with anything coercible to 'long'
//   'Ptxt'  a text ('utf8'), "seven" at start; set with any text
//   'pALL'  both, as a record built with MoreAEAddPropertyToList (read only)
// Anything else is errAENoSuchObject; setting 'pALL' errAENotModifiable.
//
//   macctl send aekit_peer core getd "'----':obj{want:type(prop),from:null(),form:prop,seld:type(Pnum)}"
//   macctl send aekit_peer core setd "'----':obj{want:type(prop),from:null(),form:prop,seld:type(Pnum)},data:42"
//   macctl send aekit_peer what ever      -> error -1708
#include <cstdio>
#include <cstring>
#include <string>

#include "aekit/MoreAEHandlers.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/processes/Processes.h"

namespace {

constexpr DescType kNumberProperty = 'Pnum';
constexpr DescType kTextProperty = 'Ptxt';
constexpr DescType kAllProperties = 'pALL';
constexpr DescType kPropertyToken = 'Tprp';

SInt32 gNumber = 7;
std::string gText = "seven";

// Properties of the application: the token holds the property code.
OSErr AccessProperty(DescType, const AEDesc*, DescType, DescType form, const AEDesc* keyData,
                     AEDesc* token, SInt32) {
  if (form != formPropertyID) return errAEBadKeyForm;
  DescType code = 0;
  AEDesc coerced;
  MoreAENullDesc(&coerced);
  OSErr err = AECoerceDesc(keyData, typeType, &coerced);
  if (err == noErr) err = AEGetDescData(&coerced, &code, sizeof code);
  MoreAEDisposeDesc(&coerced);
  if (err != noErr) return err;
  if (code != kNumberProperty && code != kTextProperty && code != kAllProperties)
    return errAENoSuchObject;
  return AECreateDesc(kPropertyToken, &code, sizeof code, token);
}

// The property an object descriptor names: a specifier, or (from
// MoreAEAddPropertyToList) a descriptor whose type is the code.
OSErr PropertyOf(const AEDesc* object, DescType* code) {
  if (object->descriptorType != typeObjectSpecifier) {
    *code = object->descriptorType;
    return noErr;
  }
  AEDesc token;
  MoreAENullDesc(&token);
  OSErr err = AEResolve(object, 0, &token);
  if (err == noErr && token.descriptorType != kPropertyToken) err = errAENoSuchObject;
  if (err == noErr) err = AEGetDescData(&token, code, sizeof *code);
  MoreAEDisposeDesc(&token);
  return err;
}

OSErr GetData(const AEDesc* object, AEDesc* result) {
  DescType code = 0;
  OSErr err = PropertyOf(object, &code);
  if (err != noErr) return err;
  switch (code) {
    case kNumberProperty:
      return AECreateDesc(typeSInt32, &gNumber, sizeof gNumber, result);
    case kTextProperty:
      return AECreateDesc(typeUTF8Text, gText.data(), Size(gText.size()), result);
    case kAllProperties:
      err = AECreateList(nullptr, 0, true, result);
      if (err == noErr) err = OSErr(MoreAEAddPropertyToList(kNumberProperty, result));
      if (err == noErr) err = OSErr(MoreAEAddPropertyToList(kTextProperty, result));
      return err;
    default:
      return errAENoSuchObject;
  }
}

OSErr SetData(const AEDesc* object, const AEDesc* data) {
  DescType code = 0;
  OSErr err = PropertyOf(object, &code);
  if (err != noErr) return err;
  AEDesc coerced;
  MoreAENullDesc(&coerced);
  switch (code) {
    case kNumberProperty: {
      SInt32 value = 0;
      err = AECoerceDesc(data, typeSInt32, &coerced);
      if (err == noErr) err = AEGetDescData(&coerced, &value, sizeof value);
      if (err == noErr) gNumber = value;
      break;
    }
    case kTextProperty: {
      err = AECoerceDesc(data, typeUTF8Text, &coerced);
      if (err == noErr) {
        std::string text(size_t(AEGetDescDataSize(&coerced)), '\0');
        err = AEGetDescData(&coerced, text.data(), Size(text.size()));
        if (err == noErr) gText = text;
      }
      break;
    }
    case kAllProperties:
      err = errAENotModifiable;
      break;
    default:
      err = errAENoSuchObject;
      break;
  }
  MoreAEDisposeDesc(&coerced);
  return err;
}

OSErr HandleQuit(const AppleEvent*, AppleEvent*, SInt32) {
  QuitApplicationEventLoop();
  return noErr;
}

// Displaced by the toolkit's wildcard handler, which passes it the events
// whose class and ID are both '****'.
OSErr HandleFallback(const AppleEvent*, AppleEvent* reply, SInt32) {
  if (reply->descriptorType == typeNull) return noErr;
  return AEPutParamPtr(reply, keyDirectObject, typeUTF8Text, "fallback", 8);
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "aekit_peer";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
      name = argv[++i];
    } else {
      std::fprintf(stderr, "usage: aekit_peer [--name NAME]\n");
      return 2;
    }
  }
  const MacProcessIdentity identity{name.c_str(), 'APPL', 'TWak', modeOnlyBackground};
  if (MacProcessTakeIdentity(&identity) != noErr) return 1;
  if (AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, NewAEEventHandlerUPP(HandleQuit), 0,
                            false) != noErr ||
      AEInstallEventHandler(typeWildCard, typeWildCard, NewAEEventHandlerUPP(HandleFallback), 0,
                            false) != noErr ||
      AEInstallObjectAccessor(cProperty, typeNull, NewOSLAccessorUPP(AccessProperty), 0, false) !=
          noErr)
    return 1;
  MoreAEInitialize(GetData, SetData);
  ProcessSerialNumber psn{0, 0};
  GetCurrentProcess(&psn);
  std::printf("ready %u\n", unsigned(psn.lowLongOfPSN));
  std::fflush(stdout);
  RunApplicationEventLoop();
  std::printf("quit\n");
  return 0;
}
