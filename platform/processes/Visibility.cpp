// Visibility.cpp — ShowHideProcess and IsProcessVisible.
//
// A hidden process is one whose serial number names a file in
// RuntimeSubdir("hidden"); showing it removes the file. The flag is kept
// outside the process's own entry because any process of the user may hide
// any other (the Finder hides on request), while only the process itself
// writes its entry. The file is written atomically and holds the serial
// number as text; only its presence counts. Serial numbers are never reused
// within a login session, so a flag left by a process that quit hidden can
// never hide another process; it is removed with the dead process's entry.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/Errno.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"

namespace mp = macplatform::processes;
namespace sys = macplatform::sys;

namespace {

// The live entry a serial number names, kCurrentProcess included.
[[nodiscard]] OSErr LiveSerial(const ProcessSerialNumber* psn, UInt32* serial) {
  if (psn == nullptr) return paramErr;
  if (psn->highLongOfPSN != 0) return procNotFound;
  if (psn->lowLongOfPSN == kCurrentProcess) return mp::EnsureRegistered(serial);
  if (psn->lowLongOfPSN < mp::kFirstSerial) return procNotFound;
  OSErr err = mp::LookUp(psn->lowLongOfPSN, nullptr);
  if (err != noErr) return err;
  *serial = psn->lowLongOfPSN;
  return noErr;
}

}  // namespace

OSErr ShowHideProcess(const ProcessSerialNumber* psn, Boolean visible) {
  UInt32 serial = 0;
  OSErr err = LiveSerial(psn, &serial);
  if (err != noErr) return err;
  std::string dir;
  err = macplatform::RuntimeSubdir(mp::kHiddenSubdir, &dir);
  if (err != noErr) return err;
  const std::string path = dir + "/" + std::to_string(serial);
  if (visible) {
    if (sys::Unlink(path.c_str()) != 0 && errno != ENOENT) return macplatform::OSErrFromErrno(errno);
    return noErr;
  }
  const std::string text = std::to_string(serial) + "\n";
  if (sys::WriteFileAtomically(path.c_str(), text.data(), text.size(), 0600) != 0)
    return macplatform::OSErrFromErrno(errno);
  return noErr;
}

Boolean IsProcessVisible(const ProcessSerialNumber* psn) {
  UInt32 serial = 0;
  if (LiveSerial(psn, &serial) != noErr) return false;
  std::string dir;
  if (macplatform::RuntimeSubdir(mp::kHiddenSubdir, &dir) != noErr) return true;
  struct stat st {};
  const std::string path = dir + "/" + std::to_string(serial);
  if (sys::Lstat(path.c_str(), &st) != 0) return true;
  // Only a file of our own in the private folder is a flag.
  return !(S_ISREG(st.st_mode) && st.st_uid == ::geteuid());
}
