// MoreFinderIcons.h — icon suites and the Finder's icon records, and what
// the running system and Finder can do.
//
// An icon record is an AERecord with one parameter per icon: keyword and
// descriptor type are both the icon type, the data are the icon's bytes.
// Where MoreFEUsesIconFamily says so, it travels coerced to an icon family
// ('ifam', the .icns bytes) and is coerced back to 'reco' before it is read.
//
// The three capability checks ask Gestalt once per process: a successful
// answer is kept for good; a Gestalt call that fails answers false and is
// asked again on the next call.
//
// Ownership: suites and descriptors made for the caller are the caller's
// (DisposeIconSuite(suite, true), AEDisposeDesc); a suite given to these
// functions is read, never changed or released; descriptors given stay the
// caller's. Nothing here prints.
#pragma once

#include "platform/appleevents/AppleEvents.h"
#include "platform/icons/Icons.h"

// The icon types, in this order; a suite is made from the first six.
extern const ResType gMoreFEIconTypes[10];

// The cached answers: -1 until Gestalt has answered, then 0 or 1.
extern SInt32 gMoreFECallsAEProcess;
extern SInt32 gMoreFEIsOSLCompliant;
extern SInt32 gMoreFEUsesIconFamily;
// MoreFEAddIconToRecord wrapped for ForEachIconDo, made on first use and
// kept for the life of the process.
extern IconActionUPP gMoreFEIconActionUPP;

// A new icon suite in `*iconSuite` from the icon record the Finder sent
// (coerced from 'ifam' first when MoreFEUsesIconFamily), with the icons of
// the first six types that the record holds. paramErr for a NULL argument;
// the coercion's or NewIconSuite's failure is returned with no suite made.
// Otherwise the suite is the caller's whatever the result, which is that of
// the last type, 'ics#': errAEDescNotFound when the record has none.
OSErr MoreFECreateIconSuite(const AEDesc* iconRecord, IconSuiteRef* iconSuite);

// A new icon record in `*iconRecord` holding the icons of the suite that
// `whichIcons` chooses, as an icon family when MoreFEUsesIconFamily. Icons
// that cannot be added are left out. paramErr for a NULL argument; the
// failure of making the record or of the coercion leaves `*iconRecord` as
// it was.
OSErr MoreFECreateIconFamilyRecord(IconSuiteRef iconSuite, IconSelectorValue whichIcons, AEDesc* iconRecord);

// The icon action of MoreFECreateIconFamilyRecord: puts the icon's bytes
// into the AERecord `refCon` under `theType`, of type `theType`. A NULL
// handle (no data of that type) adds nothing and gives 0. The handle stays
// the suite's.
OSErr MoreFEAddIconToRecord(ResType theType, Handle* theIcon, void* refCon);

// Bit 2 of Gestalt 'fndr': the Finder processes Apple events.
Boolean MoreFECallsAEProcess(void);
// Bit 3 of Gestalt 'fndr': the Finder supports object specifiers.
Boolean MoreFEIsOSLCompliant(void);
// Gestalt 'sysv' is anything but 0x0800: icon data travel as a family.
Boolean MoreFEUsesIconFamily(void);
