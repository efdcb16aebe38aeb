// ItemCopy.cpp — whole-item copy, move and removal; see ItemCopy.h.
//
// Sections:
//   1. Names: parent folder, leaf, the AppleDouble side file, temporaries.
//   2. Walking a tree by descriptors, and removing one.
//   3. Copying a tree under a temporary name (data, attributes, mode, times).
//   4. Putting a finished item in place (no-replace, or exchange-then-remove).
//   5. The public operations.
//
// Inside, the tree walks of sections 2 and 3 answer 0 or an errno value, so
// that a step can tell apart errnos that share a result code (a parent gone,
// ENOENT, from a loop of links, ELOOP); the Trash shares them
// (ItemCopyInternal.h). The other functions answer an OSErr: a move tells
// another volume by diffVolErr, which only EXDEV gives.
#include "platform/files/ItemCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/ItemCopyInternal.h"

namespace macplatform::files {

namespace {

// ---------------------------------------------------------------------------
// 1. Names.

// A hidden name in `folder` that nobody else uses: the copy is built there
// and renamed into place when whole, so a reader never sees half of it.
std::string TemporaryIn(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return PathJoin(folder, ".twcopy." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
}

// Whether an item is at `path` (not following a final link), and its status
// in `st` when given; a path that cannot be looked at is an error.
[[nodiscard]] OSErr Exists(const std::string& path, bool* exists, struct stat* st = nullptr) {
  struct stat local;
  if (sys::Lstat(path.c_str(), st != nullptr ? st : &local) == 0) {
    *exists = true;
    return noErr;
  }
  if (errno != ENOENT) return OSErrFromErrno(errno);
  *exists = false;
  return noErr;
}

// ---------------------------------------------------------------------------
// 2. Walking a tree by descriptors.
//
// A tree may hold folders that another user can write to, and that user may
// swap a subfolder for a symbolic link at any moment. So every walk opens a
// folder relative to its parent's descriptor and never through a link
// (O_NOFOLLOW | O_DIRECTORY), looks at an entry with fstatat without
// following it, and creates and removes entries relative to the folder's
// descriptor. An entry that changes kind between the look and the open is
// looked at again: a link met anywhere is copied or removed as a link, and
// no walk leaves its tree. Paths are built only to name an item in a message.

constexpr unsigned kMaxDepth = kMaxTreeDepth;  // ItemCopyInternal.h

// How often an entry is looked at again when it keeps changing kind
// between the look and the open; then the walk gives up with EBUSY.
constexpr unsigned kAttempts = 3;

// An entry that was not what it was a moment ago: look at it again.
constexpr int kChanged = -1;

// Opens the folder that holds `path` (by its path: the caller named it),
// and gives the leaf's name.
[[nodiscard]] int OpenParent(const std::string& path, ScopedFd* parent, std::string* leaf) {
  parent->Reset(sys::Open(PathParent(path).c_str(), O_RDONLY | O_DIRECTORY));
  if (!*parent) return errno;
  *leaf = PathLeaf(path);
  return 0;
}

}  // namespace

// Removes the entry `name` of the folder open at `dir`: a folder with
// everything in it, anything else (a symbolic link included) by unlinking
// the entry itself. An entry already gone counts as removed.
[[nodiscard]] int RemoveAt(int dir, const std::string& name, unsigned depth) {
  for (unsigned attempt = 1;; ++attempt) {
    struct stat st;
    if (sys::Fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
      if (sys::Unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
      if (errno != EISDIR) return errno;
      if (attempt == kAttempts) return EBUSY;
      continue;  // a folder took its place since the look
    }
    if (depth >= kMaxDepth) return ENAMETOOLONG;
    ScopedFd folder(sys::Openat(dir, name.c_str(), kFolderFlags));
    if (!folder) {
      if (errno == ENOENT) return 0;
      if (errno != ELOOP && errno != ENOTDIR) return errno;
      if (attempt == kAttempts) return EBUSY;
      continue;  // a link or a file took its place: that is what goes
    }
    std::vector<std::string> names;
    if (ListFolderAt(folder.get(), &names) != 0) return errno;
    for (const std::string& inner : names)
      if (int e = RemoveAt(folder.get(), inner, depth + 1); e != 0) return e;
    folder.Reset();
    return sys::Unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
  }
}

namespace {

[[nodiscard]] int RemoveTree(const std::string& path) {
  ScopedFd parent;
  std::string leaf;
  if (int e = OpenParent(path, &parent, &leaf); e != 0) return e == ENOENT ? 0 : e;
  return RemoveAt(parent.get(), leaf, 0);
}

// ---------------------------------------------------------------------------
// 3. Copying a tree.

// Attributes outside the user namespace (ACLs, security labels) are copied
// where the destination takes them; the user namespace holds the Finder's
// own data, so failing to copy one of those fails the copy.
bool MustKeep(const char* name) { return std::string(name).compare(0, 5, "user.") == 0; }

[[nodiscard]] int CopyAttributesOf(int from, int to) {
  return CopyAttributes(AttributesOfFd(from), to, MustKeep) == 0 ? 0 : errno;
}

[[nodiscard]] int CopyData(int in, int out) {
  bool kernelCopy = true;
  for (bool first = true;; first = false) {
    if (kernelCopy) {
      const ssize_t n =
          sys::RetryInterrupted([&] { return sys::CopyFileRange(in, nullptr, out, nullptr, size_t(1) << 30, 0); });
      if (n > 0) continue;
      if (n == 0) return 0;
      // Nothing was copied yet and the kernel cannot do it between these two
      // files: copy through a buffer instead.
      if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
      return errno;
    }
    char buffer[64 * 1024];
    const ssize_t n = sys::RetryInterrupted([&] { return sys::Read(in, buffer, sizeof buffer); });
    if (n == 0) return 0;
    if (n < 0) return errno;
    if (sys::WriteAll(out, buffer, size_t(n)) != 0) return errno;
  }
}

// Devices, pipes and sockets are not copied: the copy stops there, and
// `problem` names the item and says what it is.
[[nodiscard]] int NotCopied(const std::string& path, mode_t mode, std::string* problem) {
  const char* kind = S_ISFIFO(mode)  ? "a FIFO (named pipe)"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "of an unknown kind";
  if (problem != nullptr)
    *problem = "'" + path + "' is " + kind + ": only files, folders and symbolic links are copied";
  return EOPNOTSUPP;
}

// The copy is made with a mode that only its owner can use (0600, 0700)
// and given the source's mode last, so that a private item is never open to
// others in the copy, not even for a moment.
[[nodiscard]] int CopyFile(int in, const struct stat& st, int toDir, const std::string& toName) {
  ScopedFd out(sys::Openat(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!out) return errno;
  if (int e = CopyData(in, out.get()); e != 0) return e;
  if (int e = CopyAttributesOf(in, out.get()); e != 0) return e;
  if (sys::Fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
  // Whole on disk before it is put in place.
  if (sys::Fsync(out.get()) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (sys::Futimens(out.get(), times) != 0) return errno;
  if (sys::Close(out.Release()) != 0) return errno;
  return 0;
}

[[nodiscard]] int CopyLink(int fromDir, const std::string& name, const struct stat& st, int toDir,
                           const std::string& toName) {
  std::vector<char> target(PATH_MAX + 1, '\0');
  const ssize_t n = sys::Readlinkat(fromDir, name.c_str(), target.data(), PATH_MAX);
  if (n < 0) return errno == EINVAL ? kChanged : errno;  // EINVAL: no longer a link
  target[size_t(n)] = '\0';
  if (sys::Symlinkat(target.data(), toDir, toName.c_str()) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return sys::Utimensat(toDir, toName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

[[nodiscard]] int CopyAt(int fromDir, const std::string& name, int toDir, const std::string& toName,
                         const std::string& path, unsigned depth, std::string* problem);

[[nodiscard]] int CopyFolder(int from, const struct stat& st, int toDir, const std::string& toName,
                             const std::string& path, unsigned depth, std::string* problem) {
  if (depth >= kMaxDepth) return ENAMETOOLONG;
  if (sys::Mkdirat(toDir, toName.c_str(), 0700) != 0) return errno;
  ScopedFd to(sys::Openat(toDir, toName.c_str(), kFolderFlags));
  if (!to) return errno;
  std::vector<std::string> names;
  if (ListFolderAt(from, &names) != 0) return errno;
  for (const std::string& name : names)
    if (int e = CopyAt(from, name, to.get(), name, PathJoin(path, name), depth + 1, problem); e != 0) return e;
  if (int e = CopyAttributesOf(from, to.get()); e != 0) return e;
  if (sys::Fchmod(to.get(), st.st_mode & 07777) != 0) return errno;
  // Last, since adding the contents changed the folder's times.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return sys::Futimens(to.get(), times) == 0 ? 0 : errno;
}

// Copies the entry `name` of the folder open at `fromDir` to the new entry
// `toName` of the folder open at `toDir`. `path` names the entry in
// `problem`. Nothing is created at `toName` before the source is open, so
// an entry that changed kind meanwhile is simply looked at again.
[[nodiscard]] int CopyAt(int fromDir, const std::string& name, int toDir, const std::string& toName,
                         const std::string& path, unsigned depth, std::string* problem) {
  for (unsigned attempt = 1; attempt <= kAttempts; ++attempt) {
    struct stat st;
    if (sys::Fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    int e = kChanged;
    if (S_ISLNK(st.st_mode)) {
      e = CopyLink(fromDir, name, st, toDir, toName);
    } else if (S_ISREG(st.st_mode)) {
      // Non-blocking, so that a FIFO put in the file's place does not hang
      // the open; its kind is then told by fstat.
      ScopedFd in(sys::Openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
      if (!in && errno != ELOOP) return errno;
      if (in) {
        if (sys::Fstat(in.get(), &st) != 0) return errno;
        if (S_ISREG(st.st_mode)) e = CopyFile(in.get(), st, toDir, toName);
        else if (!S_ISDIR(st.st_mode)) return NotCopied(path, st.st_mode, problem);
      }
    } else if (S_ISDIR(st.st_mode)) {
      ScopedFd in(sys::Openat(fromDir, name.c_str(), kFolderFlags));
      if (!in && errno != ELOOP && errno != ENOTDIR) return errno;
      if (in) {
        if (sys::Fstat(in.get(), &st) != 0) return errno;
        e = CopyFolder(in.get(), st, toDir, toName, path, depth, problem);
      }
    } else {
      return NotCopied(path, st.st_mode, problem);
    }
    if (e != kChanged) return e;
  }
  return EBUSY;
}

// Copies the item at the path `from` to the new entry `toName` of the
// folder open at `toDir`.
[[nodiscard]] int CopyTree(const std::string& from, int toDir, const std::string& toName, std::string* problem) {
  ScopedFd parent;
  std::string leaf;
  if (int e = OpenParent(from, &parent, &leaf); e != 0) return e;
  return CopyAt(parent.get(), leaf, toDir, toName, from, 0, problem);
}

// Copies `from` to a new temporary in `folder`; on failure the temporary is
// gone again. `temporary` receives its path.
[[nodiscard]] int CopyToTemporary(const std::string& from, const std::string& folder, std::string* temporary,
                                  std::string* problem) {
  *temporary = TemporaryIn(folder);
  ScopedFd into(sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY));
  const int e = into ? CopyTree(from, into.get(), PathLeaf(*temporary), problem) : errno;
  if (e != 0) {
    // Best effort: what cannot be removed stays under the hidden name, never
    // under the name asked for.
    (void)RemoveTree(*temporary);
    temporary->clear();
  }
  return e;
}

// Whether `inner` is `outer` or lies inside it (both canonical).
bool IsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  const std::string prefix = outer == "/" ? "/" : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// 4. Putting an item in place.

// Renames `from` to `to`. Without replacing, an existing `to` is dupFNErr
// and stays. With replacing, an existing `to` is exchanged with `from` first
// and removed afterwards, so it goes only once the new item is in place.
[[nodiscard]] OSErr Place(const std::string& from, const std::string& to, bool replacing) {
  if (sys::Renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return noErr;
  if (errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: look, then rename. A name
    // taken between the two is replaced; such file systems leave no better.
    bool exists = false;
    if (OSErr err = Exists(to, &exists); err != noErr) return err;
    if (!exists) return sys::Rename(from.c_str(), to.c_str()) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
    errno = EEXIST;
  }
  if (errno != EEXIST || !replacing) return OSErrFromErrno(errno);

  if (sys::Renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) return OSErrFromErrno(errno);
    // No exchange here: rename replaces a file atomically, and that is all
    // that can be done safely.
    struct stat a, b;
    if (sys::Lstat(from.c_str(), &a) != 0 || sys::Lstat(to.c_str(), &b) != 0) return OSErrFromErrno(errno);
    if (S_ISDIR(a.st_mode) || S_ISDIR(b.st_mode)) return paramErr;
    return sys::Rename(from.c_str(), to.c_str()) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
  }
  // The old item is now at `from`. The replacement is done whatever becomes
  // of the removal; what cannot be removed stays under its hidden name.
  (void)RemoveTree(from);
  return noErr;
}

// The side file of the item copied or moved from `sourcePath`, to go with
// the new item `target`. Without one, a side file left at the target's name
// belongs to an item that was replaced, and is removed.
[[nodiscard]] OSErr CarrySideFile(const std::string& sourcePath, const std::string& target, bool move,
                                  std::string* problem) {
  const std::string from = AppleDoublePath(sourcePath);
  const std::string to = AppleDoublePath(target);
  struct stat st;
  bool exists = false;
  // A name too long for "._NAME" has none.
  if (AppleDoubleFits(sourcePath))
    if (OSErr err = Exists(from, &exists, &st); err != noErr) return err;
  if (!exists || !S_ISREG(st.st_mode)) {
    if (AppleDoubleFits(target) && sys::Unlink(to.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
    return noErr;
  }
  if (!AppleDoubleFits(target)) return bdNamErr;  // CopyItem refuses this before it copies
  if (move && sys::Rename(from.c_str(), to.c_str()) == 0) return noErr;
  if (move && errno != EXDEV) return OSErrFromErrno(errno);
  std::string temporary;
  if (int e = CopyToTemporary(from, PathParent(target), &temporary, problem); e != 0) return OSErrFromErrno(e);
  if (sys::Rename(temporary.c_str(), to.c_str()) != 0) {
    const OSErr err = OSErrFromErrno(errno);
    (void)RemoveTree(temporary);  // the copy is not in place; nothing else to undo
    return err;
  }
  if (move && sys::Unlink(from.c_str()) != 0) return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. The public operations.

OSErr CopyNameInFolder(const std::string& folder, const std::string& name, bool isFolder, std::string* copyName) {
  if (name.empty() || copyName == nullptr) return paramErr;
  std::string stem = name, extension;
  const size_t dot = name.find_last_of('.');
  if (!isFolder && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (unsigned n = 1; n < 100000; ++n) {
    const std::string tail = " copy" + (n == 1 ? "" : " " + std::to_string(n)) + extension;
    // Within the file system's limit on a name: the stem gives way, cut on
    // a UTF-8 character boundary (an extension that leaves no room goes).
    std::string end = tail;
    if (end.size() >= NAME_MAX) end.resize(end.size() - extension.size());
    std::string candidate = NameStart(stem, NAME_MAX - end.size()) + end;
    bool exists = false;
    if (OSErr err = Exists(PathJoin(folder, candidate), &exists); err != noErr) return err;
    if (!exists) {
      *copyName = candidate;
      return noErr;
    }
  }
  return dupFNErr;
}

OSErr CopyItem(const std::string& source, const std::string& folder, const std::string& name, bool replacing,
               std::string* newPath, std::string* problem) {
  if (problem != nullptr) problem->clear();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return bdNamErr;
  std::string canonicalSource, canonicalFolder;
  if (ResolvedPath(folder, &canonicalFolder) != 0) return OSErrFromErrno(errno);
  if (ResolvedPath(PathParent(source), &canonicalSource) != 0) return OSErrFromErrno(errno);
  canonicalSource = PathJoin(canonicalSource, PathLeaf(source));
  // A folder copied into itself would never end.
  if (IsWithin(canonicalFolder, canonicalSource)) return OSErrFromErrno(EINVAL);
  const std::string target = PathJoin(canonicalFolder, name);
  bool exists = false;
  if (OSErr err = Exists(target, &exists); err != noErr) return err;
  if (exists && !replacing) return dupFNErr;
  // Metadata in "._NAME" cannot follow to a name too long for one.
  if (!AppleDoubleFits(target) && AppleDoubleFits(canonicalSource)) {
    bool side = false;
    if (OSErr err = Exists(AppleDoublePath(canonicalSource), &side); err != noErr) return err;
    if (side) return bdNamErr;
  }

  std::string temporary;
  if (int e = CopyToTemporary(canonicalSource, canonicalFolder, &temporary, problem); e != 0)
    return OSErrFromErrno(e);
  if (OSErr err = Place(temporary, target, replacing); err != noErr) {
    (void)RemoveTree(temporary);  // the copy never reached its name
    return err;
  }
  if (OSErr err = CarrySideFile(canonicalSource, target, false, problem); err != noErr) return err;
  if (newPath != nullptr) *newPath = target;
  return noErr;
}

OSErr MoveItem(const std::string& source, const std::string& folder, bool replacing, std::string* newPath,
               std::string* problem) {
  if (problem != nullptr) problem->clear();
  std::string canonicalSource, canonicalFolder;
  if (ResolvedPath(folder, &canonicalFolder) != 0) return OSErrFromErrno(errno);
  if (ResolvedPath(PathParent(source), &canonicalSource) != 0) return OSErrFromErrno(errno);
  const std::string name = PathLeaf(source);
  if (name.empty() || name == "." || name == "..") return bdNamErr;
  const std::string sourceFolder = canonicalSource;
  canonicalSource = PathJoin(canonicalSource, name);
  const std::string target = PathJoin(canonicalFolder, name);
  if (sourceFolder == canonicalFolder) {
    if (newPath != nullptr) *newPath = canonicalSource;
    return noErr;
  }
  if (IsWithin(canonicalFolder, canonicalSource)) return OSErrFromErrno(EINVAL);
  bool exists = false;
  if (OSErr err = Exists(target, &exists); err != noErr) return err;
  if (exists && !replacing) return dupFNErr;

  OSErr err = Place(canonicalSource, target, replacing);
  if (err == diffVolErr) {  // EXDEV, and only it
    // Another file system: a whole copy in place first, the source removed
    // only after.
    std::string temporary;
    if (int e = CopyToTemporary(canonicalSource, canonicalFolder, &temporary, problem); e != 0)
      return OSErrFromErrno(e);
    err = Place(temporary, target, replacing);
    if (err != noErr) {
      (void)RemoveTree(temporary);  // the copy never reached its name; the source is untouched
      return err;
    }
    if (err = CarrySideFile(canonicalSource, target, true, problem); err != noErr) return err;
    if (int e = RemoveTree(canonicalSource); e != 0) return OSErrFromErrno(e);
  } else if (err != noErr) {
    return err;
  } else if (err = CarrySideFile(canonicalSource, target, true, problem); err != noErr) {
    return err;
  }
  if (newPath != nullptr) *newPath = target;
  return noErr;
}

OSErr RemoveItem(const std::string& path) { return OSErrFromErrno(RemoveTree(path)); }

}  // namespace macplatform::files
