// MoreFinderProperties.cpp — item properties: kind, comment, view font and
// size, icons.
//
// Sections:
//   1. Shared parts: the Finder's event by process, the property readers'
//      event by signature.
//   2. Kind and comment readers.
//   3. Setting the comment.
//   4. The view font and size.
//   5. Icons.
//
// Each request reads like its steps: everything made starts null, the first
// failing step's result is returned unchanged, and one exit releases what
// was made.
#include "finderkit/MoreFinderProperties.h"

#include "aekit/MoreAEDataModel.h"
#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderEvents.h"
#include "finderkit/MoreFinderIcons.h"
#include "platform/core/TextUtils.h"

// ---------------------------------------------------------------------------
// 1. Shared parts.

namespace {

OSErr AsOSErr(OSStatus err) { return static_cast<OSErr>(err); }

const OSType kFinderSignature = kMoreFEFinderCreator;

OSStatus CreateFinderEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent* event) {
  return MoreAECreateAppleEventSignatureTarget(kMoreFEFinderType, kMoreFEFinderCreator, eventClass, eventID,
                                               event);
}

// The Finder looked up by process: procNotFound when it does not run. The
// event made for the look-up is released at once.
OSStatus LookUpFinder() {
  AppleEvent probe;
  MoreAENullDesc(&probe);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAEGetData, &probe);
  MoreAEDisposeDesc(&probe);
  return err;
}

// 'core'/'getd' by signature of property `property` ('kind' or 'comt') of
// the item specifier: "'----':obj {form:prop,want:type(prop),seld:type(P),
// from:(@)}". The specifier is released whether or not the build succeeded.
OSStatus BuildPropertyRequest(DescType property, AEDesc* itemSpecifier, AppleEvent* event) {
  AEBuildError buildError;
  const char* format = property == kMoreFEKindProperty
                           ? "'----':obj {form:prop,want:type(prop),seld:type(kind),from:(@)}"
                           : "'----':obj {form:prop,want:type(prop),seld:type(comt),from:(@)}";
  OSStatus err = AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeApplSignature, &kFinderSignature,
                                   sizeof kFinderSignature, kAutoGenerateReturnID, kAnyTransactionID, event,
                                   &buildError, format, itemSpecifier);
  MoreAEDisposeDesc(itemSpecifier);
  return err;
}

// The Str255 readers: item by FSSpec, reply read as a Pascal string.
OSErr GetPStringProperty(DescType property, const FSSpec* item, Str255 value, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  AppleEvent event;
  MoreAENullDesc(&event);
  err = BuildPropertyRequest(property, &specifier, &event);
  if (err == noErr) err = MoreAESendEventReturnPString(idleProc, &event, value);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

// The CFString readers: item by FSRef, reply read as 'utxt'. The event is
// released as soon as the send has returned; a failed send writes nothing.
OSErr GetCFStringProperty(DescType property, const FSRef* item, CFStringRef* value, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromFSRef(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  AppleEvent event;
  MoreAENullDesc(&event);
  err = BuildPropertyRequest(property, &specifier, &event);
  if (err != noErr) {
    MoreAEDisposeDesc(&event);
    return AsOSErr(err);
  }
  AEDesc text;
  MoreAENullDesc(&text);
  err = MoreAESendEventReturnAEDesc(idleProc, &event, typeUnicodeText, &text);
  MoreAEDisposeDesc(&event);
  if (err == noErr) err = MoreAEGetCFStringFromDescriptor(&text, value);
  MoreAEDisposeDesc(&text);
  return AsOSErr(err);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Kind and comment readers.

OSErr MoreFEGetKind(const FSSpec* item, Str255 kind, AEIdleUPP idleProc) {
  if (idleProc == nullptr) return paramErr;
  OSStatus err = LookUpFinder();
  if (err != noErr) return AsOSErr(err);
  return GetPStringProperty(kMoreFEKindProperty, item, kind, idleProc);
}

OSErr MoreFEGetKindCFString(const FSRef* item, CFStringRef* kind, AEIdleUPP idleProc) {
  if (idleProc == nullptr) return paramErr;
  OSStatus err = LookUpFinder();
  if (err != noErr) return AsOSErr(err);
  return GetCFStringProperty(kMoreFEKindProperty, item, kind, idleProc);
}

OSErr MoreFEGetComment(const FSSpec* item, Str255 comment, AEIdleUPP idleProc) {
  if (idleProc == nullptr) return paramErr;
  return GetPStringProperty(kMoreFECommentProperty, item, comment, idleProc);
}

OSErr MoreFEGetCommentCFString(const FSRef* item, CFStringRef* comment, AEIdleUPP idleProc) {
  if (idleProc == nullptr) return paramErr;
  return GetCFStringProperty(kMoreFECommentProperty, item, comment, idleProc);
}

// ---------------------------------------------------------------------------
// 3. Setting the comment: 'core'/'setd' by signature, '----' the comment
// property of the item, 'data' the text.

OSErr MoreFESetComment(const FSSpec* item, ConstStr255Param comment, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  const unsigned length = comment != nullptr ? comment[0] : 0;
  Ptr text = NewPtr(Size(length) + 1);
  if (text == nullptr) {
    err = MemError() != noErr ? OSStatus(MemError()) : OSStatus(memFullErr);
    MoreAEDisposeDesc(&specifier);
    return AsOSErr(err);
  }
  if (comment != nullptr) CopyPascalStringToC(comment, text);
  else text[0] = '\0';
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  err = AEBuildAppleEvent(kAECoreSuite, kAESetData, typeApplSignature, &kFinderSignature, sizeof kFinderSignature,
                          kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                          "'----':obj {form:prop,want:type(prop),seld:type(comt),from:(@)},data:'TEXT'(@)",
                          &specifier, text);
  DisposePtr(text);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  MoreAEDisposeDesc(&specifier);
  return AsOSErr(err);
}

OSErr MoreFESetCommentCFString(const FSRef* item, CFStringRef comment, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromFSRef(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  AEDesc text;
  MoreAENullDesc(&text);
  err = MoreAECreateAEDescFromCFString(comment, &text);
  if (err != noErr) {
    MoreAEDisposeDesc(&specifier);
    return AsOSErr(err);
  }
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  err = AEBuildAppleEvent(kAECoreSuite, kAESetData, typeApplSignature, &kFinderSignature, sizeof kFinderSignature,
                          kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                          "'----':obj {form:prop,want:type(prop),seld:type(comt),from:(@)},data:(@)", &specifier,
                          &text);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  MoreAEDisposeDesc(&text);
  MoreAEDisposeDesc(&specifier);
  return AsOSErr(err);
}

// ---------------------------------------------------------------------------
// 4. The view font and size: one event, sent with 'vfnt' of 'pvwp', then
// again with 'vfsz' of 'pvwp'.

namespace {

// Puts property `property` of `container` as the event's direct object.
OSStatus PutPropertyOfContainer(AppleEvent* event, DescType property, AEDesc* container) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreatePropertyObject(property, container, &specifier);
  if (err == noErr) err = AEPutParamDesc(event, keyDirectObject, &specifier);
  MoreAEDisposeDesc(&specifier);
  return err;
}

}  // namespace

OSErr MoreFEGetViewFontAndSize(AEIdleUPP idleProc, SInt16* font, SInt16* size) {
  if (idleProc == nullptr || font == nullptr || size == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAEGetData, &event);
  if (err != noErr) return AsOSErr(err);
  AEDesc application, viewPreferences;
  MoreAENullDesc(&application);
  MoreAENullDesc(&viewPreferences);
  err = MoreAEOCreatePropertyObject(kMoreFEViewPreferencesProperty, &application, &viewPreferences);
  if (err == noErr) err = PutPropertyOfContainer(&event, kMoreFEViewFontProperty, &viewPreferences);
  if (err == noErr) err = MoreAESendEventReturnSInt16(idleProc, &event, font);
  if (err == noErr) err = PutPropertyOfContainer(&event, kMoreFEViewFontSizeProperty, &viewPreferences);
  MoreAEDisposeDesc(&viewPreferences);
  if (err == noErr) err = MoreAESendEventReturnSInt16(idleProc, &event, size);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

// ---------------------------------------------------------------------------
// 5. Icons: 'iimg' of the item, read as an icon record or given one.

namespace {

// Puts 'iimg' of the item as the direct object; the item's specifier is
// released once the property specifier has been attempted.
OSStatus PutIconImageOf(AppleEvent* event, const FSSpec* item) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(item, &specifier);
  if (err == noErr) err = PutPropertyOfContainer(event, kMoreFEIconImageProperty, &specifier);
  MoreAEDisposeDesc(&specifier);
  return err;
}

}  // namespace

OSErr MoreFEGetItemIconSuite(const FSSpec* item, AEIdleUPP idleProc, IconSuiteRef* iconSuite) {
  if (idleProc == nullptr || iconSuite == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAEGetData, &event);
  if (err != noErr) return AsOSErr(err);
  err = PutIconImageOf(&event, item);
  AEDesc value;
  MoreAENullDesc(&value);
  if (err == noErr) err = MoreAESendEventReturnAEDescList(idleProc, &event, &value);
  if (err == noErr) err = MoreFECreateIconSuite(&value, iconSuite);
  MoreAEDisposeDesc(&value);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEAddCustomIconToItem(const FSSpec* item, IconSuiteRef iconSuite, IconSelectorValue whichIcons,
                                AEIdleUPP idleProc) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAESetData, &event);
  if (err != noErr) return AsOSErr(err);
  err = PutIconImageOf(&event, item);
  AEDesc record;
  MoreAENullDesc(&record);
  if (err == noErr) err = MoreFECreateIconFamilyRecord(iconSuite, whichIcons, &record);
  if (err == noErr) err = AEPutParamDesc(&event, keyAEData, &record);
  MoreAEDisposeDesc(&record);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}
