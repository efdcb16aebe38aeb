// MoreAEHandlers.h — the receiving side of the Apple event toolkit: an
// application answers the get-data and set-data events with two callbacks
// of its own, and every other event and object goes on to whatever handler
// or accessor was installed before the toolkit's.
//
// MoreAEInitialize installs three handlers ('core'/'getd', 'core'/'setd',
// '****'/'****') and one object accessor ('****' in '****') in the
// application's tables. Each is installed with its own table index as
// refcon; the wildcard handler and accessor use the refcon they receive as
// the index of the entry whose displaced procedure they call. Nothing here
// removes them again. The tables, callback slots and caches are
// process-wide and not locked. Results are OSErr values (sign-extended);
// 0 is success. Nothing here prints.
#pragma once

#include "platform/appleevents/AppleEvents.h"

// ---------------------------------------------------------------------------
// Callbacks.

// Fills `result` (null on entry) with the value of the object `object`
// names: the direct object of a get-data event, or, from
// MoreAEAddPropertyToList, a descriptor whose type is the property code and
// which holds no data. The toolkit disposes of both after the call.
typedef OSErr (*MoreAEGetDataProcPtr)(const AEDesc* object, AEDesc* result);
typedef MoreAEGetDataProcPtr MoreAEGetDataProc;

// Gives the object `object` names the value `data`. Both stay the toolkit's.
typedef OSErr (*MoreAESetDataProcPtr)(const AEDesc* object, const AEDesc* data);
typedef MoreAESetDataProcPtr MoreAESetDataProc;

// ---------------------------------------------------------------------------
// Tables.

// One handler: what it answers, the procedure, and what it displaced (NULL
// and 0 when nothing was installed for that class and ID before).
struct MoreAEHandlerEntry {
  AEEventClass theEventClass;
  AEEventID theEventID;
  AEEventHandlerUPP theHandler;
  AEEventHandlerUPP replacedHandler;
  SInt32 replacedRefcon;
};

// One object accessor, the same way.
struct MoreAEAccessorEntry {
  DescType desiredClass;
  DescType containerType;
  OSLAccessorUPP theAccessor;
  OSLAccessorUPP replacedAccessor;
  SInt32 replacedRefcon;
};

enum {
  kMoreAEGetDataHandlerIndex = 0,   // 'core'/'getd'
  kMoreAESetDataHandlerIndex = 1,   // 'core'/'setd'
  kMoreAEWildHandlerIndex = 2,      // '****'/'****'
  kMoreAEHandlerCount = 3,
  kMoreAEWildAccessorIndex = 0,     // '****' in '****'
  kMoreAEAccessorCount = 1,
};

// The toolkit's tables, in the order above.
extern MoreAEHandlerEntry gMoreAEHandlers[kMoreAEHandlerCount];
extern MoreAEAccessorEntry gMoreAEAccessors[kMoreAEAccessorCount];

// The registered callbacks; NULL until MoreAEInitialize.
extern MoreAEGetDataProc gMoreAEGetDataProc;
extern MoreAESetDataProc gMoreAESetDataProc;

// MoreAEHasAppleEvents' answer: -1 until Gestalt answered, then 0 or 1.
extern SInt32 gMoreAEHasAppleEvents;

// ---------------------------------------------------------------------------
// Installation.

// Stores the callbacks (either may be NULL), then installs the handler and
// accessor tables. Always 0. A second call changes the callbacks only: the
// tables keep what the first installation displaced (see
// MoreAEInstallAEHandlers), so the wildcard handler never passes an event
// on to itself.
OSStatus MoreAEInitialize(MoreAEGetDataProc getDataProc, MoreAESetDataProc setDataProc);

// For each entry: records the application's handler for its class and ID
// as the replaced one (NULL when there is none) and removes it, then
// installs the entry's handler with the entry's index as refcon. When the
// handler found is the entry's own procedure (an earlier installation), the
// entry keeps the replaced handler it recorded then. Failures are not
// reported and do not stop the loop.
void MoreAEInstallAEHandlers(MoreAEHandlerEntry* table, SInt32 count);

// AEObjectInit, then the same loop over object accessors; nothing is
// installed when AEObjectInit fails.
void MoreAEInstallAEAccessors(MoreAEAccessorEntry* table, SInt32 count);

// Calls the handler that entry `index` displaced when the index names one
// of the three handler entries, that handler is not NULL, and the entry's
// class and ID equal `eventClass` and `eventID`; else errAEEventNotHandled.
OSErr MoreAECallPreviousAEHandler(const MoreAEHandlerEntry* table, AEEventClass eventClass,
                                  AEEventID eventID, const AppleEvent* event, AppleEvent* reply,
                                  SInt32 index);

// Calls the accessor that entry `index` displaced when the index is 0, that
// accessor is not NULL, the entry's desired class equals `desiredClass` and
// its container type equals `containerClass`; else errAENoSuchObject.
OSErr MoreAECallPreviousOSLAccessor(const MoreAEAccessorEntry* table, DescType desiredClass,
                                    const AEDesc* container, DescType containerClass,
                                    DescType keyForm, const AEDesc* keyData, AEDesc* token,
                                    SInt32 index);

// ---------------------------------------------------------------------------
// The installed procedures.

// 'core'/'getd': the direct object (and the optional 'rtyp', read so that
// it counts as read) go to the get-data callback; its result becomes the
// reply's direct object. A parameter left unread gives errAEParamMissed
// before the callback is called; no callback gives errAEEventNotHandled.
OSErr MoreAEHandleGetDataAEvent(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);

// 'core'/'setd': the direct object and 'data' go to the set-data callback.
// Nothing is put into the reply.
OSErr MoreAEHandleSetDataAEvent(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);

// Every other event: passed on to the handler displaced by entry `refcon`
// when that entry matches the event's class and ID; 0 when it answered 0,
// else errAEEventNotHandled.
OSErr MoreAEHandleWildAEvent(const AppleEvent* event, AppleEvent* reply, SInt32 refcon);

// Every object: passed on to the accessor displaced by entry `refcon`; 0
// when it answered 0, else errAEEventNotHandled.
OSErr MoreAEAccessWildFromWild(DescType desiredClass, const AEDesc* container,
                               DescType containerClass, DescType keyForm, const AEDesc* keyData,
                               AEDesc* token, SInt32 refcon);

// ---------------------------------------------------------------------------
// Tools for handlers and callbacks.

// Asks the get-data callback for property `propertyCode` (a descriptor of
// that type without data) and puts the value into `record` under the
// property code with the value's type. errAEEventNotHandled without a
// callback.
OSStatus MoreAEAddPropertyToList(DescType propertyCode, AERecord* record);

// Puts `errorNumber` into the reply under 'errn' as 'shor' when the reply
// has data (a reply is wanted); otherwise does nothing and returns 0.
OSStatus MoreAEMoreAESetReplyErrorNumber(SInt16 errorNumber, AppleEvent* reply);

// With `error` 0: `result` becomes the reply's direct object. Otherwise
// `result` describes the error: 'TEXT' goes under 'errs', 'long' under
// 'errn', any other type gives errAETypeError; `error` is returned when the
// put succeeded. A reply or result that is the null descriptor (no reply
// wanted, nothing to say): `error` unchanged.
OSStatus MoreAEAddResultToReply(const AEDesc* result, AppleEvent* reply, OSStatus error);

// 0 when the handler read every parameter the sender did not mark
// optional; errAEParamMissed when one was left unread.
OSStatus MoreAEGotRequiredParams(const AppleEvent* event);

// The event's class and ID; the ID is read only when the class was.
OSStatus MoreAEExtractClassAndID(const AppleEvent* event, AEEventClass* eventClass,
                                 AEEventID* eventID);

// Whether the sender of `event` (its 'addr' as a serial number) is the
// Finder: creator 'MACS', type 'FNDR'. On failure `isFinder` is untouched.
OSStatus MoreAEIsSenderFinder(const AppleEvent* event, Boolean* isFinder);

// Whether the system has Apple events (Gestalt 'evnt', bit 0). A successful
// answer is kept for the life of the process; a failed query answers false
// and is asked again on the next call.
Boolean MoreAEHasAppleEvents(void);
