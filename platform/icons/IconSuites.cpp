// IconSuites.cpp — icon suites and icon families (portable).
//
// Sections:
//   1. The selector table: which bit chooses which type, in visiting order.
//   2. Holdings: how many suite slots hold each handle, process-wide, so
//      that no handle is disposed of while a suite still holds it.
//   3. Suites.
//   4. Families.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/icons/Icons.h"
#include "platform/resourcetypes/IconFamilyFormat.h"

// Lookups scan the slots linearly; AddIconToSuite replaces a type's slot rather than adding a
// second one, so each type has at most one slot.
struct OpaqueIconSuiteRef {
  std::vector<std::pair<ResType, Handle>> slots;  // one per type, in the order added
};

namespace {

using macplatform::resourcetypes::FamilyEntry;

// ---------------------------------------------------------------------------
// 1. The selector table.

struct SelectorType {
  IconSelectorValue bit;
  ResType type;
};

// The order of this table is the visiting order of ForEachIconDo and the entry order of
// IconSuiteToIconFamily; each type appears in it once.
constexpr SelectorType kSelectorTypes[] = {
    {kSelectorLarge1Bit, kLarge1BitMask},  {kSelectorLarge4Bit, kLarge4BitData},
    {kSelectorLarge8Bit, kLarge8BitData},  {kSelectorLarge32Bit, kLarge32BitData},
    {kSelectorLarge8BitMask, kLarge8BitMask}, {kSelectorSmall1Bit, kSmall1BitMask},
    {kSelectorSmall4Bit, kSmall4BitData},  {kSelectorSmall8Bit, kSmall8BitData},
    {kSelectorSmall32Bit, kSmall32BitData}, {kSelectorSmall8BitMask, kSmall8BitMask},
    {kSelectorMini1Bit, kMini1BitMask},    {kSelectorMini4Bit, kMini4BitData},
    {kSelectorMini8Bit, kMini8BitData},    {kSelectorHuge1Bit, kHuge1BitMask},
    {kSelectorHuge4Bit, kHuge4BitData},    {kSelectorHuge8Bit, kHuge8BitData},
    {kSelectorHuge32Bit, kHuge32BitData},  {kSelectorHuge8BitMask, kHuge8BitMask},
};

// A type missing from the table is never selected, even with every selector bit set (0xFFFFFFFF),
// so IconFamilyToIconSuite drops such entries.
bool Selected(IconSelectorValue selector, ResType type) {
  for (const SelectorType& s : kSelectorTypes)
    if (s.type == type) return (selector & s.bit) != 0;
  return false;
}

// ---------------------------------------------------------------------------
// 2. Holdings. A handle may sit in several slots (two types of one suite,
// or two suites); it is disposed of only when the last slot lets go.

std::mutex gHoldingsMutex;
// Maps each handle to the number of suite slots holding it; a handle with no entry is held by no
// slot.
std::unordered_map<Handle, unsigned>& Holdings() {
  static std::unordered_map<Handle, unsigned> holdings;
  return holdings;
}

// operator[] creates a zero count for a new handle and then increments it; the only failure is
// running out of memory during that insertion, and the caller then leaves the handle in place.
[[nodiscard]] bool Hold(Handle h) {
  std::lock_guard<std::mutex> lock(gHoldingsMutex);
  try {
    ++Holdings()[h];
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Lets go of one slot's hold; true when no slot holds the handle any more.
bool LetGo(Handle h) {
  std::lock_guard<std::mutex> lock(gHoldingsMutex);
  auto it = Holdings().find(h);
  // A handle that no slot counted is treated as free to dispose of.
  if (it == Holdings().end()) return true;
  // For example, a handle held by two slots goes from 2 to 1 and false is returned; the next LetGo
  // erases the entry and returns true.
  if (--it->second > 0) return false;
  Holdings().erase(it);
  return true;
}

// The returned address stays valid only until the slot vector grows or shrinks.
Handle* FindSlot(IconSuiteRef suite, ResType type) {
  for (auto& [t, h] : suite->slots)
    if (t == type) return &h;
  return nullptr;
}

// *out is set only on success.
[[nodiscard]] OSErr HandleFromBytes(std::string_view bytes, Handle* out) {
  Handle h = NewHandle(Size(bytes.size()));
  if (h == nullptr) return memFullErr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  *out = h;
  return noErr;
}

std::string_view BytesOf(Handle h) {
  // The view points into the handle's block and goes stale once the handle is resized or disposed
  // of.
  return std::string_view(reinterpret_cast<const char*>(*h), size_t(GetHandleSize(h)));
}

// A null handle or an empty master pointer fails the same way a bad parse does.
[[nodiscard]] bool ParseFamilyHandle(IconFamilyHandle family, std::vector<FamilyEntry>* entries) {
  return family != nullptr && *family != nullptr &&
         macplatform::resourcetypes::ParseIconFamily(BytesOf(family), entries);
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. Suites.

IconActionUPP NewIconActionUPP(IconActionProcPtr userRoutine) { return userRoutine; }
// UPPs are the plain function pointers here, so there is nothing to free.
void DisposeIconActionUPP(IconActionUPP) {}
OSErr InvokeIconActionUPP(ResType theType, Handle* theIcon, void* yourDataPtr, IconActionUPP userUPP) {
  return userUPP(theType, theIcon, yourDataPtr);
}

OSErr NewIconSuite(IconSuiteRef* theIconSuite) {
  if (theIconSuite == nullptr) return paramErr;
  *theIconSuite = new (std::nothrow) OpaqueIconSuiteRef;
  return *theIconSuite ? OSErr(noErr) : OSErr(memFullErr);
}

OSErr AddIconToSuite(Handle theIconData, IconSuiteRef theSuite, ResType theType) {
  if (theIconData == nullptr || theSuite == nullptr || theType == 0) return paramErr;
  Handle* slot = FindSlot(theSuite, theType);
  const bool appended = slot == nullptr;
  if (appended) {
    try {
      // The slot is appended before Hold, so a failed Hold can pop it and leave the suite as it
      // was.
      theSuite->slots.emplace_back(theType, nullptr);
    } catch (const std::bad_alloc&) {
      return memFullErr;
    }
    slot = &theSuite->slots.back().second;
  }
  // Hold the new handle before letting go of the old: adding the handle a
  // slot already holds must not dispose of it.
  if (!Hold(theIconData)) {
    if (appended) theSuite->slots.pop_back();
    return memFullErr;
  }
  Handle old = *slot;
  *slot = theIconData;
  // For example, re-adding the handle a slot already holds takes its count from 1 to 2, then LetGo
  // brings it back to 1, so it is not disposed of.
  if (old != nullptr && LetGo(old)) DisposeHandle(old);
  return noErr;
}

OSErr GetIconFromSuite(Handle* theIconData, IconSuiteRef theSuite, ResType theType) {
  if (theIconData == nullptr || theSuite == nullptr) return paramErr;
  Handle* slot = FindSlot(theSuite, theType);
  *theIconData = slot ? *slot : nullptr;
  return *theIconData ? OSErr(noErr) : OSErr(noSuchIconErr);
}

OSErr ForEachIconDo(IconSuiteRef theSuite, IconSelectorValue selector, IconActionUPP action,
                    void* yourDataPtr) {
  if (theSuite == nullptr || action == nullptr) return paramErr;
  // Follows table order, not the order in which the suite's slots were added.
  for (const SelectorType& s : kSelectorTypes) {
    if (!(selector & s.bit)) continue;
    Handle* slot = FindSlot(theSuite, s.type);
    Handle before = slot ? *slot : nullptr;
    // The action gets a copy of the slot's value; comparing it with `before` afterwards shows
    // whether the action swapped the handle.
    Handle icon = before;
    OSErr err = InvokeIconActionUPP(s.type, &icon, yourDataPtr, action);
    if (icon != before) {
      // The action swapped the slot's handle: the suite takes the new one and
      // lets go of the old without disposing of it (the action has it).
      if (slot != nullptr) {
        LetGo(before);
        auto& slots = theSuite->slots;
        // Erasing makes `slot` invalid; a new handle is re-added below as a fresh slot, so that
        // type moves to the end of the suite's slot order.
        slots.erase(std::find_if(slots.begin(), slots.end(), [&](const auto& p) { return p.first == s.type; }));
      }
      // If the action stored null, the type simply stays empty.
      if (icon != nullptr) {
        OSErr added = AddIconToSuite(icon, theSuite, s.type);
        // The action's own error takes precedence over a failed add.
        if (err == noErr) err = added;
      }
    }
    // The first error ends the walk, and types later in the table are not visited.
    if (err != noErr) return err;
  }
  return noErr;
}

OSErr DisposeIconSuite(IconSuiteRef theIconSuite, Boolean disposeData) {
  if (theIconSuite == nullptr) return paramErr;
  for (auto& [type, h] : theIconSuite->slots)
    if (LetGo(h) && disposeData) DisposeHandle(h);
  delete theIconSuite;
  return noErr;
}

// ---------------------------------------------------------------------------
// 4. Families.

OSErr IconSuiteToIconFamily(IconSuiteRef iconSuite, IconSelectorValue whichIcons,
                            IconFamilyHandle* iconFamily) {
  if (iconSuite == nullptr || iconFamily == nullptr) return paramErr;
  // Declared outside the try block so it outlives it; any allocation failure while building it
  // becomes memFullErr.
  std::string bytes;
  try {
    std::vector<FamilyEntry> entries;
    for (const SelectorType& s : kSelectorTypes) {
      if (!(whichIcons & s.bit)) continue;
      Handle* slot = FindSlot(iconSuite, s.type);
      // Selected types the suite lacks are skipped, and the entries follow table order.
      if (slot != nullptr && *slot != nullptr) entries.push_back({s.type, BytesOf(*slot)});
    }
    if (!macplatform::resourcetypes::WriteIconFamily(entries, &bytes)) return memFullErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  Handle h = nullptr;
  OSErr err = HandleFromBytes(bytes, &h);
  // *iconFamily is left unchanged on failure.
  if (err == noErr) *iconFamily = h;
  return err;
}

OSErr IconFamilyToIconSuite(IconFamilyHandle iconFamily, IconSelectorValue whichIcons,
                            IconSuiteRef* iconSuite) {
  if (iconSuite == nullptr) return paramErr;
  std::vector<FamilyEntry> entries;
  try {
    // A null or malformed family is refused before any suite is made.
    if (!ParseFamilyHandle(iconFamily, &entries)) return paramErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  IconSuiteRef suite = nullptr;
  // If creating the suite fails, the loop never runs and suite stays null.
  OSErr err = NewIconSuite(&suite);
  for (size_t i = 0; err == noErr && i < entries.size(); ++i) {
    if (!Selected(whichIcons, entries[i].type)) continue;
    Handle h = nullptr;
    err = HandleFromBytes(entries[i].data, &h);
    if (err == noErr) {
      // On failure AddIconToSuite leaves the handle with the caller, so the next line disposes of
      // it.
      err = AddIconToSuite(h, suite, entries[i].type);
      if (err != noErr) DisposeHandle(h);
    }
  }
  if (err != noErr) {
    // Disposing with data frees every handle added so far, and *iconSuite is left unchanged.
    if (suite != nullptr) (void)DisposeIconSuite(suite, true);  // nothing to report beyond err
    return err;
  }
  *iconSuite = suite;
  return noErr;
}

OSErr GetIconFamilyData(IconFamilyHandle iconFamily, OSType iconType, Handle h) {
  if (h == nullptr) return paramErr;
  std::vector<FamilyEntry> entries;
  try {
    if (!ParseFamilyHandle(iconFamily, &entries)) return paramErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  for (const FamilyEntry& e : entries) {
    if (e.type != iconType) continue;
    // Only the first entry of the type is copied.
    SetHandleSize(h, Size(e.data.size()));
    if (OSErr err = MemError(); err != noErr) return err;
    if (!e.data.empty()) std::memcpy(*h, e.data.data(), e.data.size());
    return noErr;
  }
  // With no entry of that type, h is left unchanged.
  return noSuchIconErr;
}

OSErr SetIconFamilyData(IconFamilyHandle iconFamily, OSType iconType, Handle h) {
  if (h == nullptr) return paramErr;
  std::string bytes;
  try {
    std::vector<FamilyEntry> entries;
    if (!ParseFamilyHandle(iconFamily, &entries)) return paramErr;
    // The copy is taken before the family is resized below; h may be the family itself, and the
    // view from BytesOf would then go stale.
    const std::string data(BytesOf(h));  // h may be the family itself
    bool replaced = false;
    for (FamilyEntry& e : entries) {
      // Only the first entry of the type is replaced; a later entry of the same type keeps its
      // data.
      if (e.type == iconType && !replaced) {
        e.data = data;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back({iconType, data});
    if (!macplatform::resourcetypes::WriteIconFamily(entries, &bytes)) return memFullErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  // The family is resized only after the new bytes are fully built, so a parse or memory failure
  // above leaves it unchanged.
  SetHandleSize(iconFamily, Size(bytes.size()));
  if (OSErr err = MemError(); err != noErr) return err;
  std::memcpy(*iconFamily, bytes.data(), bytes.size());
  return noErr;
}
