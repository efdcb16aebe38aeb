// GenericComponent.cpp — the generic scripting component ('osa '/'scpt').
//
// It holds no script itself. Each script lives in a real component (opened
// by the generic instance on first need, one per subtype, and closed with
// it); the generic instance names it with an ID of its own and keeps the
// pair (real instance, real ID). A new script goes to the 'ascr'
// component; a loaded one to the component its storage form names.
// OSAScriptError asks the real component whose call failed last.
#include <map>
#include <new>
#include <utility>

#include "platform/osa/ComponentDispatch.h"
#include "platform/osa/Script.h"

namespace macplatform::osa {

namespace {

// Per-instance bookkeeping: reals holds one opened real instance per subtype, ids maps each
// generic ID to its (real instance, real ID) pair, and lastFailed remembers the real instance
// whose call failed last. next starts at 1, so a handed-out ID never equals kOSANullScript.
struct State {
  std::map<OSType, ComponentInstance> reals;
  std::map<OSAID, std::pair<ComponentInstance, OSAID>> ids;
  OSAID next = 1;
  ComponentInstance lastFailed = nullptr;
};

// The selectors CanDoSelector reports as handled; the open, close, can-do and version selectors
// are answered in GenericComponent itself.
const SInt16 kSelectors[] = {kOSASelectLoad,          kOSASelectStore,         kOSASelectExecute,
                             kOSASelectDisplay,       kOSASelectScriptError,   kOSASelectDispose,
                             kOSASelectSetScriptInfo, kOSASelectGetScriptInfo, kOSASelectCompile,
                             kOSASelectGetHandlerNames, kOSASelectGenericToRealID};

// Opens a real component only on the first need for its subtype and caches it in reals, so later
// calls reuse the same instance. An open that fails, including one whose result is an error code
// cast to an instance, leaves reals unchanged.
[[nodiscard]] OSAError Real(State* s, OSType subtype, ComponentInstance* real) {
  auto it = s->reals.find(subtype);
  if (it != s->reals.end()) {
    *real = it->second;
    return noErr;
  }
  ComponentInstance ci = OpenDefaultComponent(kOSAComponentType, subtype);
  if (ci == nullptr || ci == ComponentInstanceFromResult(badComponentInstance) ||
      ci == ComponentInstanceFromResult(badComponentSelector))
    return errOSACantOpenComponent;
  s->reals.emplace(subtype, ci);
  *real = ci;
  return noErr;
}

// Fails for any ID this instance did not hand out, including kOSANullScript.
bool Lookup(State* s, OSAID id, ComponentInstance* real, OSAID* realID) {
  auto it = s->ids.find(id);
  if (it == s->ids.end()) return false;
  *real = it->second.first;
  *realID = it->second.second;
  return true;
}

// Post-increment hands out 1, 2, 3 and so on, one fresh ID per new script or result.
OSAID Add(State* s, ComponentInstance real, OSAID realID) {
  const OSAID id = s->next++;
  s->ids.emplace(id, std::make_pair(real, realID));
  return id;
}

// Forwards a call about one script to its real component.
[[nodiscard]] OSAError Forward(State* s, SInt16 what, OSACall* c) {
  ComponentInstance real = nullptr;
  OSAID realID = kOSANullScript;
  // The caller's record is copied and only the ID is swapped for the real one, so the real
  // component gets the caller's other arguments unchanged.
  if (!Lookup(s, c->id, &real, &realID)) return errOSAInvalidID;
  OSACall call = *c;
  call.id = realID;
  OSAID resultID = kOSANullScript;
  // For an execute, the caller's result ID is cleared before the call, so a failed run leaves it
  // null. Example: generic ID 3 maps to (ascr instance, real 7); the real result 9 gets a fresh
  // generic ID such as 4.
  if (what == kOSASelectExecute) {
    if (c->ioID == nullptr) return paramErr;
    *c->ioID = kOSANullScript;
    call.ioID = &resultID;
  }
  const OSAError err = CallComponentSelector(real, what, &call);
  if (err != noErr) {
    s->lastFailed = real;
    return err;
  }
  // The mapping is dropped only after the real dispose succeeds, so a failed dispose leaves the ID
  // usable.
  if (what == kOSASelectDispose) s->ids.erase(c->id);
  if (what == kOSASelectExecute && resultID != kOSANullScript) *c->ioID = Add(s, real, resultID);
  return noErr;
}

[[nodiscard]] OSAError CompileOrLoad(State* s, SInt16 what, OSACall* c) {
  if (c->in == nullptr || c->ioID == nullptr) return paramErr;
  ComponentInstance real = nullptr;
  OSAID realID = kOSANullScript;
  OSAError err = noErr;
  if (what == kOSASelectCompile && *c->ioID != kOSANullScript) {
    if (!Lookup(s, *c->ioID, &real, &realID)) return errOSAInvalidID;
  } else {
    OSType subtype = kAppleScriptSubtype;
    if (what == kOSASelectLoad) {
      *c->ioID = kOSANullScript;
      if (c->in->descriptorType != typeOSAGenericStorage) return errOSABadStorageType;
      std::string head(8, '\0');
      const Size size = AEGetDescDataSize(c->in);
      // The storage form must hold at least 8 bytes. StorageSubtype reads the component subtype
      // from them, and storage naming the generic subtype itself is refused.
      if (size < 8 || AEGetDescData(c->in, head.data(), 8) != noErr) return errOSABadStorageType;
      subtype = StorageSubtype(head.data(), head.size());
      if (subtype == 0 || subtype == kOSAGenericScriptingComponentSubtype) return errOSABadStorageType;
    }
    err = Real(s, subtype, &real);
    if (err != noErr) return err;
  }
  OSACall call = *c;
  call.ioID = &realID;
  err = CallComponentSelector(real, what, &call);
  if (err != noErr) {
    s->lastFailed = real;
    return err;
  }
  if (*c->ioID == kOSANullScript) *c->ioID = Add(s, real, realID);
  return noErr;
}

[[nodiscard]] OSAError ScriptError(State* s, OSACall* c) {
  // With no failure recorded yet, the AppleScript component is asked, and opened if it is not open
  // already.
  ComponentInstance real = s->lastFailed;
  if (real == nullptr) {
    OSAError err = Real(s, kAppleScriptSubtype, &real);
    if (err != noErr) return err;
  }
  return CallComponentSelector(real, kOSASelectScriptError, c);
}

[[nodiscard]] OSAError GenericToReal(State* s, OSACall* c) {
  // ioID is both input (the generic ID) and output (the real ID).
  if (c->ioID == nullptr || c->exact == nullptr) return paramErr;
  ComponentInstance real = nullptr;
  OSAID realID = kOSANullScript;
  if (!Lookup(s, *c->ioID, &real, &realID)) return errOSAInvalidID;
  *c->ioID = realID;
  *c->exact = real;
  return noErr;
}

ComponentResult Dispatch(ComponentParameters* cp, State* s) {
  OSACall* c = static_cast<OSACall*>(cp->params);
  if (c == nullptr) return paramErr;
  switch (cp->what) {
    case kOSASelectCompile:
    case kOSASelectLoad:
      return CompileOrLoad(s, cp->what, c);
    case kOSASelectStore:
    case kOSASelectExecute:
    case kOSASelectDisplay:
    case kOSASelectDispose:
    case kOSASelectGetScriptInfo:
    case kOSASelectSetScriptInfo:
    case kOSASelectGetHandlerNames:
      // Disposing the null script succeeds without reaching any component.
      if (cp->what == kOSASelectDispose && c->id == kOSANullScript) return noErr;
      return Forward(s, cp->what, c);
    case kOSASelectScriptError:
      return ScriptError(s, c);
    case kOSASelectGenericToRealID:
      return GenericToReal(s, c);
    default:
      return badComponentSelector;
  }
}

}  // namespace

ComponentResult GenericComponent(ComponentParameters* cp, Handle storage) {
  // storage is the State pointer installed at open, or null if open never ran.
  State* s = reinterpret_cast<State*>(storage);
  switch (cp->what) {
    case kComponentOpenSelect: {
      State* fresh = new (std::nothrow) State;
      if (fresh == nullptr) return memFullErr;
      // The open selector passes the new instance in params; its storage becomes the fresh State.
      SetComponentInstanceStorage(static_cast<ComponentInstance>(cp->params), reinterpret_cast<Handle>(fresh));
      return noErr;
    }
    case kComponentCloseSelect:
      if (s != nullptr) {
        // Closing a real instance disposes of every script it holds.
        for (auto& [subtype, real] : s->reals) (void)CloseComponent(real);
        delete s;
      }
      return noErr;
    case kComponentCanDoSelect:
      return CanDoSelector(kSelectors, cp);
    case kComponentVersionSelect:
      return 0x00010000;
  }
  // The remaining selectors go through CallInstance, which answers badComponentInstance without a
  // State and turns bad_alloc into memFullErr.
  return CallInstance(s, [cp](State* state) { return Dispatch(cp, state); });
}

}  // namespace macplatform::osa
