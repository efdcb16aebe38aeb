// MoreAESelf.cpp — events from the process to itself.
//
// Every function builds its event the same way (PrepareSelfEvent), puts its
// 'data' if it sets something, sends with one of the send functions of
// MoreAppleEvents.h and disposes of the event on every path.
#include "aekit/MoreAESelf.h"

#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"

AEIdleUPP gMoreAESimpleIdleUPP = nullptr;

namespace {

// Made on first use; a non-null idle procedure is what makes every send
// here wait for the reply.
void EnsureIdleProc() {
  if (gMoreAESimpleIdleUPP == nullptr) gMoreAESimpleIdleUPP = NewAEIdleUPP(MoreAESimpleIdleFunction);
}

// An event of the class and ID to this process, with the direct object
// property `propertyCode` of the application (a null container). The event
// is the caller's to dispose of whatever the result; it stays null when it
// could not be created.
OSStatus PrepareSelfEvent(AEEventClass eventClass, AEEventID eventID, DescType propertyCode,
                          AppleEvent* event) {
  EnsureIdleProc();
  OSStatus err = MoreAECreateAppleEventSelfTarget(eventClass, eventID, event);
  if (err != noErr) return err;
  AEDesc container;
  AEDesc specifier;
  MoreAENullDesc(&container);
  MoreAENullDesc(&specifier);
  err = MoreAEOCreatePropertyObject(propertyCode, &container, &specifier);
  if (err == noErr) err = AEPutParamDesc(event, keyDirectObject, &specifier);
  MoreAEDisposeDesc(&specifier);
  return err;
}

// A 'core'/'setd' event with `data` under 'data', sent and disposed.
OSStatus SetProperty(DescType propertyCode, DescType dataType, const void* data, Size size) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = PrepareSelfEvent(kAECoreSuite, kAESetData, propertyCode, &event);
  if (err == noErr) err = AEPutParamPtr(&event, keyAEData, dataType, data, size);
  if (err == noErr) err = MoreAESendEventNoReturnValue(gMoreAESimpleIdleUPP, &event);
  MoreAEDisposeDesc(&event);
  return err;
}

}  // namespace

OSStatus MoreAESendToSelfNoReturnValue(AEEventClass eventClass, AEEventID eventID) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = PrepareSelfEvent(eventClass, eventID, pSelection, &event);
  if (err == noErr) err = MoreAESendEventNoReturnValue(gMoreAESimpleIdleUPP, &event);
  MoreAEDisposeDesc(&event);
  return err;
}

OSStatus MoreAESendToSelfReturnSInt16(AEEventClass eventClass, AEEventID eventID, SInt16* value) {
  if (value == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = PrepareSelfEvent(eventClass, eventID, pSelection, &event);
  if (err == noErr) err = MoreAESendEventReturnSInt16(gMoreAESimpleIdleUPP, &event, value);
  MoreAEDisposeDesc(&event);
  return err;
}

OSStatus MoreAETellSelfToGetSInt16Property(DescType propertyCode, SInt16* value) {
  if (value == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = PrepareSelfEvent(kAECoreSuite, kAEGetData, propertyCode, &event);
  if (err == noErr) err = MoreAESendEventReturnSInt16(gMoreAESimpleIdleUPP, &event, value);
  MoreAEDisposeDesc(&event);
  return err;
}

OSStatus MoreAETellSelfToGetStr255Property(DescType propertyCode, Str255 value) {
  if (value == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = PrepareSelfEvent(kAECoreSuite, kAEGetData, propertyCode, &event);
  if (err == noErr) err = MoreAESendEventReturnPString(gMoreAESimpleIdleUPP, &event, value);
  MoreAEDisposeDesc(&event);
  return err;
}

OSStatus MoreAETellSelfToSetSInt16Property(DescType propertyCode, SInt16 value) {
  return SetProperty(propertyCode, typeSInt16, &value, sizeof(value));
}

OSStatus MoreAETellSelfToSetStr255Property(DescType propertyCode, ConstStr255Param value) {
  if (value == nullptr) return paramErr;
  return SetProperty(propertyCode, typePString, value, Size(value[0]) + 1);
}

OSStatus MoreAETellSelfToSetCFStringRefProperty(DescType propertyCode, CFStringRef value) {
  if (value == nullptr) return paramErr;
  const CFIndex length = CFStringGetLength(value);
  const UniChar* units = CFStringGetCharactersPtr(value);
  Ptr block = nullptr;
  if (units == nullptr) {
    block = NewPtr(Size(length) * Size(sizeof(UniChar)));
    if (block == nullptr) return memFullErr;
    CFStringGetCharacters(value, CFRangeMake(0, length), reinterpret_cast<UniChar*>(block));
    units = reinterpret_cast<const UniChar*>(block);
  }
  const OSStatus err =
      SetProperty(propertyCode, typeUnicodeText, units, Size(length) * Size(sizeof(UniChar)));
  if (block != nullptr) DisposePtr(block);
  return err;
}
