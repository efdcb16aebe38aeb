// MoreOSA.h — script components: whether AppleScript is installed, opening
// the generic or the AppleScript component, loading a compiled script from
// a 'scpt' resource and writing it back when it changed, and whether a
// script defines a handler of a given name.
//
// Component instances and script IDs belong to the caller, who closes and
// disposes of them; a list filled for the caller is the caller's. The
// resource functions make the given resource file current for their
// duration and restore the previous one on every path. Nothing here prints.
#pragma once

#include "platform/appleevents/AppleEvents.h"
#include "platform/components/Components.h"
#include "platform/core/MacTypes.h"
#include "platform/osa/OSA.h"

// A handler name to look for: the type in which the list's items are
// fetched ('TEXT') and the name's characters, zero-terminated.
struct MoreOSAHandlerName {
  DescType descriptorType;
  const char* characters;
};

// The process-wide answer of Gestalt 'ascr' (AppleScript): -1 until a query
// succeeds, then 0 or 1 for the life of the process. Whether Apple events
// exist, asked before opening a component, is the toolkit's
// MoreAEHasAppleEvents.
extern SInt32 gMoreOSAHasAppleScript;

// Whether AppleScript is installed (Gestalt 'ascr', bit 0). The answer of
// the first successful query is kept for the life of the process; while no
// query has succeeded the answer is false and the next call asks again.
Boolean MoreOSAAppleScriptIsPresent(void);

// Open the default component of type 'osa ' and subtype 'scpt' (generic) or
// 'ascr' (AppleScript) into `*scriptingComponent`, the caller's to close.
// errOSACantOpenComponent (-1762) without Apple events (the output is not
// touched) or when none could be opened (the output is set to 0); paramErr
// for a NULL output.
OSErr MoreOSAOpenGenericScriptingComponent(ComponentInstance* scriptingComponent);
OSErr MoreOSAOpenAppleScriptComponent(ComponentInstance* scriptingComponent);

// Loads the 'scpt' resource `resID` of the open resource file `resFile` into
// the component; `*scriptID` (the caller's to dispose of) is kOSANullScript
// first. resNotFound (-192) when the file has no such resource; the
// Resource Manager's code when `resFile` is not open.
OSErr MoreOSALoadScriptResource(ComponentInstance scriptingComponent, SInt16 resFile, SInt16 resID,
                                OSAID* scriptID);

// Writes the script back into its 'scpt' resource, and the file to disk,
// if the component reports it modified; an unchanged script touches
// nothing. The script stays loaded.
OSErr MoreOSAUnloadScriptResource(ComponentInstance scriptingComponent, SInt16 resFile, SInt16 resID,
                                  OSAID scriptID);

// The handler names of a script held through the generic component; the
// list is the caller's. The caller's script ID is not changed.
OSAError MoreOSAGetHandlerNames(ComponentInstance scriptingComponent, OSAID scriptID, AEDescList* handlerNames);

// Whether one item of the list is the name: the same length and the same
// bytes, case-sensitively. Every failure reads as false.
Boolean MoreOSAHandlerIsInHandlerList(const AEDescList* handlerNames, MoreOSAHandlerName name);

// MoreOSAGetHandlerNames, then MoreOSAHandlerIsInHandlerList; every failure
// reads as false.
Boolean MoreOSAScriptHasHandler(ComponentInstance scriptingComponent, OSAID scriptID, MoreOSAHandlerName name);
