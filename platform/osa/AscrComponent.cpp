// AscrComponent.cpp — the 'ascr' scripting component: scripts and values by
// OSAID, and the OSA calls over the language in Script.h.
//
// One State per open instance, kept in the instance's storage word. IDs
// count up from 1 and are never reused within an instance. The last fault
// (compile or run) is kept for OSAScriptError.
#include <map>
#include <memory>
#include <new>

#include "platform/osa/ComponentDispatch.h"
#include "platform/osa/Script.h"
#include "platform/appleevents/ScopedDesc.h"

namespace macplatform::osa {

namespace {

// Each ID names either a compiled script (script set) or a value a run returned (script null,
// value used). The code tells the two apart only by whether script is null.
struct Entry {
  std::unique_ptr<Script> script;  // a compiled script, or
  Value value;                     // a value a run gave
};

// Per-instance state. entries maps each live OSAID to its entry, next is the ID the next Add hands
// out, and fault holds the last fault that NewScript or RunHandler wrote.
struct State {
  std::map<OSAID, Entry> entries;
  OSAID next = 1;
  ScriptFault fault;
};

// The selectors this component reports through CanDoSelector; Dispatch below routes each one.
const SInt16 kSelectors[] = {kOSASelectLoad,          kOSASelectStore,          kOSASelectExecute,
                             kOSASelectDisplay,       kOSASelectScriptError,    kOSASelectDispose,
                             kOSASelectSetScriptInfo, kOSASelectGetScriptInfo,  kOSASelectCompile,
                             kOSASelectGetHandlerNames};

// Copies a descriptor's data into a string. If the copy fails, the result is empty rather than
// partial.
std::string DescBytes(const AEDesc* desc) {
  std::string bytes(size_t(AEGetDescDataSize(desc)), '\0');
  if (!bytes.empty() && AEGetDescData(desc, bytes.data(), Size(bytes.size())) != noErr) bytes.clear();
  return bytes;
}

// UTF-8 text as a new descriptor of a text type (typeWildCard: 'utf8').
[[nodiscard]] OSErr TextDesc(const std::string& text, DescType type, AEDesc* out) {
  // UTF-8 is made directly. Any other type goes through Apple Event coercion, and its error is
  // returned as is.
  if (type == typeWildCard || type == typeUTF8Text) return AECreateDesc(typeUTF8Text, text.data(), Size(text.size()), out);
  return AECoercePtr(typeUTF8Text, text.data(), Size(text.size()), type, out);
}

// Returns null both for an unknown ID and for an ID that holds a value, so callers that need a
// script also reject values.
Script* ScriptOf(State* s, OSAID id) {
  auto it = s->entries.find(id);
  return it == s->entries.end() ? nullptr : it->second.script.get();
}

// Post-increment: the first entry gets 1, the next 2, and an erased ID is never handed out again.
OSAID Add(State* s, Entry entry) {
  const OSAID id = s->next++;
  s->entries.emplace(id, std::move(entry));
  return id;
}

[[nodiscard]] ComponentResult Compile(State* s, OSACall* c) {
  if (c->in == nullptr || c->ioID == nullptr) return paramErr;
  Script* previous = nullptr;
  // A nonzero ID asks to recompile an existing script in place, so it must name a script, not a
  // value.
  if (*c->ioID != kOSANullScript && (previous = ScriptOf(s, *c->ioID)) == nullptr) return errOSAInvalidID;
  ae::ScopedDesc text;
  OSErr err = AECoerceDesc(c->in, typeUTF8Text, &text.d);
  if (err != noErr) return err;
  auto script = std::make_unique<Script>();
  // The source compiles into a fresh Script, so a failed compile leaves any previous script as it
  // was. NewScript records the fault for OSAScriptError.
  err = NewScript(DescBytes(&text.d), script.get(), &s->fault);
  if (err != noErr) return err;
  // Recompiling moves the new script over the old one, so the caller's ID stays valid and no new
  // ID is used.
  if (previous != nullptr) {
    *previous = std::move(*script);
    return noErr;
  }
  *c->ioID = Add(s, Entry{std::move(script), {}});
  return noErr;
}

[[nodiscard]] ComponentResult Load(State* s, OSACall* c) {
  if (c->in == nullptr || c->ioID == nullptr) return paramErr;
  *c->ioID = kOSANullScript;
  // Only generic storage descriptors are loaded; their bytes go to LoadScript unchanged.
  if (c->in->descriptorType != typeOSAGenericStorage) return errOSABadStorageType;
  const std::string bytes = DescBytes(c->in);
  auto script = std::make_unique<Script>();
  OSErr err = LoadScript(bytes.data(), bytes.size(), script.get());
  if (err != noErr) return err;
  *c->ioID = Add(s, Entry{std::move(script), {}});
  return noErr;
}

[[nodiscard]] ComponentResult Store(State* s, OSACall* c) {
  if (c->out == nullptr) return paramErr;
  Script* script = ScriptOf(s, c->id);
  if (script == nullptr) return errOSAInvalidID;
  // Storage is made only in the generic form, whether the caller asks for that type or for the
  // wildcard.
  if (c->type != typeOSAGenericStorage && c->type != typeWildCard) return errOSABadStorageType;
  std::string bytes;
  OSErr err = StoreScript(*script, &bytes);
  if (err != noErr) return err;
  return AECreateDesc(typeOSAGenericStorage, bytes.data(), Size(bytes.size()), c->out);
}

[[nodiscard]] ComponentResult Execute(State* s, OSACall* c) {
  if (c->ioID == nullptr) return paramErr;
  *c->ioID = kOSANullScript;
  Script* script = ScriptOf(s, c->id);
  if (script == nullptr) return errOSAInvalidID;
  if (script->program.Find("run") == nullptr) return noErr;  // nothing to run, no result
  Value result;
  bool has = false;
  OSErr err = RunHandler(script, "run", {}, &result, &has, &s->fault);
  if (err != noErr) return err;
  // A returned value becomes a new value entry, so each run with a result takes a fresh ID that
  // the caller must dispose.
  if (has) *c->ioID = Add(s, Entry{nullptr, std::move(result)});
  return noErr;
}

[[nodiscard]] ComponentResult Display(State* s, OSACall* c) {
  if (c->out == nullptr) return paramErr;
  auto it = s->entries.find(c->id);
  if (it == s->entries.end()) return errOSAInvalidID;
  // A script displays as its source text; a value is rendered by DisplayValue.
  const std::string text = it->second.script ? it->second.script->source : DisplayValue(it->second.value);
  return TextDesc(text, c->type, c->out);
}

[[nodiscard]] ComponentResult Error(State* s, OSACall* c) {
  if (c->out == nullptr) return paramErr;
  // The selector picks which part of the last recorded fault is returned.
  switch (c->selector) {
    case kOSAErrorNumber: {
      ae::ScopedDesc n;
      OSErr err = AECreateDesc(typeSInt32, &s->fault.number, sizeof s->fault.number, &n.d);
      if (err != noErr) return err;
      // When the integer form is acceptable, the created descriptor is handed over whole and the
      // holder is emptied so it no longer refers to it. Otherwise a coerced copy is returned.
      if (c->type == typeWildCard || c->type == typeSInt32) {
        *c->out = n.d;
        n.d = {typeNull, nullptr};
        return noErr;
      }
      return AECoerceDesc(&n.d, c->type, c->out);
    }
    case kOSAErrorMessage:
      return TextDesc(s->fault.message, c->type, c->out);
    case kOSAErrorRange: {
      ae::ScopedDesc range;
      const SInt32 start = SInt32(s->fault.start), end = SInt32(s->fault.end);
      // A record (isRecord true) holding the fault's start and end under the source-range keys.
      // The offsets are narrowed to SInt32 first.
      OSErr err = AECreateList(nullptr, 0, true, &range.d);
      if (err == noErr) err = AEPutKeyPtr(&range.d, keyOSASourceStart, typeSInt32, &start, sizeof start);
      if (err == noErr) err = AEPutKeyPtr(&range.d, keyOSASourceEnd, typeSInt32, &end, sizeof end);
      if (err != noErr) return err;
      *c->out = range.d;
      range.d = {typeNull, nullptr};
      return noErr;
    }
    default:
      return errOSABadSelector;
  }
}

[[nodiscard]] ComponentResult Dispose(State* s, OSACall* c) {
  // Disposing the null ID succeeds and does nothing. erase returns the number removed, so an
  // unknown ID gives errOSAInvalidID.
  if (c->id == kOSANullScript) return noErr;
  return s->entries.erase(c->id) ? ComponentResult(noErr) : ComponentResult(errOSAInvalidID);
}

[[nodiscard]] ComponentResult GetInfo(State* s, OSACall* c) {
  if (c->result == nullptr) return paramErr;
  auto it = s->entries.find(c->id);
  if (it == s->entries.end()) return errOSAInvalidID;
  Script* script = it->second.script.get();
  switch (c->selector) {
    case kOSAScriptIsModified:
      // Only scripts carry a modified flag, so asking it of a value is a bad selector.
      if (script == nullptr) return errOSABadSelector;
      *c->result = script->modified ? 1 : 0;
      return noErr;
    case kOSAScriptIsTypeCompiledScript:
      *c->result = script != nullptr;
      return noErr;
    case kOSAScriptIsTypeScriptValue:
      *c->result = script == nullptr;
      return noErr;
    default:
      return errOSABadSelector;
  }
}

[[nodiscard]] ComponentResult SetInfo(State* s, OSACall* c) {
  Script* script = ScriptOf(s, c->id);
  // A value entry and an unknown ID fail differently: the first with errOSABadSelector, the second
  // with errOSAInvalidID.
  if (script == nullptr) return s->entries.count(c->id) ? errOSABadSelector : errOSAInvalidID;
  if (c->selector != kOSAScriptIsModified) return errOSABadSelector;
  // Any positive value sets the flag; zero or a negative value clears it.
  script->modified = c->value > 0;
  return noErr;
}

[[nodiscard]] ComponentResult HandlerNames(State* s, OSACall* c) {
  if (c->out == nullptr) return paramErr;
  Script* script = ScriptOf(s, c->id);
  if (script == nullptr) return errOSAInvalidID;
  ae::ScopedDesc list;
  OSErr err = AECreateList(nullptr, 0, false, &list.d);
  for (const Handler& h : script->program.handlers) {
    // Checked before each put, so a failed AECreateList or a failed put stops the loop, and the
    // error is returned below.
    if (err != noErr) break;
    // Index 0 appends, so names come out in the program's handler order. The implicit run handler
    // comes first when there is one.
    err = AEPutPtr(&list.d, 0, typeChar, h.name.data(), Size(h.name.size()));
  }
  if (err != noErr) return err;
  *c->out = list.d;
  list.d = {typeNull, nullptr};
  return noErr;
}

ComponentResult Dispatch(ComponentParameters* cp, State* s) {
  OSACall* c = static_cast<OSACall*>(cp->params);
  // Every OSA call reads and writes through the OSACall block, so a missing block is refused
  // before any selector is looked at.
  if (c == nullptr) return paramErr;
  switch (cp->what) {
    case kOSASelectCompile: return Compile(s, c);
    case kOSASelectLoad: return Load(s, c);
    case kOSASelectStore: return Store(s, c);
    case kOSASelectExecute: return Execute(s, c);
    case kOSASelectDisplay: return Display(s, c);
    case kOSASelectScriptError: return Error(s, c);
    case kOSASelectDispose: return Dispose(s, c);
    case kOSASelectGetScriptInfo: return GetInfo(s, c);
    case kOSASelectSetScriptInfo: return SetInfo(s, c);
    case kOSASelectGetHandlerNames: return HandlerNames(s, c);
    default: return badComponentSelector;
  }
}

}  // namespace

ComponentResult AscrComponent(ComponentParameters* cp, Handle storage) {
  State* s = reinterpret_cast<State*>(storage);
  switch (cp->what) {
    case kComponentOpenSelect: {
      State* fresh = new (std::nothrow) State;
      if (fresh == nullptr) return memFullErr;
      // For the open selector, params carries the new instance. The State pointer is kept as its
      // storage and comes back as storage on every later call.
      SetComponentInstanceStorage(static_cast<ComponentInstance>(cp->params), reinterpret_cast<Handle>(fresh));
      return noErr;
    }
    case kComponentCloseSelect:
      // Close frees the State made at open, together with every script and value still in it.
      delete s;
      return noErr;
    case kComponentCanDoSelect:
      return CanDoSelector(kSelectors, cp);
    case kComponentVersionSelect:
      return 0x00010000;
  }
  // Every other selector goes to Dispatch through CallInstance, with this instance's State.
  return CallInstance(s, [cp](State* state) { return Dispatch(cp, state); });
}

}  // namespace macplatform::osa
