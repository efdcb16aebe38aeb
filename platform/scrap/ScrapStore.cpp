// ScrapStore.cpp — named scraps as files in the runtime folder (Linux part).
//
// Map of this file:
//   - paths: the scraps folder and the file of one scrap;
//   - reading: one bounded whole-file read (ReadBoundedFile), then Decode;
//   - writing: under an flock on the folder's ".lock" file, remove stale
//     temporary files of killed writers, read, change, and replace the file
//     with WriteFileAtomically (temporary file + rename + folder sync).
//
// Readers take no lock: a rename swaps the whole file, so an open file is
// always one complete version. Writers lock so that a Put from one process
// cannot drop a flavor that another process put between its read and write.
// The folder is 0700 and the files 0600: no other user can read a scrap.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/scrap/ScrapFile.h"

namespace macplatform::scrap {
namespace {

[[nodiscard]] OSStatus ScrapsDir(std::string* dir) { return RuntimeSubdir("scraps", dir); }

// Keeps a file that does not parse for whoever wants to look at it, as
// NAME.scrap.corrupt-SECONDS (see SetCorruptFileAside); every damaged
// version is kept.
[[nodiscard]] OSStatus MoveAside(const std::string& path) {
  if (SetCorruptFileAside(path) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  return noErr;
}

// The opening of every write: the scrap's path, the folder's write lock
// (held until `lock` goes away), stale temporary files of killed writers
// removed, and the current contents read. A file that does not parse is set
// aside and the scrap starts again from empty.
[[nodiscard]] OSStatus BeginWrite(std::string_view name, ScopedFlock* lock, std::string* path, Contents* contents) {
  OSStatus err = PathFor(name, path);
  if (err != noErr) return err;
  const std::string dir = PathParent(*path);
  if (lock->Acquire(dir + "/.lock", 0600) != 0) return OSErrFromErrno(errno);
  // Best effort: a temporary file that stays is removed by a later writer.
  (void)sys::RemoveStaleTemporaries(dir.c_str());
  err = ReadFile(*path, contents);
  if (err == internalScrapErr) {
    contents->clear();
    return MoveAside(*path);
  }
  return err;
}

}  // namespace

std::string MarkPathFor(const std::string& path) { return path.substr(0, path.size() - 6) + ".made"; }

OSStatus PathFor(std::string_view name, std::string* path) {
  if (path == nullptr) return paramErr;
  std::string fileName;
  OSStatus err = FileNameFor(name, &fileName);
  if (err != noErr) return err;
  std::string dir;
  err = ScrapsDir(&dir);
  if (err != noErr) return err;
  *path = dir + "/" + fileName;
  return noErr;
}

OSStatus ReadFile(const std::string& path, Contents* contents) {
  if (contents == nullptr) return paramErr;
  // ReadBoundedFile opens without blocking (a FIFO in the file's place would
  // hold the open, or the read, for ever) and checks the type on the
  // descriptor before any read. A symbolic link is not followed.
  std::string bytes;
  struct stat st {};
  switch (ReadBoundedFile(path, BoundedRead{kMaxFileSize}, &bytes, &st)) {
    case FileRead::kOk:
      break;
    case FileRead::kMissing:
      contents->clear();
      return noErr;
    case FileRead::kForeign:
      // A link was refused at the open (ELOOP); anything else opened is no
      // regular file.
      if (st.st_mode == 0) return OSErrFromErrno(ELOOP);
      return internalScrapErr;
    case FileRead::kTooBig:
      return internalScrapErr;
    case FileRead::kUnreadable:
      return OSErrFromErrno(errno);
  }
  // A file that grew or shrank while we read was not written by a rename
  // and is not trusted.
  if (bytes.size() != static_cast<size_t>(st.st_size)) return internalScrapErr;
  return Decode(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), contents);
}

OSStatus Exists(std::string_view name) {
  std::string path;
  OSStatus err = PathFor(name, &path);
  if (err != noErr) return err;
  struct stat st {};
  if (sys::Lstat(path.c_str(), &st) == 0 || sys::Lstat(MarkPathFor(path).c_str(), &st) == 0) return noErr;
  return errno == ENOENT ? OSStatus(noScrapErr) : OSErrFromErrno(errno);
}

OSStatus Clear(std::string_view name) {
  ScopedFlock lock;
  std::string path;
  Contents old;
  OSStatus err = BeginWrite(name, &lock, &path, &old);
  if (err != noErr) return err;
  if (sys::Unlink(path.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  // The mark is made once, by the first clear; later clears only look.
  const std::string mark = MarkPathFor(path);
  struct stat st {};
  if (sys::Lstat(mark.c_str(), &st) == 0) return noErr;
  if (errno != ENOENT) return OSErrFromErrno(errno);
  ScopedFd fd(sys::Open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return OSErrFromErrno(errno);
  return noErr;
}

OSStatus Put(std::string_view name, const Flavor& flavor) {
  if (flavor.data.size() > kMaxFlavorSize) return illegalScrapFlavorSizeErr;
  ScopedFlock lock;
  std::string path;
  Contents contents;
  OSStatus err = BeginWrite(name, &lock, &path, &contents);
  if (err != noErr) return err;

  size_t total = 0;
  for (const Flavor& f : contents) {
    if (f.type == flavor.type) return duplicateScrapFlavorErr;
    total += f.data.size();
  }
  if (contents.size() >= kMaxFlavors || total + flavor.data.size() + 12 * (contents.size() + 2) > kMaxFileSize)
    return memFullErr;
  contents.push_back(flavor);
  std::vector<UInt8> bytes = Encode(contents);
  if (sys::WriteFileAtomically(path.c_str(), bytes.data(), bytes.size(), 0600) != 0)
    return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace macplatform::scrap
