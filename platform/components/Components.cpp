// Components.cpp — the component registry and the instance table.
//
// Components are kept in registration order (FindNextComponent walks that
// order); each has a stable address, which is its Component value. An
// instance is a number handed out cast to ComponentInstance and looked up
// in a table, so that a closed or made-up instance is an error, never a
// dangling pointer. The lock guards both tables; a component's routine is
// always called without it, since routines open and call other components
// (the generic scripting component opens a real one).
#include "platform/components/Components.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>

// One record per registration. Its address is the Component handed out, and openInstances stops
// UnregisterComponent while any instance is open.
struct ComponentRecord {
  ComponentDescription description;
  ComponentRoutineUPP entry;
  std::string name;
  int openInstances = 0;
};

namespace {

struct Instance {
  // Stays valid while the instance is in the table, since the record cannot be unregistered while
  // openInstances counts it.
  ComponentRecord* component;
  Handle storage = nullptr;
};

struct Registry {
  std::mutex mutex;
  std::list<ComponentRecord> components;  // std::list: addresses stay valid
  // Keyed by the instance value itself, so a closed or invented instance is simply a miss.
  std::map<uintptr_t, Instance> instances;
  uintptr_t nextInstance = 0x10000;  // far from the failure values and from NULL
};

Registry& R() {
  static Registry* registry = new Registry;  // never destroyed: used from static destructors
  return *registry;
}

// A zero type, subtype or manufacturer in looking matches any value. Flags are compared only under
// the mask: flags 4 with mask 4 matches flags 4 or 5 but not 0, and mask 0 matches every flag
// value.
bool Matches(const ComponentDescription& have, const ComponentDescription* looking) {
  if (looking == nullptr) return true;
  if (looking->componentType != 0 && looking->componentType != have.componentType) return false;
  if (looking->componentSubType != 0 && looking->componentSubType != have.componentSubType) return false;
  if (looking->componentManufacturer != 0 && looking->componentManufacturer != have.componentManufacturer)
    return false;
  const UInt32 mask = looking->componentFlagsMask;
  return (have.componentFlags & mask) == (looking->componentFlags & mask);
}

// The registered component at that address, or NULL (the lock is held).
ComponentRecord* Registered(Registry& r, Component c) {
  // Compares addresses and never dereferences c, so an unregistered or invented Component gives
  // NULL.
  for (ComponentRecord& record : r.components)
    if (&record == c) return &record;
  return nullptr;
}

uintptr_t Key(ComponentInstance ci) { return reinterpret_cast<uintptr_t>(ci); }

// The instance's routine and storage, or false when it is not open.
bool Lookup(ComponentInstance ci, ComponentRoutineUPP* entry, Handle* storage) {
  // Copies the routine and storage out under the lock, so that the caller can call the routine
  // after the lock is released.
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(Key(ci));
  if (it == r.instances.end()) return false;
  *entry = it->second.component->entry;
  *storage = it->second.storage;
  return true;
}

}  // namespace

Component RegisterComponent(const ComponentDescription* cd, ComponentRoutineUPP componentEntryPoint, SInt16,
                            ConstStr255Param name) {
  if (cd == nullptr || componentEntryPoint == nullptr) return nullptr;
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Same routine and byte-identical description: the existing record comes back, and the first
  // name is kept.
  for (ComponentRecord& record : r.components)
    if (record.entry == componentEntryPoint && std::memcmp(&record.description, cd, sizeof *cd) == 0)
      return &record;
  ComponentRecord record{*cd, componentEntryPoint, {}, 0};
  // Pascal string: a length byte, then that many characters.
  if (name != nullptr) record.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  r.components.push_back(std::move(record));
  // push_back on a list moves no other element, so earlier Components stay valid.
  return &r.components.back();
}

OSErr UnregisterComponent(Component aComponent) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.components.begin(); it != r.components.end(); ++it) {
    if (&*it != aComponent) continue;
    if (it->openInstances > 0) return validInstancesExist;
    r.components.erase(it);
    return noErr;
  }
  return invalidComponentID;
}

Component FindNextComponent(Component aComponent, const ComponentDescription* looking) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.components.begin();
  // Resumes after aComponent. If aComponent is no longer registered, the walk ends with NULL
  // rather than starting over.
  if (aComponent != nullptr) {
    while (it != r.components.end() && &*it != aComponent) ++it;
    if (it == r.components.end()) return nullptr;
    ++it;
  }
  for (; it != r.components.end(); ++it)
    if (Matches(it->description, looking)) return &*it;
  return nullptr;
}

SInt32 CountComponents(const ComponentDescription* looking) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  SInt32 count = 0;
  for (const ComponentRecord& record : r.components)
    if (Matches(record.description, looking)) ++count;
  return count;
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Str255 name) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  ComponentRecord* record = Registered(r, aComponent);
  if (record == nullptr) return invalidComponentID;
  if (cd != nullptr) *cd = record->description;
  if (name != nullptr) {
    // Clamped to 255 because Str255 holds its length in one byte.
    const size_t n = std::min<size_t>(record->name.size(), 255);
    name[0] = UInt8(n);
    std::memcpy(name + 1, record->name.data(), n);
  }
  return noErr;
}

OSErr OpenAComponent(Component aComponent, ComponentInstance* ci) {
  if (ci == nullptr) return paramErr;
  *ci = nullptr;
  Registry& r = R();
  ComponentInstance instance = nullptr;
  ComponentRoutineUPP entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    ComponentRecord* record = Registered(r, aComponent);
    if (record == nullptr) return invalidComponentID;
    // The instance enters the table before its open routine runs. That lets the routine call
    // SetComponentInstanceStorage on it, and the count keeps the component registered during the
    // unlocked call.
    const uintptr_t key = r.nextInstance++;
    r.instances.emplace(key, Instance{record});
    ++record->openInstances;
    instance = reinterpret_cast<ComponentInstance>(key);
    entry = record->entry;
  }
  ComponentParameters cp{kComponentOpenSelect, instance};
  // Called without the lock and with NULL storage. The routine may open or call other components.
  const ComponentResult result = entry(&cp, nullptr);
  if (result != noErr) {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Looked up again, since the table may have changed while the lock was released.
    auto it = r.instances.find(Key(instance));
    if (it != r.instances.end()) {
      --it->second.component->openInstances;
      r.instances.erase(it);
    }
    // The 32-bit result is narrowed to an OSErr only when it fits. For example, -108 passes
    // through, but badComponentSelector (0x80008002) becomes invalidComponentID.
    return result >= -32768 && result <= 32767 ? OSErr(result) : OSErr(invalidComponentID);
  }
  *ci = instance;
  return noErr;
}

ComponentInstance OpenComponent(Component aComponent) {
  ComponentInstance ci = nullptr;
  return OpenAComponent(aComponent, &ci) == noErr ? ci : nullptr;
}

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType) {
  // Any manufacturer, and mask 0 accepts any flags.
  ComponentDescription looking{componentType, componentSubType, kAnyComponentManufacturer, 0, 0};
  bool found = false;
  for (Component c = FindNextComponent(nullptr, &looking); c != nullptr; c = FindNextComponent(c, &looking)) {
    found = true;
    ComponentInstance ci = nullptr;
    if (OpenAComponent(c, &ci) == noErr) return ci;
  }
  // found separates "none registered" (badComponentInstance) from "every one refused"
  // (badComponentSelector).
  return ComponentInstanceFromResult(found ? badComponentSelector : badComponentInstance);
}

OSErr CloseComponent(ComponentInstance aComponentInstance) {
  ComponentRoutineUPP entry = nullptr;
  Handle storage = nullptr;
  // The instance stays in the table during the close call, so its routine can still read or set
  // the storage.
  if (!Lookup(aComponentInstance, &entry, &storage)) return invalidComponentID;
  ComponentParameters cp{kComponentCloseSelect, aComponentInstance};
  // The instance goes whatever its close routine answers.
  const ComponentResult result = entry(&cp, storage);
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Looked up again after the unlocked call. The erase and the decrement happen together so
  // openInstances stays equal to the table's entries.
  auto it = r.instances.find(Key(aComponentInstance));
  if (it != r.instances.end()) {
    --it->second.component->openInstances;
    r.instances.erase(it);
  }
  // The same 16-bit narrowing as OpenAComponent; the instance is already gone either way.
  return result >= -32768 && result <= 32767 ? OSErr(result) : OSErr(invalidComponentID);
}

Component GetComponentFromInstance(ComponentInstance aComponentInstance) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(Key(aComponentInstance));
  return it == r.instances.end() ? nullptr : it->second.component;
}

Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(Key(aComponentInstance));
  return it == r.instances.end() ? nullptr : it->second.storage;
}

void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage) {
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(Key(aComponentInstance));
  // An instance that is not open is ignored without an error.
  if (it != r.instances.end()) it->second.storage = theStorage;
}

ComponentResult CallComponentSelector(ComponentInstance ci, SInt16 what, void* params) {
  ComponentRoutineUPP entry = nullptr;
  Handle storage = nullptr;
  if (!Lookup(ci, &entry, &storage)) return badComponentInstance;
  // Opening and closing go through their own calls, which keep the tables.
  if (what == kComponentOpenSelect || what == kComponentCloseSelect) return badComponentSelector;
  ComponentParameters cp{what, params};
  // The storage word goes as the routine's second argument, and its 32-bit result is returned
  // unchanged.
  return entry(&cp, storage);
}

ComponentResult ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber) {
  // The routine gets a pointer to the asked-about selector. Its answer is passed back as it
  // stands.
  return CallComponentSelector(ci, kComponentCanDoSelect, &ftnNumber);
}

ComponentResult GetComponentVersion(ComponentInstance ci) {
  // No parameter record; the routine's result is the version.
  return CallComponentSelector(ci, kComponentVersionSelect, nullptr);
}
