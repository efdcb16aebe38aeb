// ForkStore.cpp — the resource fork in an extended attribute, in an
// AppleDouble file, or in the data fork (Linux).
//
// Sections:
//   1. The attribute.
//   2. The AppleDouble file.
//   3. The data fork.
//   4. Finding and writing a fork.
//
// Every write is whole: setxattr replaces an attribute's value in one call;
// the AppleDouble file and the data fork are written to a temporary file
// that is then renamed over them. The one exception is a data fork with
// more than one hard link: a rename would split the links (the new file has
// one name, the others keep the old bytes), so it is rewritten in place,
// which a crash in the middle can leave torn.
//
// A path is followed through symbolic links to the item it names: the fork
// is read and written there, its "._NAME" is the one beside it, and the
// links stay links.
#include "platform/resources/ForkStore.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/AppleDouble.h"
#include "platform/resources/ResourceFormat.h"

namespace macplatform::resources {
namespace {

// The item `path` names, through symbolic links.
[[nodiscard]] OSErr ItemPath(const std::string& path, std::string* item) {
  return ResolvedPath(path, item) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
}

// ---------------------------------------------------------------------------
// 1. The attribute.

// noErr with `*found` false when the item has no such attribute, or its
// file system keeps none.
[[nodiscard]] OSErr ReadAttribute(const std::string& path, bool* found, std::string* bytes) {
  *found = false;
  switch (ReadWholeAttribute(AttributesOfPath(path), kResourceForkAttribute, AttributeBounds{kMaxForkSize}, bytes)) {
    case AttributeRead::kOk:
      *found = true;
      return noErr;
    case AttributeRead::kAbsent:
      return noErr;
    case AttributeRead::kTooBig:
    case AttributeRead::kChanging:  // still growing after three reads
      return mapReadErr;
    case AttributeRead::kUnreadable:
      return errno == ENOTSUP ? OSErr{noErr} : OSErrFromErrno(errno);
  }
  return mapReadErr;
}

// The errors that say the value is too large for this file system's
// attributes (or that it keeps none): the fork then belongs in "._NAME".
bool TooLargeForAttribute(int error) { return error == E2BIG || error == ENOSPC || error == ENOTSUP; }

// ---------------------------------------------------------------------------
// 2. The AppleDouble file.

[[nodiscard]] OSErr ReadDouble(const std::string& path, bool* found, std::string* bytes) {
  *found = false;
  if (!AppleDoubleFits(path)) return noErr;  // there can be none
  BoundedRead how;
  how.limit = kMaxForkSize + 64 * 1024;
  switch (ReadBoundedFile(AppleDoublePath(path), how, bytes)) {
    case FileRead::kOk: *found = true; return noErr;
    case FileRead::kMissing: return noErr;
    case FileRead::kForeign: return mapReadErr;
    case FileRead::kTooBig: return mapReadErr;
    case FileRead::kUnreadable: return OSErrFromErrno(errno);
  }
  return ioErr;
}

// The mode for a new "._NAME": the item's read and write bits.
mode_t NewFileMode(const std::string& path) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return 0644;
  return st.st_mode & 0666;
}

[[nodiscard]] OSErr WriteDouble(const std::string& path, const std::string& fork) {
  const std::string doublePath = AppleDoublePath(path);
  bool found = false;
  std::string old;
  OSErr err = ReadDouble(path, &found, &old);
  if (err != noErr) return err;
  std::string bytes;
  mode_t mode = NewFileMode(path);
  if (found) {
    std::vector<files::DoubleEntry> entries;
    if (!files::ParseAppleDouble(old, &entries)) return mapReadErr;  // not ours to overwrite
    err = files::ReplaceForkInAppleDouble(old, entries, fork, &bytes);
    if (err != noErr) return err;
    struct stat st;
    if (sys::Stat(doublePath.c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else {
    bytes = files::NewAppleDouble(fork);
  }
  if (sys::WriteFileAtomically(doublePath.c_str(), bytes.data(), bytes.size(), mode) != 0) {
    return OSErrFromErrno(errno);
  }
  return noErr;
}

// ---------------------------------------------------------------------------
// 3. The data fork.

// The data fork of the file at `path` (no link), which `st` describes,
// overwritten in place by `bytes`: every hard link keeps seeing it.
[[nodiscard]] OSErr RewriteInPlace(const std::string& path, const struct stat& st, const std::string& bytes) {
  ScopedFd fd(sys::Open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return OSErrFromErrno(errno);
  struct stat now;
  if (sys::Fstat(fd.get(), &now) != 0) return OSErrFromErrno(errno);
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fnfErr;  // replaced meanwhile
  if (sys::WriteAll(fd.get(), bytes.data(), bytes.size()) != 0) return OSErrFromErrno(errno);
  if (sys::Ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return OSErrFromErrno(errno);
  if (sys::Fsync(fd.get()) != 0) return OSErrFromErrno(errno);
  return noErr;
}

// The item's data fork replaced by `bytes`: a temporary file beside it with
// the item's mode and extended attributes, renamed over it; in place when
// the file has other hard links.
[[nodiscard]] OSErr WriteDataFork(const std::string& path, const std::string& bytes) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return OSErrFromErrno(errno);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return RewriteInPlace(path, st, bytes);
  static std::mt19937_64 rng{std::random_device{}()};
  const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng());
  ScopedFd fd(sys::Open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!fd) return OSErrFromErrno(errno);
  OSErr err = noErr;
  if (sys::WriteAll(fd.get(), bytes.data(), bytes.size()) != 0) err = OSErrFromErrno(errno);
  if (err == noErr && CopyAttributes(AttributesOfPath(path), fd.get()) != 0) err = OSErrFromErrno(errno);
  if (err == noErr && sys::Fsync(fd.get()) != 0) err = OSErrFromErrno(errno);
  fd.Reset();
  if (err == noErr && sys::Rename(tmp.c_str(), path.c_str()) != 0) err = OSErrFromErrno(errno);
  if (err != noErr) {
    // The temporary file is ours; the item is as it was.
    (void)sys::Unlink(tmp.c_str());
  }
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. Finding and writing a fork.

OSErr ReadForkAt(const std::string& named, ForkPlace* place, std::string* bytes) {
  std::string path;
  OSErr err = ItemPath(named, &path);
  if (err != noErr) return err;
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) return OSErrFromErrno(errno);
  bool found = false;
  err = ReadAttribute(path, &found, bytes);
  if (err != noErr) return err;
  if (found && !bytes->empty()) {
    *place = ForkPlace::kAttribute;
    return noErr;
  }
  std::string dbl;
  err = ReadDouble(path, &found, &dbl);
  if (err != noErr) return err;
  if (found) {
    std::vector<files::DoubleEntry> entries;
    if (!files::ParseAppleDouble(dbl, &entries)) return mapReadErr;
    std::string_view fork = files::ForkOfAppleDouble(dbl, entries);
    if (!fork.empty()) {
      // The fork's bytes moved to the front of the file's own, not copied:
      // a fork of 40 MiB is not held twice.
      const size_t at = static_cast<size_t>(fork.data() - dbl.data()), n = fork.size();
      dbl.erase(0, at);
      dbl.resize(n);
      *bytes = std::move(dbl);
      *place = ForkPlace::kAppleDouble;
      return noErr;
    }
  }
  // A data fork that is a resource file, read only as far as one can be.
  if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<UInt64>(st.st_size) <= kMaxForkSize) {
    std::string data;
    BoundedRead how;
    how.limit = kMaxForkSize;
    how.followLink = true;
    ForkMap map;
    if (ReadBoundedFile(path, how, &data) == FileRead::kOk && ParseFork(data, &map) == noErr) {
      *bytes = std::move(data);
      *place = ForkPlace::kDataFork;
      return noErr;
    }
  }
  bytes->clear();
  *place = ForkPlace::kNone;
  return noErr;
}

OSErr WriteForkAt(const std::string& named, ForkPlace* place, const std::string& bytes) {
  std::string path;
  if (OSErr err = ItemPath(named, &path); err != noErr) return err;
  switch (*place) {
    case ForkPlace::kDataFork:
      return WriteDataFork(path, bytes);
    case ForkPlace::kAppleDouble:
      return WriteDouble(path, bytes);
    case ForkPlace::kAttribute:
    case ForkPlace::kNone: {
      if (sys::Setxattr(path.c_str(), kResourceForkAttribute, bytes.data(), bytes.size(), 0) == 0) {
        *place = ForkPlace::kAttribute;
        return noErr;
      }
      const int error = errno;
      if (!TooLargeForAttribute(error)) return OSErrFromErrno(error);
      // A name too long for "._NAME" has only the attribute: the fork stays
      // as it was, and the name is what is too long.
      if (!AppleDoubleFits(path)) return OSErrFromErrno(ENAMETOOLONG);
      OSErr err = WriteDouble(path, bytes);
      if (err != noErr) return err;
      if (*place == ForkPlace::kAttribute) {
        // The fork has moved: the old attribute would hide the new file.
        if (sys::Removexattr(path.c_str(), kResourceForkAttribute) != 0 && errno != ENODATA) {
          return OSErrFromErrno(errno);
        }
      }
      *place = ForkPlace::kAppleDouble;
      return noErr;
    }
  }
  return paramErr;
}

OSErr RemoveForkAt(const std::string& named, ForkPlace place) {
  std::string path;
  if (OSErr err = ItemPath(named, &path); err != noErr) return err;
  if (place == ForkPlace::kAttribute) {
    if (sys::Removexattr(path.c_str(), kResourceForkAttribute) != 0 && errno != ENODATA) return OSErrFromErrno(errno);
    return noErr;
  }
  if (place != ForkPlace::kAppleDouble) return paramErr;
  bool found = false;
  std::string old;
  OSErr err = ReadDouble(path, &found, &old);
  if (err != noErr || !found) return err;
  std::vector<files::DoubleEntry> entries;
  if (!files::ParseAppleDouble(old, &entries)) return mapReadErr;
  // Finder information of 32 zero bytes says nothing (macOS writes that
  // entry into every "._NAME", even for a fork alone): it keeps no file.
  bool others = false;
  for (const files::DoubleEntry& e : entries) {
    if (e.id == files::kResourceForkEntry || e.length == 0) continue;
    const bool emptyInfo = e.id == files::kFinderInfoEntry && e.length == 32 &&
                           old.find_first_not_of('\0', e.offset) >= size_t(e.offset) + 32;
    others = others || !emptyInfo;
  }
  const std::string doublePath = AppleDoublePath(path);
  if (!others) {
    if (sys::Unlink(doublePath.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
    return noErr;
  }
  std::string bytes;
  err = files::ReplaceForkInAppleDouble(old, entries, "", &bytes);
  if (err != noErr) return err;
  struct stat st;
  if (sys::Stat(doublePath.c_str(), &st) != 0) return OSErrFromErrno(errno);
  if (sys::WriteFileAtomically(doublePath.c_str(), bytes.data(), bytes.size(), st.st_mode & 07777) != 0) {
    return OSErrFromErrno(errno);
  }
  return noErr;
}

}  // namespace macplatform::resources
