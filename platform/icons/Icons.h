// Icons.h — the Icon Utilities: icon suites and icon families.
//
// Sections:
//   1. Icon types and selectors.
//   2. Icon suites: a set of icon data handles keyed by icon type.
//   3. Icon families: the 'icns' format in one handle, and their conversion
//      to and from suites.
//
// An icon suite keeps the handles it is given; it does not copy them. A
// handle added with AddIconToSuite belongs to the suite from then on and is
// disposed of by DisposeIconSuite(suite, true), or when AddIconToSuite
// replaces it. A handle is never disposed of while any suite (this one under
// another type, or another suite) still holds it. DisposeIconSuite(suite,
// false) disposes of the suite only and gives every handle back to the
// caller. GetIconFromSuite hands out the suite's own handle, not a copy.
//
// An icon family handle holds the bytes of an .icns file exactly: 'icns', a
// big-endian total length, then entries of type, big-endian length (header
// included) and data. A handle that is not one gives paramErr.
//
// The state is per suite; a suite is for one thread at a time. No function
// here throws or prints. docs/platform.md, "Icon Utilities", has the choices.
#pragma once

#include "platform/core/MacTypes.h"
#include "platform/memory/MacMemory.h"
#include "platform/resourcetypes/IconTypes.h"

// ---------------------------------------------------------------------------
// 1. Icon types and selectors.

// The icon types (kIconFamilyType, kLarge1BitMask, ...) are
// platform/resourcetypes/IconTypes.h, beside the codecs that read them.
enum {
  typeIconFamily = 'ifam',  // Apple event data in the icon family format
};

typedef UInt32 IconSelectorValue;

// One bit per icon type that a suite converts and visits; a selector is any
// union of them.
enum {
  kSelectorLarge1Bit = 0x00000001,
  kSelectorLarge4Bit = 0x00000002,
  kSelectorLarge8Bit = 0x00000004,
  kSelectorLarge32Bit = 0x00000008,
  kSelectorLarge8BitMask = 0x00000010,
  kSelectorSmall1Bit = 0x00000100,
  kSelectorSmall4Bit = 0x00000200,
  kSelectorSmall8Bit = 0x00000400,
  kSelectorSmall32Bit = 0x00000800,
  kSelectorSmall8BitMask = 0x00001000,
  kSelectorMini1Bit = 0x00010000,
  kSelectorMini4Bit = 0x00020000,
  kSelectorMini8Bit = 0x00040000,
  kSelectorHuge1Bit = 0x01000000,
  kSelectorHuge4Bit = 0x02000000,
  kSelectorHuge8Bit = 0x04000000,
  kSelectorHuge32Bit = 0x08000000,
  kSelectorHuge8BitMask = 0x10000000,

  kSelectorAllLargeData = 0x000000FF,
  kSelectorAllSmallData = 0x0000FF00,
  kSelectorAllMiniData = 0x00FF0000,
  kSelectorAllHugeData = 0xFF000000,
  kSelectorAll1BitData = 0x01010101,
  kSelectorAll4BitData = 0x02020202,
  kSelectorAll8BitData = 0x04040404,
  kSelectorAll32BitData = 0x08000808,
  kSelectorAllAvailableData = 0xFFFFFFFF,
};

// ---------------------------------------------------------------------------
// 2. Icon suites.

typedef struct OpaqueIconSuiteRef* IconSuiteRef;

// The callback of ForEachIconDo: called with the icon type and the address
// of the suite's slot for it (*theIcon is NULL when the suite has no data of
// that type). An action that stores another handle in the slot gives it to
// the suite, which lets go of the old one without disposing of it. A nonzero
// result stops the walk and is its result.
typedef OSErr (*IconActionProcPtr)(ResType theType, Handle* theIcon, void* yourDataPtr);
typedef IconActionProcPtr IconActionUPP;

IconActionUPP NewIconActionUPP(IconActionProcPtr userRoutine);
void DisposeIconActionUPP(IconActionUPP userUPP);
OSErr InvokeIconActionUPP(ResType theType, Handle* theIcon, void* yourDataPtr, IconActionUPP userUPP);

// A new empty suite in `*theIconSuite`, the caller's (DisposeIconSuite).
// paramErr for a NULL pointer; memFullErr when memory ran out (then
// `*theIconSuite` is NULL).
OSErr NewIconSuite(IconSuiteRef* theIconSuite);

// Puts `theIconData` into the suite under `theType`, replacing what the
// suite held for that type (disposed of unless a suite still holds it). The
// suite keeps this very handle and owns it from then on. paramErr for a NULL
// handle, a NULL suite or type 0; memFullErr: the handle stays the caller's.
// Any type may be held; ForEachIconDo and the family conversions visit the
// types of the selector bits only.
OSErr AddIconToSuite(Handle theIconData, IconSuiteRef theSuite, ResType theType);

// The suite's own handle for `theType` in `*theIconData` (do not dispose of
// it). noSuchIconErr with `*theIconData` NULL when the suite has none;
// paramErr for a NULL pointer or suite.
OSErr GetIconFromSuite(Handle* theIconData, IconSuiteRef theSuite, ResType theType);

// Calls `action` once for each type of the selector, in the order of the
// selector bits from the lowest: large, small, mini, huge; within a size
// 1-bit, 4-bit, 8-bit, 32-bit, 8-bit mask. Types the suite holds no data of
// are visited with a NULL handle. paramErr for a NULL suite or action.
OSErr ForEachIconDo(IconSuiteRef theSuite, IconSelectorValue selector, IconActionUPP action,
                    void* yourDataPtr);

// Disposes of the suite. `disposeData` true: also of every handle it holds
// that no other suite holds; false: the handles are the caller's again.
// paramErr for a NULL suite.
OSErr DisposeIconSuite(IconSuiteRef theIconSuite, Boolean disposeData);

// ---------------------------------------------------------------------------
// 3. Icon families.

typedef Handle IconFamilyHandle;

// A new family in `*iconFamily`, the caller's (DisposeHandle), holding a
// copy of each icon of the suite that the selector chooses, in the order
// ForEachIconDo visits them. paramErr for a NULL suite or pointer.
OSErr IconSuiteToIconFamily(IconSuiteRef iconSuite, IconSelectorValue whichIcons,
                            IconFamilyHandle* iconFamily);

// A new suite in `*iconSuite`, the caller's, holding new handles with a copy
// of each entry of the family that the selector chooses (entries of other
// types, such as PNG-based ones, stay out). paramErr for a family that is
// not one.
OSErr IconFamilyToIconSuite(IconFamilyHandle iconFamily, IconSelectorValue whichIcons,
                            IconSuiteRef* iconSuite);

// Copies the data of the entry `iconType` into `h`, resized to fit.
// noSuchIconErr when the family has no such entry (h is left alone).
OSErr GetIconFamilyData(IconFamilyHandle iconFamily, OSType iconType, Handle h);

// Puts a copy of `h`'s bytes into the family under `iconType`: the entry of
// that type is replaced in place, else a new one goes at the end. The total
// length is kept right. `h` stays the caller's.
OSErr SetIconFamilyData(IconFamilyHandle iconFamily, OSType iconType, Handle h);
