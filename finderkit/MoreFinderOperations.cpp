// MoreFinderOperations.cpp — requests that make the Finder act on items.
//
// Sections:
//   1. Shared parts: the Finder's event by process, the replacing flag.
//   2. Duplicate and move (by signature, waiting for the new item).
//   3. Alias files, the Trash, opening items.
//   4. Properties of one item: information window, icon position, view.
//   5. Process visibility.
// The Finder's capabilities (Gestalt 'fndr') are asked in MoreFinderIcons.
//
// Each request reads like its steps: everything made starts null, the first
// failing step's result is returned unchanged, and one exit releases what
// was made.
#include "finderkit/MoreFinderOperations.h"

#include "aekit/MoreAEDataModel.h"
#include "aekit/MoreAEObjects.h"
#include "aekit/MoreAppleEvents.h"
#include "finderkit/MoreFinderEvents.h"
#include "finderkit/MoreFinderIcons.h"
#include "proclookup/MoreProcesses.h"

// ---------------------------------------------------------------------------
// 1. Shared parts.

namespace {

// Makes an empty event of the given class and ID for the Finder, found by its type and creator.
// The AEBuildAppleEvent requests below instead address it through kFinderSignature as a 'sign'
// target.
OSStatus CreateFinderEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent* event) {
  return MoreAECreateAppleEventSignatureTarget(kMoreFEFinderType, kMoreFEFinderCreator, eventClass, eventID,
                                               event);
}

// OSStatus is 32 bits and OSErr 16, so the cast keeps only the low 16 bits. The Apple Event and
// Memory Manager codes met here fit, so they pass through unchanged.
OSErr AsOSErr(OSStatus err) { return static_cast<OSErr>(err); }

// AEBuildAppleEvent takes the target's address and size, so the signature is kept in an object
// rather than used as a bare constant.
const OSType kFinderSignature = kMoreFEFinderCreator;

// 'core'/eventID by signature: '----' source, 'insh' folder, 'alrp' the flag.
OSErr SendSourceToFolder(AEEventID eventID, const AEDesc* source, const AEDesc* folder, Boolean replacing,
                         AEDesc* newItem, AEIdleUPP idleProc) {
  AEDesc replacingDesc;
  MoreAENullDesc(&replacingDesc);
  // A flag-only descriptor with no data. Any nonzero `replacing` gives 'true', so passing 2 means
  // replace just as 1 does.
  OSStatus err = AECreateDesc(replacing ? typeTrue : typeFalse, nullptr, 0, &replacingDesc);
  if (err != noErr) return AsOSErr(err);
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  // Each '@' takes the next variadic argument in order: source for '----', folder for 'insh',
  // replacingDesc for 'alrp'. Reordering the arguments without reordering the format would swap
  // the parameters.
  err = AEBuildAppleEvent(kAECoreSuite, eventID, typeApplSignature, &kFinderSignature, sizeof kFinderSignature,
                          kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                          "'----':(@),insh:(@),alrp:(@)", source, folder, &replacingDesc);
  // Sent only when the build succeeded. The reply's direct object goes to `newItem` in the type
  // the Finder chose, because of typeWildCard.
  if (err == noErr) err = MoreAESendEventReturnAEDesc(idleProc, &event, typeWildCard, newItem);
  MoreAEDisposeDesc(&event);
  MoreAEDisposeDesc(&replacingDesc);
  return AsOSErr(err);
}

// Puts property `property` of `item` as the direct object, releasing the
// item's specifier once the property specifier is made from it and the
// property specifier once it is put.
OSErr PutPropertyOf(AppleEvent* event, DescType property, AEDesc* item) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  // `item` is released on the next line whether this succeeded or not. A caller passing its
  // specifier here gives it up on every path.
  OSStatus err = MoreAEOCreatePropertyObject(property, item, &specifier);
  MoreAEDisposeDesc(item);
  // AEPutParamDesc copies the specifier into the event, so the local one is disposed right after.
  if (err == noErr) err = AEPutParamDesc(event, keyDirectObject, &specifier);
  MoreAEDisposeDesc(&specifier);
  return AsOSErr(err);
}

// An 'aevt'/'odoc' of property 'iwnd' of the item specifier `item` (taken).
OSErr OpenInfoWindowOf(AEDesc* item, AEIdleUPP idleProc) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kCoreEventClass, kAEOpenDocuments, &event);
  // OpenInfoWindowOf owns `item`, so it must release it even when the event cannot be made.
  // Otherwise the caller's specifier would leak.
  if (err != noErr) {
    MoreAEDisposeDesc(item);
    return AsOSErr(err);
  }
  err = PutPropertyOf(&event, kMoreFEInfoWindowProperty, item);
  // The caller's idle procedure decides whether the send waits for the reply.
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Duplicate and move.

namespace {

OSErr SendFSSpecs(AEEventID eventID, const FSSpec* source, const FSSpec* destFolder, Boolean replacing,
                  AEDesc* newItem, AEIdleUPP idleProc) {
  // All four arguments are required, the idle procedure included, because duplicate and move
  // always wait for the Finder's reply to fill `newItem`.
  if (source == nullptr || destFolder == nullptr || idleProc == nullptr || newItem == nullptr) return paramErr;
  AEDesc sourceDesc, folderDesc;
  MoreAENullDesc(&sourceDesc);
  MoreAENullDesc(&folderDesc);
  // If the source alias fails, nothing else has been made yet, so the error returns directly.
  OSStatus err = MoreAEOCreateAliasDescFromFSSpec(source, &sourceDesc);
  if (err != noErr) return AsOSErr(err);
  err = MoreAEOCreateAliasDescFromFSSpec(destFolder, &folderDesc);
  // The folder's alias is made only after the source's. Either failure skips the send, and both
  // descriptors are released below.
  if (err == noErr) err = SendSourceToFolder(eventID, &sourceDesc, &folderDesc, replacing, newItem, idleProc);
  MoreAEDisposeDesc(&folderDesc);
  MoreAEDisposeDesc(&sourceDesc);
  return AsOSErr(err);
}

}  // namespace

OSErr MoreFEDuplicate(const FSSpec* source, const FSSpec* destFolder, Boolean replacing, AEDesc* newItem,
                      AEIdleUPP idleProc) {
  // Duplicate and move differ only in the event ID handed to SendFSSpecs: 'clon' here, 'move'
  // below.
  return SendFSSpecs(kAEClone, source, destFolder, replacing, newItem, idleProc);
}

OSErr MoreFEMove(const FSSpec* source, const FSSpec* destFolder, Boolean replacing, AEDesc* newItem,
                 AEIdleUPP idleProc) {
  return SendFSSpecs(kAEMove, source, destFolder, replacing, newItem, idleProc);
}

OSErr MoreFEMoveFSRef(const FSRef* source, const FSRef* destFolder, Boolean replacing, AEDesc* newItem,
                      AEIdleUPP idleProc) {
  // The same checks and steps as SendFSSpecs, but the aliases come from FSRefs. The event is
  // always 'move'.
  if (source == nullptr || destFolder == nullptr || idleProc == nullptr || newItem == nullptr) return paramErr;
  AEDesc sourceDesc, folderDesc;
  MoreAENullDesc(&sourceDesc);
  MoreAENullDesc(&folderDesc);
  OSStatus err = MoreAEOCreateAliasDescFromFSRef(source, &sourceDesc);
  if (err != noErr) return AsOSErr(err);
  err = MoreAEOCreateAliasDescFromFSRef(destFolder, &folderDesc);
  if (err == noErr) err = SendSourceToFolder(kAEMove, &sourceDesc, &folderDesc, replacing, newItem, idleProc);
  MoreAEDisposeDesc(&folderDesc);
  MoreAEDisposeDesc(&sourceDesc);
  return AsOSErr(err);
}

// ---------------------------------------------------------------------------
// 3. Alias files, the Trash, opening items.

OSErr MoreFECreateAliasFile(const FSSpec* target, const FSSpec* folder, ConstStr255Param name,
                            AEIdleUPP idleProc) {
  AppleEvent event;
  MoreAENullDesc(&event);
  // 'core'/'crel'. The parameters added below describe the element to make.
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAECreateElement, &event);
  if (err != noErr) return AsOSErr(err);

  AERecord properties;
  MoreAENullDesc(&properties);
  const DescType aliasClass = typeAlias;
  // The class to create, given as a type code ('alis'), is what makes the Finder produce an alias
  // file.
  err = AEPutParamPtr(&event, keyAEObjectClass, typeType, &aliasClass, sizeof aliasClass);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(target, kMoreFEAliasTarget, &event);
  if (err == noErr) err = MoreAEOAddAliasParameterFromFSSpec(folder, keyAEInsertHere, &event);
  if (err == noErr) err = AECreateList(nullptr, 0, true, &properties);
  // Pascal string: the text starts after the length byte and is name[0] bytes long. For a name
  // with length byte 7, the 7 bytes at name+1 are put under 'pnam' as 'TEXT'.
  if (err == noErr) err = AEPutKeyPtr(&properties, pName, typeChar, name + 1, name[0]);
  // The properties record is copied into the event as 'prdt', so it is still released at the exit
  // below.
  if (err == noErr) err = AEPutParamDesc(&event, keyAEPropData, &properties);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);

  MoreAEDisposeDesc(&properties);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEMoveToTrash(const FSRef* item, AEDesc* trashedItem, AEIdleUPP idleProc) {
  if (item == nullptr || trashedItem == nullptr || idleProc == nullptr) return paramErr;
  AEDesc itemDesc;
  MoreAENullDesc(&itemDesc);
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  // The item is passed to the Finder as an alias descriptor. A failure here skips the build, and
  // only null descriptors are disposed.
  OSStatus err = MoreAEOCreateAliasDescFromFSRef(item, &itemDesc);
  if (err == noErr)
    err = AEBuildAppleEvent(kAECoreSuite, kMoreFEMoveToTrashEvent, typeApplSignature, &kFinderSignature,
                            sizeof kFinderSignature, kAutoGenerateReturnID, kAnyTransactionID, &event, &buildError,
                            "'----':(@)", &itemDesc);
  // The reply's direct object, the item's reference inside the Trash, goes to `trashedItem`.
  if (err == noErr) err = MoreAESendEventReturnAEDesc(idleProc, &event, typeWildCard, trashedItem);
  MoreAEDisposeDesc(&event);
  MoreAEDisposeDesc(&itemDesc);
  return AsOSErr(err);
}

OSErr MoreFEEmptyTrash(AEIdleUPP idleProc) {
  if (idleProc == nullptr) return paramErr;
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  // The format has no '@', so no extra arguments follow. The object is property 'trsh' of the null
  // container, the Finder application itself.
  OSStatus err = AEBuildAppleEvent(kMoreFEFinderSuite, kMoreFEEmptyTrashEvent, typeApplSignature,
                                   &kFinderSignature, sizeof kFinderSignature, kAutoGenerateReturnID,
                                   kAnyTransactionID, &event, &buildError,
                                   "'----':obj {form:prop,want:type(prop),seld:type(trsh),from:'null'()}");
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEOpenFile(const FSSpec* item) {
  AppleEvent event;
  MoreAENullDesc(&event);
  AEBuildError buildError;
  OSStatus err = AEBuildAppleEvent(kCoreEventClass, kAEOpenDocuments, typeApplSignature, &kFinderSignature,
                                   sizeof kFinderSignature, kAutoGenerateReturnID, kAnyTransactionID, &event,
                                   &buildError, "'----':['alis'('fss '(@))]", item,
                                   static_cast<Size>(sizeof(FSSpec)));  // this builder's 'fss '(@): data, size
  // No idle procedure, so the send does not wait for the Finder to open the item.
  if (err == noErr) err = MoreAESendEventNoReturnValue(nullptr, &event);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

// ---------------------------------------------------------------------------
// 4. Properties of one item.

OSErr MoreFEOpenInfoWindow(const FSSpec* item, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  // The specifier is passed to OpenInfoWindowOf, which releases it on every path. Only a failure
  // here leaves nothing to release.
  OSStatus err = MoreAEOCreateObjSpecifierFromFSSpec(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  return OpenInfoWindowOf(&specifier, idleProc);
}

OSErr MoreFEOpenInfoWindowCFURL(CFURLRef item, AEIdleUPP idleProc) {
  AEDesc specifier;
  MoreAENullDesc(&specifier);
  OSStatus err = MoreAEOCreateObjSpecifierFromCFURLRef(item, &specifier);
  if (err != noErr) return AsOSErr(err);
  return OpenInfoWindowOf(&specifier, idleProc);
}

OSErr MoreFEMoveDiskIcon(const FSSpec* volume, Point position) {
  AppleEvent event;
  MoreAENullDesc(&event);
  // 'core'/'setd'. The direct object becomes the volume's 'posn' property and the new value goes
  // under 'data'.
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAESetData, &event);
  if (err != noErr) return AsOSErr(err);

  AEDesc specifier, positionList;
  MoreAENullDesc(&specifier);
  MoreAENullDesc(&positionList);
  err = MoreAEOCreateObjSpecifierFromFSSpec(volume, &specifier);
  // PutPropertyOf releases `specifier` after building the property specifier from it.
  if (err == noErr) err = PutPropertyOf(&event, kMoreFEPositionProperty, &specifier);
  // Builds the list descriptor for the Point's two coordinates from `position`.
  if (err == noErr) err = MoreAEOCreatePositionList(position, &positionList);
  if (err == noErr) err = AEPutParamDesc(&event, keyAEData, &positionList);
  // No idle procedure: the icon move is sent without waiting for a reply.
  if (err == noErr) err = MoreAESendEventNoReturnValue(nullptr, &event);

  MoreAEDisposeDesc(&positionList);
  MoreAEDisposeDesc(&specifier);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEChangeFolderViewNewSuite(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAESetData, &event);
  if (err != noErr) return AsOSErr(err);

  AEDesc specifier;
  MoreAENullDesc(&specifier);
  err = MoreAEOCreateObjSpecifierFromFSSpec(folder, &specifier);
  if (err == noErr) err = PutPropertyOf(&event, kMoreFEViewProperty, &specifier);
  // The view code is sent as a 32-bit integer under 'data' without range checks. The Finder
  // decides whether the value is valid.
  if (err == noErr) err = AEPutParamPtr(&event, keyAEData, typeSInt32, &view, sizeof view);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);

  MoreAEDisposeDesc(&specifier);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEChangeFolderViewOldSuite(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kMoreFEOldFinderEvents, kMoreFEOldViewEvent, &event);
  if (err != noErr) return AsOSErr(err);
  // The older event names the folder by an alias in '----' rather than by an object specifier. The
  // view goes under 'fmsc' below.
  err = MoreAEOAddAliasParameterFromFSSpec(folder, keyDirectObject, &event);
  if (err == noErr) err = AEPutParamPtr(&event, kMoreFEMiscellaneousKey, typeSInt32, &view, sizeof view);
  if (err == noErr) err = MoreAESendEventNoReturnValue(idleProc, &event);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}

OSErr MoreFEChangeFolderView(const FSSpec* folder, SInt32 view, AEIdleUPP idleProc) {
  // The Gestalt checks answer false when Gestalt fails. A failed query therefore returns
  // errAEEventNotHandled here, and nothing is sent.
  if (!MoreFECallsAEProcess()) return errAEEventNotHandled;
  // A Finder that understands object specifiers gets 'setd' of 'pvew'. Any other Finder that
  // processes Apple events gets 'FNDR'/'view'.
  if (MoreFEIsOSLCompliant()) return MoreFEChangeFolderViewNewSuite(folder, view, idleProc);
  return MoreFEChangeFolderViewOldSuite(folder, view, idleProc);
}

// ---------------------------------------------------------------------------
// 5. Process visibility. The property set is the process's visible
// property 'pvis'; the flag goes as the 'data' byte.

OSErr MoreFESetProcessVisibility(const ProcessSerialNumber* process, Boolean visible) {
  AppleEvent event;
  MoreAENullDesc(&event);
  OSStatus err = CreateFinderEvent(kAECoreSuite, kAESetData, &event);
  if (err != noErr) return AsOSErr(err);

  OSType type = 0, signature = 0;
  AEDesc processSpecifier;
  MoreAENullDesc(&processSpecifier);
  // If the type and signature cannot be read, `err` stays nonzero and every later step is skipped.
  // Only a successful read that names another process goes into the block.
  err = MoreProcGetProcessTypeSignature(process, &type, &signature);
  if (err == noErr && !(signature == kMoreFEFinderCreator && type == kMoreFEFinderType)) {
    // Another process: the element of the Finder of that name. The Finder
    // itself stays the null specifier, which names the application.
    Str255 name = {0};
    // The process's name, as a Pascal string, selects the Finder element by name.
    err = MoreProcGetProcessName(process, name);
    AEDesc nameDesc;
    MoreAENullDesc(&nameDesc);
    if (err == noErr) err = AECreateDesc(typeChar, name + 1, name[0], &nameDesc);
    if (err == noErr) {
      AEDesc application;
      MoreAENullDesc(&application);
      // The container is a null descriptor, meaning the application. Passing false keeps both
      // inputs owned here, so `nameDesc` is released below.
      err = CreateObjSpecifier(kMoreFEProcessClass, &application, formName, &nameDesc, false, &processSpecifier);
    }
    MoreAEDisposeDesc(&nameDesc);
  }
  // When the process is the Finder, `processSpecifier` is still null here, so 'pvis' is asked of
  // the application itself.
  if (err == noErr) err = PutPropertyOf(&event, kMoreFEProcessVisibleProperty, &processSpecifier);
  if (err == noErr) {
    // The flag is copied into a local Boolean so exactly one byte goes out as 'bool' under 'data'.
    const Boolean flag = visible;
    err = AEPutParamPtr(&event, keyAEData, typeBoolean, &flag, sizeof flag);
  }
  // Sent without an idle procedure, so the call does not wait for the Finder to change the
  // process's visibility.
  if (err == noErr) err = MoreAESendEventNoReturnValue(nullptr, &event);

  MoreAEDisposeDesc(&processSpecifier);
  MoreAEDisposeDesc(&event);
  return AsOSErr(err);
}
