// ListFiles.cpp — the small files of the process list: reading them safely,
// serial numbers as text, setting a damaged file aside, and the serial
// counter.
//
// Every file of the list is ours alone: a regular file this user owns and
// nobody else may write, read without following a link, at most 8 KiB.
// Anything else is not trusted and is left where it is.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/Errno.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/RegistryInternal.h"

namespace macplatform::processes {
namespace {

// After a lost or damaged counter, numbering goes on this far above the
// highest serial still visible, so that serials of processes whose entries
// are already gone are not handed out again.
constexpr UInt64 kRecoveryGap = 0x10000;

}  // namespace

FileRead ReadListFile(const std::string& path, std::string* data, ScopedFd* keep, struct stat* info) {
  BoundedRead how;
  how.limit = kMaxFileSize;
  how.privateOnly = true;
  return ReadBoundedFile(path, how, data, info, keep);
}

bool ParseSerial(std::string_view text, UInt64 max, UInt64* value) {
  if (text.empty() || text.size() > 10) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  UInt64 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<UInt64>(c - '0');
  }
  if (v > max || v <= 2) return false;
  *value = v;
  return true;
}

bool ParseSerialFile(const std::string& text, UInt64 max, UInt64* value) {
  if (text.empty() || text.back() != '\n') return false;
  return ParseSerial(std::string_view(text).substr(0, text.size() - 1), max, value);
}

OSErr KeepAside(const std::string& path) {
  // Already gone: someone else set it aside (or removed it) first.
  if (SetCorruptFileAside(path) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  return noErr;
}

OSErr EntrySerials(const std::string& dir, std::vector<UInt32>* serials) {
  serials->clear();
  std::vector<std::string> names;
  if (ListFolder(dir, &names) != 0) return OSErrFromErrno(errno);
  for (const std::string& name : names) {
    UInt64 serial = 0;
    if (ParseSerial(name, kMaxSerial, &serial)) serials->push_back(static_cast<UInt32>(serial));
  }
  std::sort(serials->begin(), serials->end());
  return noErr;
}

std::string EntryPath(const std::string& dir, UInt32 serial) { return dir + "/" + std::to_string(serial); }

// Only one process at a time reads and advances the counter (flock on
// "serial.lock"); the counter file itself is replaced atomically.
OSErr NextSerial(const std::string& dir, UInt32* serial) {
  ScopedFlock lock;
  if (lock.Acquire(dir + "/serial.lock", 0600) != 0) return OSErrFromErrno(errno);

  std::vector<UInt32> serials;
  OSErr err = EntrySerials(dir, &serials);
  if (err != noErr) return err;
  UInt64 highest = serials.empty() ? 0 : serials.back();
  std::string front;
  UInt64 frontSerial = 0;
  if (ReadListFile(dir + "/front", &front) == FileRead::kOk && ParseSerialFile(front, kMaxSerial, &frontSerial))
    highest = std::max(highest, frontSerial);

  const std::string counterPath = dir + "/counter";
  std::string text;
  UInt64 next = kFirstSerial;
  switch (ReadListFile(counterPath, &text)) {
    case FileRead::kOk:
      if (ParseSerialFile(text, kMaxSerial, &next)) break;
      [[fallthrough]];
    case FileRead::kTooBig:
      err = KeepAside(counterPath);
      if (err != noErr) return err;  // never write over a damaged counter
      next = std::max<UInt64>(kFirstSerial, highest + 1) + kRecoveryGap;
      break;
    case FileRead::kMissing:
      // A fresh session, or a counter someone removed: never below what is visible.
      if (highest != 0) next = std::max<UInt64>(kFirstSerial, highest + 1) + kRecoveryGap;
      break;
    case FileRead::kForeign:
      return afpAccessDenied;
    case FileRead::kUnreadable:
      return OSErrFromErrno(errno);
  }
  next = std::max<UInt64>({next, kFirstSerial, highest + 1});
  if (next >= kMaxSerial) return ioErr;  // a session that used up four billion serials
  std::string out = std::to_string(next + 1) + "\n";
  if (sys::WriteFileAtomically(counterPath.c_str(), out.data(), out.size(), 0600) != 0) return OSErrFromErrno(errno);
  *serial = static_cast<UInt32>(next);
  return noErr;
}

}  // namespace macplatform::processes
