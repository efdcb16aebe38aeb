// Gestalt.cpp — a process-wide table of selectors, seeded with the defaults.
#include "platform/gestalt/Gestalt.h"

#include <map>
#include <mutex>

namespace {

// Guards every read and write of Table(); each public call holds it for its whole body.
std::mutex gMutex;

// Built on the first call, which a function-local static makes thread-safe, and seeded with the
// defaults; changes made through New, Replace and Delete last for the rest of the process.
std::map<OSType, SInt32>& Table() {
  static std::map<OSType, SInt32> table = {
      {gestaltSystemVersion, kMacPlatformSystemVersion},
      {gestaltFinderAttr, (1 << gestaltFinderCallsAEProcess) | (1 << gestaltOSLCompliantFinder)},
      {gestaltAppleEventsAttr, 1 << gestaltAppleEventsPresent},
      {gestaltAppleScriptAttr, 1 << gestaltAppleScriptPresent},
  };
  return table;
}

}  // namespace

OSErr Gestalt(OSType selector, SInt32* response) {
  // Checked before locking; an unknown selector leaves *response unchanged.
  if (response == nullptr) return paramErr;
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = Table().find(selector);
  if (it == Table().end()) return gestaltUndefSelectorErr;
  *response = it->second;
  return noErr;
}

OSErr NewGestaltValue(OSType selector, SInt32 value) {
  std::lock_guard<std::mutex> lock(gMutex);
  // emplace never overwrites, so an existing selector keeps its value and the call reports the
  // duplicate.
  if (!Table().emplace(selector, value).second) return gestaltDupSelectorErr;
  return noErr;
}

OSErr ReplaceGestaltValue(OSType selector, SInt32 value) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = Table().find(selector);
  if (it == Table().end()) return gestaltUndefSelectorErr;
  it->second = value;
  return noErr;
}

OSErr DeleteGestaltValue(OSType selector) {
  std::lock_guard<std::mutex> lock(gMutex);
  // erase returns how many entries it removed, which is either 0 or 1.
  return Table().erase(selector) ? noErr : gestaltUndefSelectorErr;
}
