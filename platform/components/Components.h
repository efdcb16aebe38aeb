// Components.h — the Component Manager: a registry of components by type,
// subtype and manufacturer, and connections (instances) to them.
//
// A component is a routine that answers calls by selector. The Component
// Manager keeps the registered components in registration order, opens
// instances of them (calling the routine with kComponentOpenSelect, which
// may refuse), routes calls to an instance's routine, and closes instances
// (kComponentCloseSelect). An instance has one word of storage that its
// component sets when it opens. Instances are handed out as opaque values
// that are looked up, never dereferenced: a stale or made-up instance gives
// badComponentInstance, a selector the component does not answer gives
// badComponentSelector. The registry is process-wide and locked; a
// component's routine is called without the lock held. No function here
// throws or prints.
#pragma once

#include <cstdint>

#include "platform/core/MacTypes.h"

typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;
typedef SInt32 ComponentResult;

// The failure values of the Component Manager. They are 32-bit results, so
// they live here rather than among the 16-bit codes of MacErrors.h.
// OpenDefaultComponent hands them out as instances when it opens nothing.
enum : SInt32 {
  badComponentInstance = SInt32(0x80008001),  // no such (open) instance
  badComponentSelector = SInt32(0x80008002),  // the component does not answer that selector
};

// The instance value that stands for a failure code (see OpenDefaultComponent).
inline ComponentInstance ComponentInstanceFromResult(ComponentResult result) {
  return reinterpret_cast<ComponentInstance>(static_cast<uintptr_t>(static_cast<UInt32>(result)));
}

enum {
  kAnyComponentType = 0,
  kAnyComponentSubType = 0,
  kAnyComponentManufacturer = 0,
  kAnyComponentFlagsMask = 0,
};

// The selectors every component may be called with. Negative selectors are
// the Component Manager's own; a component's calls use 0 and up.
enum {
  kComponentOpenSelect = -1,     // params: the new ComponentInstance
  kComponentCloseSelect = -2,    // params: the ComponentInstance going away
  kComponentCanDoSelect = -3,    // params: pointer to the SInt16 selector asked about
  kComponentVersionSelect = -4,  // no params; the result is the version
};

struct ComponentDescription {
  OSType componentType;          // 0 matches any (in a search)
  OSType componentSubType;       // 0 matches any
  OSType componentManufacturer;  // 0 matches any
  UInt32 componentFlags;
  UInt32 componentFlagsMask;     // in a search: the flag bits that must equal componentFlags
};

// What a component's routine gets: the selector and a pointer to the
// call's own parameter record (its layout belongs to the selector's API).
struct ComponentParameters {
  SInt16 what;
  void* params;
};

// A component's routine. `storage` is the instance's storage word (NULL
// while opening, until SetComponentInstanceStorage).
typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* cp, Handle storage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

// Registers a component. `name` (a Pascal string) may be NULL. Returns the
// component, or NULL when the arguments are missing. A component with the
// same description and routine registered twice is the same component.
Component RegisterComponent(const ComponentDescription* cd, ComponentRoutineUPP componentEntryPoint,
                            SInt16 global, ConstStr255Param name);
// Removes a component with no open instances; validInstancesExist when it
// has some, invalidComponentID when it is not registered.
OSErr UnregisterComponent(Component aComponent);

// The next registered component after `aComponent` (NULL: the first) that
// matches `looking` (NULL matches every one), or NULL after the last.
Component FindNextComponent(Component aComponent, const ComponentDescription* looking);
// How many components match `looking` (NULL: all).
SInt32 CountComponents(const ComponentDescription* looking);
// A component's description and name (either may be NULL).
// invalidComponentID when it is not registered.
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Str255 name);

// Opens an instance. invalidComponentID for an unknown component; when the
// component refuses to open, its result if that fits 16 bits, else
// invalidComponentID.
OSErr OpenAComponent(Component aComponent, ComponentInstance* ci);
// The same; NULL when the instance could not be opened.
ComponentInstance OpenComponent(Component aComponent);
// Opens the first component, in registration order, of that type and
// subtype that agrees to open. When none is registered the result is
// badComponentInstance; when every one registered refused, it is
// badComponentSelector (both as instance values, see
// ComponentInstanceFromResult). Never NULL.
ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType);
// Calls the component's close routine and forgets the instance.
// invalidComponentID for an instance that is not open.
OSErr CloseComponent(ComponentInstance aComponentInstance);

// The component an open instance belongs to; NULL when not open.
Component GetComponentFromInstance(ComponentInstance aComponentInstance);
// The instance's storage word; NULL when not open.
Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance);
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage);

// Calls the instance's routine with a selector and its parameter record:
// the routine's result, or badComponentInstance for an instance that is
// not open. Components answer selectors they do not know with
// badComponentSelector. This is the glue every component API (the OSA
// calls) is built on.
ComponentResult CallComponentSelector(ComponentInstance ci, SInt16 what, void* params);
// Whether the instance's component answers a selector (kComponentCanDoSelect).
ComponentResult ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber);
// The component's version (kComponentVersionSelect), or badComponentSelector.
ComponentResult GetComponentVersion(ComponentInstance ci);
