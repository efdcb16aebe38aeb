// MoreAESelf.h — Apple events from the process to itself: an event about
// the application's selection, and getting or setting a property of the
// application through the standard get-data and set-data events. In a
// process that called MoreAEInitialize (MoreAEHandlers.h), those arrive at
// its get-data and set-data callbacks.
//
// Every function here waits for the reply with the shared idle procedure,
// so a handler error in the reply is the result; the outputs of the get
// functions are written only on success. The event and the property
// specifier are made and disposed here on every path; the container is the
// null descriptor, which names the application. Results are OSErr values
// (sign-extended); 0 is success.
#pragma once

#include "platform/appleevents/AppleEvents.h"
#include "platform/corefoundation/CoreFoundation.h"

// The idle procedure every function here sends with: made on the first
// call of any of them (NewAEIdleUPP of MoreAESimpleIdleFunction), then
// reused, never disposed.
extern AEIdleUPP gMoreAESimpleIdleUPP;

// The caller's event with the direct object property 'sele' of the
// application.
OSStatus MoreAESendToSelfNoReturnValue(AEEventClass eventClass, AEEventID eventID);
// The same; the reply's direct object as a 16-bit integer.
OSStatus MoreAESendToSelfReturnSInt16(AEEventClass eventClass, AEEventID eventID, SInt16* value);

// 'core'/'getd' of property `propertyCode` of the application.
OSStatus MoreAETellSelfToGetSInt16Property(DescType propertyCode, SInt16* value);
OSStatus MoreAETellSelfToGetStr255Property(DescType propertyCode, Str255 value);

// 'core'/'setd' of property `propertyCode` of the application, with 'data':
//   'shor'  the 2 bytes of the value (host byte order);
//   'pstr'  the length byte and that many characters;
//   'utxt'  the string's UTF-16 code units, 2 bytes each (host byte order),
//           no length and no terminator; memFullErr when the code units
//           cannot be copied into a block.
OSStatus MoreAETellSelfToSetSInt16Property(DescType propertyCode, SInt16 value);
OSStatus MoreAETellSelfToSetStr255Property(DescType propertyCode, ConstStr255Param value);
OSStatus MoreAETellSelfToSetCFStringRefProperty(DescType propertyCode, CFStringRef value);
