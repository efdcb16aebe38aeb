// Registry.cpp — lookups in the process list and the front process.
//
// The list lives in RuntimeSubdir("processes"): a file per process named by
// its serial number, "counter" (the next serial number, changed under the
// flock of "serial.lock") and "front" (the front process's serial number).
// The other rooms of the list are named in RegistryInternal.h: its small
// files, the cache of live entries, inspecting entries and registering the
// caller, and what /proc tells. Here every lookup is a walk of the live
// entries (Entries.cpp) with what it stops at, and the front process is the
// "front" file, replaced atomically, naming a live entry.
#include <cerrno>

#include "platform/core/Errno.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/RegistryInternal.h"

namespace macplatform::processes {

// ---------------------------------------------------------------------------
// Lookups.

OSErr LookUp(UInt32 serial, Entry* entry, Freshness freshness) {
  if (serial <= 2) return procNotFound;
  Entry found;
  OSErr err = InspectOne(serial, &found, freshness);
  if (err != noErr) return err;
  if (entry != nullptr) *entry = std::move(found);
  return noErr;
}

OSErr NextAfter(UInt32 serial, Entry* entry, Freshness freshness) {
  return Walk(serial, [](const Entry&) { return true; }, entry, freshness);
}

OSErr FindByCreator(OSType creator, Entry* entry) {
  return Walk(0, [creator](const Entry& e) { return e.creator == creator; }, entry);
}

OSErr FindByPid(pid_t pid, Entry* entry) {
  return Walk(0, [pid](const Entry& e) { return e.pid == pid; }, entry);
}

OSErr FindByName(std::string_view name, Entry* entry) {
  return Walk(0, [name](const Entry& e) { return e.name == name; }, entry);
}

OSErr List(std::vector<Entry>* entries) {
  if (entries == nullptr) return paramErr;
  entries->clear();
  OSErr err = Walk(0, [entries](const Entry& e) {
    entries->push_back(e);
    return false;
  }, nullptr);
  return err == procNotFound ? OSErr{noErr} : err;
}

bool IsAlive(const Entry& entry) {
  Entry now;
  return LookUp(entry.serial, &now) == noErr && now.pid == entry.pid && now.startTime == entry.startTime;
}

// ---------------------------------------------------------------------------
// The front process.

OSErr FrontSerial(UInt32* serial) {
  std::string dir;
  OSErr err = RuntimeSubdir(kSubdir, &dir);
  if (err != noErr) return err;
  std::string text;
  UInt64 front = 0;
  if (ReadListFile(dir + "/front", &text) != FileRead::kOk || !ParseSerialFile(text, kMaxSerial, &front))
    return procNotFound;
  Entry entry;
  err = InspectOne(static_cast<UInt32>(front), &entry);
  if (err != noErr) return err;
  if (serial != nullptr) *serial = static_cast<UInt32>(front);
  return noErr;
}

OSErr SetFrontSerial(UInt32 serial) {
  if (serial <= 2) return procNotFound;
  std::string dir;
  OSErr err = RuntimeSubdir(kSubdir, &dir);
  if (err != noErr) return err;
  Entry entry;
  err = InspectOne(serial, &entry);
  if (err != noErr) return err;
  const std::string path = dir + "/front";
  std::string text;
  UInt64 old = 0;
  FileRead read = ReadListFile(path, &text);
  if (read == FileRead::kForeign) return afpAccessDenied;
  if ((read == FileRead::kOk && !ParseSerialFile(text, kMaxSerial, &old)) || read == FileRead::kTooBig) {
    err = KeepAside(path);
    if (err != noErr) return err;  // never write over a damaged file
  }
  text = std::to_string(serial) + "\n";
  if (sys::WriteFileAtomically(path.c_str(), text.data(), text.size(), 0600) != 0) return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace macplatform::processes
