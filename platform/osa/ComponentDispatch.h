// ComponentDispatch.h — how the OSA calls reach a scripting component.
//
// Internal to platform/osa. Each OSA call is one component selector; its
// arguments travel in one OSACall record, of which each selector reads the
// fields its call names. The two routines are registered at start.
#pragma once

#include <cstddef>
#include <new>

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

// kComponentCanDoSelect of a component that takes `selectors`: 1 or 0.
template <size_t N>
ComponentResult CanDoSelector(const SInt16 (&selectors)[N], const ComponentParameters* cp) {
  const SInt16 what = *static_cast<const SInt16*>(cp->params);
  for (SInt16 k : selectors)
    if (k == what) return 1;
  return 0;
}

// A call on an instance: badComponentInstance without its state, and
// memFullErr when the call runs out of memory (no exception leaves a
// component).
template <typename State, typename Call>
ComponentResult CallInstance(State* state, Call call) {
  if (state == nullptr) return badComponentInstance;
  try {
    return call(state);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

ComponentResult AscrComponent(ComponentParameters* cp, Handle storage);
ComponentResult GenericComponent(ComponentParameters* cp, Handle storage);

}  // namespace macplatform::osa
