// MoreOSA.cpp — script components over the platform's Component Manager,
// Open Scripting Architecture and Resource Manager.
#include "osakit/MoreOSA.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "aekit/MoreAEHandlers.h"
#include "aekit/MoreAppleEvents.h"
#include "platform/gestalt/Gestalt.h"
#include "platform/memory/MacMemory.h"
#include "platform/resources/Resources.h"

SInt32 gMoreOSAHasAppleScript = -1;

namespace {

// The cached answer of a Gestalt bit: a failed query leaves the cache at -1
// and answers false.
Boolean CachedGestaltBit(SInt32* cache, OSType selector, int bit) {
  if (*cache == -1) {
    SInt32 response = 0;
    if (Gestalt(selector, &response) == noErr) *cache = (response >> bit) & 1;
  }
  return *cache == 1;
}

// An OSAError as the 16-bit OSErr of its low 16 bits, sign-extended.
OSErr LowWord(OSAError err) { return static_cast<OSErr>(static_cast<SInt16>(err & 0xFFFF)); }

[[nodiscard]] OSErr OpenScriptingComponent(OSType subtype, ComponentInstance* scriptingComponent) {
  if (scriptingComponent == nullptr) return paramErr;
  if (!MoreAEHasAppleEvents()) return errOSACantOpenComponent;
  *scriptingComponent = OpenDefaultComponent(kOSAComponentType, subtype);
  if (*scriptingComponent == ComponentInstanceFromResult(badComponentInstance) ||
      *scriptingComponent == ComponentInstanceFromResult(badComponentSelector)) {
    *scriptingComponent = nullptr;
    return errOSACantOpenComponent;
  }
  return noErr;
}

// Makes `resFile` current, remembering the current file in `*saved`. A file
// that is not open is an error: the calls below would otherwise read and
// write whatever file was current.
[[nodiscard]] OSErr UseGivenResFile(SInt16 resFile, SInt16* saved) {
  *saved = CurResFile();
  UseResFile(resFile);
  return ResError();
}

}  // namespace

Boolean MoreOSAAppleScriptIsPresent(void) {
  return CachedGestaltBit(&gMoreOSAHasAppleScript, gestaltAppleScriptAttr, gestaltAppleScriptPresent);
}

OSErr MoreOSAOpenGenericScriptingComponent(ComponentInstance* scriptingComponent) {
  return OpenScriptingComponent(kOSAGenericScriptingComponentSubtype, scriptingComponent);
}

OSErr MoreOSAOpenAppleScriptComponent(ComponentInstance* scriptingComponent) {
  return OpenScriptingComponent(kAppleScriptSubtype, scriptingComponent);
}

OSErr MoreOSALoadScriptResource(ComponentInstance scriptingComponent, SInt16 resFile, SInt16 resID,
                                OSAID* scriptID) {
  if (scriptID == nullptr) return paramErr;
  SInt16 saved = 0;
  OSErr err = UseGivenResFile(resFile, &saved);
  *scriptID = kOSANullScript;
  if (err == noErr) {
    Handle resource = Get1Resource(kOSAScriptResourceType, resID);
    if (resource == nullptr) {
      err = resNotFound;
    } else {
      // The descriptor holds a copy of the resource's bytes for the call.
      AEDesc scriptData;
      MoreAENullDesc(&scriptData);
      err = AECreateDesc(typeOSAGenericStorage, *resource, GetHandleSize(resource), &scriptData);
      if (err == noErr) err = LowWord(OSALoad(scriptingComponent, &scriptData, kOSAModeNull, scriptID));
      MoreAEDisposeDesc(&scriptData);
      ReleaseResource(resource);
    }
  }
  UseResFile(saved);
  return err;
}

OSErr MoreOSAUnloadScriptResource(ComponentInstance scriptingComponent, SInt16 resFile, SInt16 resID,
                                  OSAID scriptID) {
  SInt16 saved = 0;
  OSErr err = UseGivenResFile(resFile, &saved);
  SInt32 modified = 0;
  if (err == noErr) err = LowWord(OSAGetScriptInfo(scriptingComponent, scriptID, kOSAScriptIsModified, &modified));
  if (err == noErr && modified > 0) {
    Handle resource = Get1Resource(kOSAScriptResourceType, resID);
    if (resource == nullptr) {
      err = resNotFound;
    } else {
      AEDesc scriptData;
      MoreAENullDesc(&scriptData);
      err = LowWord(OSAStore(scriptingComponent, scriptID, typeOSAGenericStorage, kOSAModeNull, &scriptData));
      if (err == noErr) {
        const Size size = AEGetDescDataSize(&scriptData);
        SetHandleSize(resource, size);
        err = MemError();
        if (err == noErr) err = AEGetDescData(&scriptData, *resource, size);
        if (err == noErr) {
          ChangedResource(resource);
          err = ResError();
        }
        if (err == noErr) {
          UpdateResFile(resFile);
          err = ResError();
        }
        MoreAEDisposeDesc(&scriptData);
      }
      ReleaseResource(resource);
    }
  }
  UseResFile(saved);
  return err;
}

OSAError MoreOSAGetHandlerNames(ComponentInstance scriptingComponent, OSAID scriptID, AEDescList* handlerNames) {
  if (handlerNames == nullptr) return paramErr;
  OSAID realID = scriptID;
  ComponentInstance realComponent = nullptr;
  OSAError err = OSAGenericToRealID(scriptingComponent, &realID, &realComponent);
  if (err != noErr) return err;
  return OSAGetHandlerNames(realComponent, kOSAModeNull, realID, handlerNames);
}

Boolean MoreOSAHandlerIsInHandlerList(const AEDescList* handlerNames, MoreOSAHandlerName name) {
  if (handlerNames == nullptr || name.characters == nullptr) return false;
  long count = 0;
  if (AECountItems(handlerNames, &count) != noErr) return false;
  const size_t length = std::strlen(name.characters);
  // 128 bytes hold every name worth comparing; a longer name gets room for all of it.
  std::string buffer(std::max<size_t>(128, length), '\0');
  for (long n = 1; n <= count; ++n) {
    AEKeyword keyword = 0;
    DescType type = 0;
    Size size = 0;
    if (AEGetNthPtr(handlerNames, n, name.descriptorType, &keyword, &type, buffer.data(), Size(buffer.size()),
                    &size) != noErr)
      continue;
    // Whole names only: an item "run" is not the name "runner".
    if (size_t(size) == length && std::memcmp(buffer.data(), name.characters, length) == 0) return true;
  }
  return false;
}

Boolean MoreOSAScriptHasHandler(ComponentInstance scriptingComponent, OSAID scriptID, MoreOSAHandlerName name) {
  AEDescList handlerNames;
  MoreAENullDesc(&handlerNames);
  Boolean has = false;
  if (MoreOSAGetHandlerNames(scriptingComponent, scriptID, &handlerNames) == noErr)
    has = MoreOSAHandlerIsInHandlerList(&handlerNames, name);
  MoreAEDisposeDesc(&handlerNames);
  return has;
}
