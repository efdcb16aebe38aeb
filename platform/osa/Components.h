// Components.h — how the OSA calls reach a scripting component.
//
// Internal to platform/osa. Each OSA call is one component selector; its
// arguments travel in one OSACall record, of which each selector reads the
// fields its call names. The two routines are registered at start.
#pragma once

#include "platform/osa/OSA.h"

namespace macplatform::osa {

struct OSACall {
  const AEDesc* in = nullptr;   // OSACompile's source, OSALoad's storage
  AEDesc* out = nullptr;        // OSAStore, OSADisplay, OSAScriptError, OSAGetHandlerNames
  SInt32 mode = kOSAModeNull;
  OSAID id = kOSANullScript;    // the script or value the call is about
  OSAID* ioID = nullptr;        // OSACompile, OSALoad, OSAExecute (result), OSAGenericToRealID
  DescType type = typeWildCard; // desired type
  OSType selector = 0;          // script info and error selectors
  SInt32 value = 0;             // OSASetScriptInfo
  SInt32* result = nullptr;     // OSAGetScriptInfo
  ComponentInstance* exact = nullptr;  // OSAGenericToRealID
};

ComponentResult AscrComponent(ComponentParameters* cp, Handle storage);
ComponentResult GenericComponent(ComponentParameters* cp, Handle storage);

}  // namespace macplatform::osa
