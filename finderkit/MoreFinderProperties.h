// MoreFinderProperties.h — requests that read or change a property of an
// item or of the Finder: an item's kind and comment (as a Str255 or as a
// CFString), the font and size of the Finder's view preferences, and an
// item's icon (read as an icon suite, or given as a custom icon).
//
// Addressing, results and ownership are as in MoreFinderEvents.h: the
// comment requests go by signature 'MACS' and return what the send reports
// when no Finder runs; the others go by process and return procNotFound
// (-600) before sending. A reader with a NULL idle procedure gives paramErr
// (-50) and makes nothing. A nonzero 'errn' in the reply is the result and
// the output is not written. A kind or comment longer than 255 bytes cannot
// fill a Str255: errAECoercionFail (-1700).
//
// Ownership: CFStrings and icon suites handed out are the caller's
// (CFRelease, DisposeIconSuite(suite, true)); inputs stay the caller's.
#pragma once

#include "platform/appleevents/AppleEvents.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/files/Files.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/icons/Icons.h"

// The codes of these requests, under finderkit's names; the values are the
// Finder's terms (platform/finderterms).
enum {
  kMoreFEKindProperty = macplatform::finderterms::kKindProperty,
  kMoreFECommentProperty = macplatform::finderterms::kCommentProperty,
  kMoreFEViewPreferencesProperty = macplatform::finderterms::kViewPreferencesProperty,
  kMoreFEViewFontProperty = macplatform::finderterms::kViewFontProperty,
  kMoreFEViewFontSizeProperty = macplatform::finderterms::kViewFontSizeProperty,
  kMoreFEIconImageProperty = macplatform::finderterms::kIconImageProperty,
};

// The item's kind, as a Pascal string or a new CFString.
OSErr MoreFEGetKind(const FSSpec* item, Str255 kind, AEIdleUPP idleProc);
OSErr MoreFEGetKindCFString(const FSRef* item, CFStringRef* kind, AEIdleUPP idleProc);

// The item's comment, as a Pascal string or a new CFString.
OSErr MoreFEGetComment(const FSSpec* item, Str255 comment, AEIdleUPP idleProc);
OSErr MoreFEGetCommentCFString(const FSRef* item, CFStringRef* comment, AEIdleUPP idleProc);

// Sets the item's comment ('TEXT' or 'utxt' data). A NULL idle procedure
// sends without waiting for a reply.
OSErr MoreFESetComment(const FSSpec* item, ConstStr255Param comment, AEIdleUPP idleProc);
OSErr MoreFESetCommentCFString(const FSRef* item, CFStringRef comment, AEIdleUPP idleProc);

// The view font number and size of the Finder's view preferences: one event
// sent twice. When only the second send fails, the font has been written.
OSErr MoreFEGetViewFontAndSize(AEIdleUPP idleProc, SInt16* font, SInt16* size);

// A new icon suite with the item's icons.
OSErr MoreFEGetItemIconSuite(const FSSpec* item, AEIdleUPP idleProc, IconSuiteRef* iconSuite);

// Gives the item the icons of `iconSuite` that `whichIcons` chooses as its
// custom icon. The suite is read, never changed or released. A NULL idle
// procedure sends without waiting for a reply.
OSErr MoreFEAddCustomIconToItem(const FSSpec* item, IconSuiteRef iconSuite, IconSelectorValue whichIcons,
                                AEIdleUPP idleProc);
