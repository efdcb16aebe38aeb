// Processes.cpp — the running processes as elements 'prcs' of the Finder,
// and their property 'pvis' (visible): 'getd' answers a Boolean, 'setd'
// shows the process (a nonzero 'data' byte) or hides it (0).
//
// A process is named by its name (form 'name', text) or by its serial
// number (form 'ID  ', a 'long' or a 'psn '). 'pvis' of the application
// itself is the Finder's own visibility.
#include <string>

#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

namespace mp = macplatform::processes;

// The serial number of the live process that form and key data name.
[[nodiscard]] OSErr FindProcess(DescType form, const AEDesc* selectionData, UInt32* serial) {
  mp::Entry entry;
  switch (form) {
    case formName: {
      ScopedDesc text;
      OSErr err = AECoerceDesc(selectionData, typeUTF8Text, &text);
      if (err != noErr) return err;
      std::string name(size_t(AEGetDescDataSize(text.get())), '\0');
      if (!name.empty()) err = AEGetDescData(text.get(), name.data(), Size(name.size()));
      if (err != noErr) return err;
      err = mp::FindByName(name, &entry);
      if (err == procNotFound) return errAENoSuchObject;
      if (err != noErr) return err;
      *serial = entry.serial;
      return noErr;
    }
    case formUniqueID: {
      UInt32 wanted = 0;
      if (selectionData->descriptorType == typeProcessSerialNumber) {
        ProcessSerialNumber psn = {0, 0};
        if (AEGetDescDataSize(selectionData) != Size(sizeof psn)) return errAEWrongDataType;
        OSErr err = AEGetDescData(selectionData, &psn, sizeof psn);
        if (err != noErr) return err;
        if (psn.highLongOfPSN != 0) return errAENoSuchObject;
        wanted = psn.lowLongOfPSN;
      } else {
        ScopedDesc number;
        OSErr err = AECoerceDesc(selectionData, typeSInt32, &number);
        if (err != noErr) return err;
        SInt32 n = 0;
        err = AEGetDescData(number.get(), &n, sizeof n);
        if (err != noErr) return err;
        wanted = UInt32(n);
      }
      OSErr err = mp::LookUp(wanted, &entry);
      if (err == procNotFound) return errAENoSuchObject;
      if (err != noErr) return err;
      *serial = entry.serial;
      return noErr;
    }
    default:
      return errAEBadKeyForm;
  }
}

[[nodiscard]] OSErr ProcessAccessor(DescType, const AEDesc*, DescType, DescType form, const AEDesc* selectionData,
                                    AEDesc* value, SInt32) {
  UInt32 serial = 0;
  OSErr err = FindProcess(form, selectionData, &serial);
  if (err != noErr) return err;
  return AECreateDesc(kProcessToken, &serial, sizeof serial, value);
}

ProcessSerialNumber PSNOf(const PropertyRef& property) {
  return ProcessSerialNumber{0, property.process == 0 ? UInt32(kCurrentProcess) : property.process};
}

}  // namespace

OSErr InstallProcessAccessors() {
  return AEInstallObjectAccessor(kProcessClass, typeNull, ProcessAccessor, 0, false);
}

OSErr GetProcessVisibleProperty(const PropertyRef& property, DescType, AEDesc* value) {
  const ProcessSerialNumber psn = PSNOf(property);
  ProcessInfoRec info{};
  info.processInfoLength = kProcessInfoRecClassicSize;
  // A process that quit since it was named is no object any more.
  if (GetProcessInformation(&psn, &info) != noErr) return errAENoSuchObject;
  const Boolean visible = IsProcessVisible(&psn);
  return AECreateDesc(typeBoolean, &visible, sizeof visible, value);
}

OSErr SetProcessVisibleProperty(const PropertyRef& property, const AEDesc* data) {
  ScopedDesc flag;
  OSErr err = AECoerceDesc(data, typeBoolean, &flag);
  if (err != noErr) return err;
  if (AEGetDescDataSize(flag.get()) != 1) return errAEWrongDataType;
  Boolean visible = 0;
  err = AEGetDescData(flag.get(), &visible, sizeof visible);
  if (err != noErr) return err;
  const ProcessSerialNumber psn = PSNOf(property);
  err = ShowHideProcess(&psn, visible != 0);
  return err == procNotFound ? OSErr{errAENoSuchObject} : err;
}

}  // namespace finderd
