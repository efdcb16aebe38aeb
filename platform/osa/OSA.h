// OSA.h — the Open Scripting Architecture: scripting components and the
// calls that compile, load, store, run and show scripts through them.
//
// Two components, registered with the Component Manager by
// RegisterScriptingComponents (a program that opens them calls it in main):
//   'osa '/'scpt'  the generic scripting component. It holds no scripts of
//                  its own: it hands each one to the real component that
//                  holds it (OSAGenericToRealID tells which) and names it
//                  with an ID of its own;
//   'osa '/'ascr'  the real component, which runs this platform's small
//                  scripting language (grammar in docs/platform.md, "Open
//                  Scripting Architecture").
// A script or a value a call hands out is named by an OSAID, valid in the
// component instance that made it until OSADispose or CloseComponent. A
// descriptor a call fills belongs to the caller. Calls return OSAError; a
// script that fails (to compile, or while it runs) gives errOSAScriptError
// and OSAScriptError then tells its number, message and source range. No
// function here throws or prints.
#pragma once

#include <cstddef>

#include "platform/appleevents/AppleEvents.h"
#include "platform/components/Components.h"
#include "platform/core/MacTypes.h"

namespace macplatform::osa {
// The largest storage form OSALoad takes and OSAStore makes (source, handler
// table and state), and so the most a program need read to get a script.
inline constexpr size_t kMaxStorageBytes = 32 << 20;
}  // namespace macplatform::osa

typedef UInt32 OSAID;
typedef ComponentResult OSAError;

enum { kOSANullScript = 0 };

enum {
  kOSAComponentType = 'osa ',
  kOSAGenericScriptingComponentSubtype = 'scpt',
  kAppleScriptSubtype = 'ascr',
  kOSAScriptResourceType = 'scpt',
  typeOSAGenericStorage = 'scpt',
};

// Mode flags. Only kOSAModeNull matters to the 'ascr' component; the others
// are accepted and ignored.
enum {
  kOSAModeNull = 0,
  kOSAModePreventGetSource = 0x00000001,
  kOSAModeNeverInteract = kAENeverInteract,
  kOSAModeCanInteract = kAECanInteract,
  kOSAModeAlwaysInteract = kAEAlwaysInteract,
  kOSAModeDontReconnect = kAEDontReconnect,
  kOSAModeCantSwitchLayer = 0x00000040,
  kOSAModeDoRecord = 0x00001000,
  kOSAModeCompileIntoContext = 0x00000002,
  kOSAModeAugmentContext = 0x00000004,
  kOSAModeDisplayForHumans = 0x00000008,
  kOSAModeDontStoreParent = 0x00010000,
};

// OSAGetScriptInfo/OSASetScriptInfo selectors.
enum {
  kOSAScriptIsModified = 'modi',            // > 0 once the stored state changed (or marked so)
  kOSAScriptIsTypeCompiledScript = 'cscr',  // 1 for a compiled script
  kOSAScriptIsTypeScriptValue = 'valu',     // 1 for a value
};

// OSAScriptError selectors and the keys of the error range record.
enum {
  kOSAErrorNumber = 'errn',   // typeSInt32
  kOSAErrorMessage = 'errs',  // text
  kOSAErrorRange = 'erng',    // a record of type typeOSAErrorRange
  typeOSAErrorRange = 'erng',
  keyOSASourceStart = 'srcs',  // typeSInt32: byte offset in the source where the fault starts
  keyOSASourceEnd = 'srce',    // typeSInt32: byte offset where it ends
};

// The component selectors of the calls below (this platform's numbering).
enum {
  kOSASelectLoad = 0x0001,
  kOSASelectStore = 0x0002,
  kOSASelectExecute = 0x0003,
  kOSASelectDisplay = 0x0004,
  kOSASelectScriptError = 0x0005,
  kOSASelectDispose = 0x0006,
  kOSASelectSetScriptInfo = 0x0007,
  kOSASelectGetScriptInfo = 0x0008,
  kOSASelectCompile = 0x0203,
  kOSASelectGetHandlerNames = 0x0212,
  kOSASelectGenericToRealID = 0x0401,
};

// Not a Mac call (the Mac registers them when it starts): registers the
// generic component and the 'ascr' component with the Component Manager,
// for a program (or test) that opens them, in its main before any open.
// Calling it again changes nothing.
void RegisterScriptingComponents();

// Compiles text (any text type the Apple Event Manager coerces to 'utf8')
// into a script. `previousAndResultingScriptID` in: kOSANullScript for a new
// script, or a script to replace; out: the script's ID.
OSAError OSACompile(ComponentInstance scriptingComponent, const AEDesc* sourceData, SInt32 modeFlags,
                    OSAID* previousAndResultingScriptID);
// Loads a script from its storage form (a descriptor of type
// typeOSAGenericStorage); errOSABadStorageType for another type or another
// component's storage, errAECorruptData for bytes that are not a script.
// The loaded script is not modified.
OSAError OSALoad(ComponentInstance scriptingComponent, const AEDesc* scriptData, SInt32 modeFlags,
                 OSAID* resultingScriptID);
// The script's storage form, in a new descriptor of `desiredType`
// (typeOSAGenericStorage or typeWildCard).
OSAError OSAStore(ComponentInstance scriptingComponent, OSAID scriptID, DescType desiredType, SInt32 modeFlags,
                  AEDesc* resultingScriptData);
// Runs the script's run handler. The result is a value ID, or
// kOSANullScript when the run gave no result. `contextID` is ignored.
OSAError OSAExecute(ComponentInstance scriptingComponent, OSAID compiledScriptID, OSAID contextID,
                    SInt32 modeFlags, OSAID* resultingScriptValueID);
// A value (or a script's source) as text, the way the language writes it, in
// a new descriptor of `desiredType` (a text type, or typeWildCard for 'utf8').
OSAError OSADisplay(ComponentInstance scriptingComponent, OSAID scriptValueID, DescType desiredType,
                    SInt32 modeFlags, AEDesc* resultingText);
// About the last errOSAScriptError of this instance: kOSAErrorNumber,
// kOSAErrorMessage or kOSAErrorRange. errOSABadSelector for another selector.
OSAError OSAScriptError(ComponentInstance scriptingComponent, OSType selector, DescType desiredType,
                        AEDesc* resultingErrorDescription);
OSAError OSADispose(ComponentInstance scriptingComponent, OSAID scriptID);
OSAError OSASetScriptInfo(ComponentInstance scriptingComponent, OSAID scriptID, OSType selector, SInt32 value);
OSAError OSAGetScriptInfo(ComponentInstance scriptingComponent, OSAID scriptID, OSType selector, SInt32* result);
// The names of the handlers the script defines, as a list of 'TEXT' items
// in source order ("run" first when the script has a top level).
OSAError OSAGetHandlerNames(ComponentInstance scriptingComponent, SInt32 modeFlags, OSAID scriptID,
                            AEDescList* resultingHandlerNames);
// Given the generic component and one of its IDs: the ID in the component
// that really holds the script (converted in place) and that component.
// The real component stays the generic instance's: do not close it.
OSAError OSAGenericToRealID(ComponentInstance genericScriptingComponent, OSAID* theScriptID,
                            ComponentInstance* theExactComponent);
