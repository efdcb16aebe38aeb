// MoreAEHandlers.cpp — event handlers and object accessors.
//
// Sections:
//   1. Tables, slots and caches.
//   2. Installation and the displaced procedures.
//   3. The installed procedures.
//   4. Tools for handlers and callbacks.
#include "aekit/MoreAEHandlers.h"

#include "aekit/MoreAppleEvents.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/gestalt/Gestalt.h"
#include "proclookup/MoreProcesses.h"

// ---------------------------------------------------------------------------
// 1. Tables, slots and caches. The table index of each entry is the refcon
// its procedure is installed with.

MoreAEHandlerEntry gMoreAEHandlers[kMoreAEHandlerCount] = {
    {kAECoreSuite, kAEGetData, MoreAEHandleGetDataAEvent, nullptr, 0},
    {kAECoreSuite, kAESetData, MoreAEHandleSetDataAEvent, nullptr, 0},
    {typeWildCard, typeWildCard, MoreAEHandleWildAEvent, nullptr, 0},
};

MoreAEAccessorEntry gMoreAEAccessors[kMoreAEAccessorCount] = {
    {typeWildCard, typeWildCard, MoreAEAccessWildFromWild, nullptr, 0},
};

MoreAEGetDataProc gMoreAEGetDataProc = nullptr;
MoreAESetDataProc gMoreAESetDataProc = nullptr;

SInt32 gMoreAEHasAppleEvents = -1;

// ---------------------------------------------------------------------------
// 2. Installation and the displaced procedures.

OSStatus MoreAEInitialize(MoreAEGetDataProc getDataProc, MoreAESetDataProc setDataProc) {
  gMoreAEGetDataProc = getDataProc;
  gMoreAESetDataProc = setDataProc;
  MoreAEInstallAEHandlers(gMoreAEHandlers, kMoreAEHandlerCount);
  MoreAEInstallAEAccessors(gMoreAEAccessors, kMoreAEAccessorCount);
  return noErr;
}

// A handler found in the application's table that is the entry's own
// procedure was installed by an earlier call: recording it as displaced
// would make the wildcard handler call itself for ever. The entry then keeps
// what it recorded the first time, and the installation below only puts
// the same procedure and refcon back.
void MoreAEInstallAEHandlers(MoreAEHandlerEntry* table, SInt32 count) {
  if (table == nullptr) return;
  for (SInt32 index = 0; index < count; ++index) {
    MoreAEHandlerEntry& entry = table[index];
    AEEventHandlerUPP found = nullptr;
    SInt32 foundRefcon = 0;
    if (AEGetEventHandler(entry.theEventClass, entry.theEventID, &found, &foundRefcon, false) !=
        noErr) {
      entry.replacedHandler = nullptr;
    } else if (found != entry.theHandler) {
      entry.replacedHandler = found;
      entry.replacedRefcon = foundRefcon;
      // Failures are not reported: the install below replaces the entry
      // of this class and ID in any case.
      (void)AERemoveEventHandler(entry.theEventClass, entry.theEventID, found, false);
    }
    // Failures are not reported; the entry keeps what it recorded.
    (void)AEInstallEventHandler(entry.theEventClass, entry.theEventID,
                                NewAEEventHandlerUPP(entry.theHandler), index, false);
  }
}

void MoreAEInstallAEAccessors(MoreAEAccessorEntry* table, SInt32 count) {
  if (table == nullptr) return;
  if (AEObjectInit() != noErr) return;
  for (SInt32 index = 0; index < count; ++index) {
    MoreAEAccessorEntry& entry = table[index];
    OSLAccessorUPP found = nullptr;
    SInt32 foundRefcon = 0;
    if (AEGetObjectAccessor(entry.desiredClass, entry.containerType, &found, &foundRefcon,
                            false) != noErr) {
      entry.replacedAccessor = nullptr;
    } else if (found != entry.theAccessor) {
      entry.replacedAccessor = found;
      entry.replacedRefcon = foundRefcon;
      (void)AERemoveObjectAccessor(entry.desiredClass, entry.containerType, found, false);
    }
    (void)AEInstallObjectAccessor(entry.desiredClass, entry.containerType,
                                  NewOSLAccessorUPP(entry.theAccessor), index, false);
  }
}

OSErr MoreAECallPreviousAEHandler(const MoreAEHandlerEntry* table, AEEventClass eventClass,
                                  AEEventID eventID, const AppleEvent* event, AppleEvent* reply,
                                  SInt32 index) {
  // The bound is the toolkit's table, whatever table is passed.
  if (table == nullptr || index < 0 || index >= kMoreAEHandlerCount) return errAEEventNotHandled;
  const MoreAEHandlerEntry& entry = table[index];
  if (entry.replacedHandler == nullptr || entry.theEventClass != eventClass ||
      entry.theEventID != eventID)
    return errAEEventNotHandled;
  return InvokeAEEventHandlerUPP(event, reply, entry.replacedRefcon, entry.replacedHandler);
}

OSErr MoreAECallPreviousOSLAccessor(const MoreAEAccessorEntry* table, DescType desiredClass,
                                    const AEDesc* container, DescType containerClass,
                                    DescType keyForm, const AEDesc* keyData, AEDesc* token,
                                    SInt32 index) {
  if (table == nullptr || index != kMoreAEWildAccessorIndex) return errAENoSuchObject;
  const MoreAEAccessorEntry& entry = table[index];
  if (entry.replacedAccessor == nullptr || entry.desiredClass != desiredClass ||
      entry.containerType != containerClass)
    return errAENoSuchObject;
  return InvokeOSLAccessorUPP(desiredClass, container, containerClass, keyForm, keyData, token,
                              entry.replacedRefcon, entry.replacedAccessor);
}

// ---------------------------------------------------------------------------
// 3. The installed procedures.

OSErr MoreAEHandleGetDataAEvent(const AppleEvent* event, AppleEvent* reply, SInt32 /*refcon*/) {
  AEDesc object;
  AEDesc result;
  MoreAENullDesc(&object);
  MoreAENullDesc(&result);
  OSStatus err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) {
    // Read only so that it counts as read: the callback answers with the
    // type it has, and the sender's coercion of the reply does the rest.
    DescType requestedType = typeNull;
    DescType actualType = typeNull;
    Size actualSize = 0;
    (void)AEGetParamPtr(event, keyAERequestedType, typeType, &actualType, &requestedType,
                        sizeof(requestedType), &actualSize);
    err = MoreAEGotRequiredParams(event);
  }
  if (err == noErr) {
    err = gMoreAEGetDataProc != nullptr ? gMoreAEGetDataProc(&object, &result)
                                        : OSStatus(errAEEventNotHandled);
    if (err == noErr) err = MoreAEAddResultToReply(&result, reply, noErr);
  }
  MoreAEDisposeDesc(&object);
  MoreAEDisposeDesc(&result);
  return OSErr(err);
}

OSErr MoreAEHandleSetDataAEvent(const AppleEvent* event, AppleEvent* /*reply*/,
                                SInt32 /*refcon*/) {
  AEDesc object;
  AEDesc data;
  MoreAENullDesc(&object);
  MoreAENullDesc(&data);
  OSStatus err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) err = AEGetParamDesc(event, keyAEData, typeWildCard, &data);
  if (err == noErr) err = MoreAEGotRequiredParams(event);
  if (err == noErr) {
    err = gMoreAESetDataProc != nullptr ? gMoreAESetDataProc(&object, &data)
                                        : OSStatus(errAEEventNotHandled);
  }
  MoreAEDisposeDesc(&object);
  MoreAEDisposeDesc(&data);
  return OSErr(err);
}

OSErr MoreAEHandleWildAEvent(const AppleEvent* event, AppleEvent* reply, SInt32 refcon) {
  AEEventClass eventClass = typeWildCard;
  AEEventID eventID = typeWildCard;
  DescType actualType = typeNull;
  Size actualSize = 0;
  if (AEGetAttributePtr(event, keyEventClassAttr, typeType, &actualType, &eventClass,
                        sizeof(eventClass), &actualSize) != noErr)
    eventClass = typeWildCard;
  if (AEGetAttributePtr(event, keyEventIDAttr, typeType, &actualType, &eventID, sizeof(eventID),
                        &actualSize) != noErr)
    eventID = typeWildCard;
  const OSErr err =
      MoreAECallPreviousAEHandler(gMoreAEHandlers, eventClass, eventID, event, reply, refcon);
  return err == noErr ? OSErr(noErr) : OSErr(errAEEventNotHandled);
}

OSErr MoreAEAccessWildFromWild(DescType desiredClass, const AEDesc* container,
                               DescType containerClass, DescType keyForm, const AEDesc* keyData,
                               AEDesc* token, SInt32 refcon) {
  const OSErr err = MoreAECallPreviousOSLAccessor(gMoreAEAccessors, desiredClass, container,
                                                  containerClass, keyForm, keyData, token, refcon);
  return err == noErr ? OSErr(noErr) : OSErr(errAEEventNotHandled);
}

// ---------------------------------------------------------------------------
// 4. Tools for handlers and callbacks.

OSStatus MoreAEAddPropertyToList(DescType propertyCode, AERecord* record) {
  if (record == nullptr) return paramErr;
  // Names the property and holds no data, as the callback expects it.
  const AEDesc object = {propertyCode, nullptr};
  AEDesc result;
  MoreAENullDesc(&result);
  OSStatus err = gMoreAEGetDataProc != nullptr ? gMoreAEGetDataProc(&object, &result)
                                               : OSStatus(errAEEventNotHandled);
  if (err == noErr) {
    const Size size = AEGetDescDataSize(&result);
    Ptr block = NewPtr(size);
    if (block == nullptr) {
      err = MemError();
    } else {
      err = AEGetDescData(&result, block, size);
      if (err == noErr) err = AEPutParamPtr(record, propertyCode, result.descriptorType, block, size);
      DisposePtr(block);
    }
  }
  MoreAEDisposeDesc(&result);
  return err;
}

OSStatus MoreAEMoreAESetReplyErrorNumber(SInt16 errorNumber, AppleEvent* reply) {
  if (reply == nullptr || reply->dataHandle == nullptr) return noErr;
  return AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &errorNumber, sizeof(errorNumber));
}

OSStatus MoreAEAddResultToReply(const AEDesc* result, AppleEvent* reply, OSStatus error) {
  if (result == nullptr || reply == nullptr) return paramErr;
  if (reply->descriptorType == typeNull || result->descriptorType == typeNull) return error;
  if (error == noErr) return AEPutParamDesc(reply, keyDirectObject, result);
  OSStatus err;
  switch (result->descriptorType) {
    case typeChar:
      err = AEPutParamDesc(reply, keyErrorString, result);
      break;
    case typeLongInteger:
      err = AEPutParamDesc(reply, keyErrorNumber, result);
      break;
    default:
      err = errAETypeError;
      break;
  }
  return err == noErr ? error : err;
}

OSStatus MoreAEGotRequiredParams(const AppleEvent* event) {
  DescType actualType = typeNull;
  Size actualSize = 0;
  const OSStatus err = AEGetAttributePtr(event, keyMissedKeywordAttr, typeWildCard, &actualType,
                                         nullptr, 0, &actualSize);
  if (err == errAEDescNotFound) return noErr;  // every parameter was read
  if (err == noErr) return errAEParamMissed;
  return err;
}

OSStatus MoreAEExtractClassAndID(const AppleEvent* event, AEEventClass* eventClass,
                                 AEEventID* eventID) {
  if (eventClass == nullptr || eventID == nullptr) return paramErr;
  DescType actualType = typeNull;
  Size actualSize = 0;
  OSStatus err = AEGetAttributePtr(event, keyEventClassAttr, typeType, &actualType, eventClass,
                                   sizeof(AEEventClass), &actualSize);
  if (err == noErr) {
    err = AEGetAttributePtr(event, keyEventIDAttr, typeType, &actualType, eventID,
                            sizeof(AEEventID), &actualSize);
  }
  return err;
}

OSStatus MoreAEIsSenderFinder(const AppleEvent* event, Boolean* isFinder) {
  if (isFinder == nullptr) return paramErr;
  ProcessSerialNumber sender = {0, kNoProcess};
  DescType actualType = typeNull;
  Size actualSize = 0;
  OSStatus err = AEGetAttributePtr(event, keyAddressAttr, typeProcessSerialNumber, &actualType,
                                   &sender, sizeof(sender), &actualSize);
  if (err != noErr) return err;
  ProcessInfoRec info = {};
  err = MoreProcGetProcessInformation(&sender, &info);
  if (err != noErr) return err;
  *isFinder = info.processSignature == macplatform::finderterms::kFinderCreator &&
              info.processType == macplatform::finderterms::kFinderType;
  return noErr;
}

// A failed query answers false and leaves the cache unknown: an answer that
// was never given must not claim that Apple events exist, and the next call
// asks again.
Boolean MoreAEHasAppleEvents(void) {
  if (gMoreAEHasAppleEvents == -1) {
    SInt32 response = 0;
    if (Gestalt(gestaltAppleEventsAttr, &response) == noErr)
      gMoreAEHasAppleEvents = (response >> gestaltAppleEventsPresent) & 1;
  }
  return gMoreAEHasAppleEvents == 1;
}
