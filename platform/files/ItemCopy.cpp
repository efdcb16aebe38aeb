// ItemCopy.cpp — whole-item copy, move and removal; see ItemCopy.h.
//
// Sections:
//   1. Names: parent folder, leaf, the AppleDouble side file, temporaries.
//   2. Copying a tree under a temporary name (data, attributes, mode, times).
//   3. Putting a finished item in place (no-replace, or exchange-then-remove).
//   4. The public operations.
//
// Inside, functions answer 0 or an errno value, so that one step can tell
// EXDEV or EEXIST from the rest; the public functions turn it into a result
// code through the one table.
#include "platform/files/ItemCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"

namespace macplatform::files {

namespace {

// ---------------------------------------------------------------------------
// 1. Names.

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The AppleDouble file that carries an item's resource fork and Finder
// information on file systems without extended attributes.
std::string SideFile(const std::string& folder, const std::string& name) { return Join(folder, "._" + name); }

// A hidden name in `folder` that nobody else uses: the copy is built there
// and renamed into place when whole, so a reader never sees half of it.
std::string TemporaryIn(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return Join(folder, ".twcopy." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
}

int Exists(const std::string& path, bool* exists, struct stat* st = nullptr) {
  struct stat local;
  if (sys::Lstat(path.c_str(), st != nullptr ? st : &local) == 0) {
    *exists = true;
    return 0;
  }
  if (errno != ENOENT) return errno;
  *exists = false;
  return 0;
}

// ---------------------------------------------------------------------------
// 2. Copying a tree.

int RemoveTree(const std::string& path) {
  struct stat st;
  if (sys::Lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return sys::Unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  std::vector<std::string> names;
  if (ListFolder(path, &names) != 0) return errno;
  for (const std::string& name : names)
    if (int e = RemoveTree(Join(path, name)); e != 0) return e;
  return sys::Rmdir(path.c_str()) == 0 ? 0 : errno;
}

// Attributes outside the user namespace (ACLs, security labels) are copied
// where the destination takes them; the user namespace holds the Finder's
// own data, so failing to copy one of those fails the copy.
bool MustKeep(const char* name) { return std::string(name).compare(0, 5, "user.") == 0; }

int CopyAttributes(const std::string& from, const std::string& to) {
  ssize_t size = sys::Llistxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  std::vector<char> names(size_t(size) + 1, '\0');
  size = sys::Llistxattr(from.c_str(), names.data(), size_t(size));
  if (size < 0) return errno;  // ERANGE: the list grew meanwhile; try the copy again
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += ssize_t(std::string(name).size()) + 1;
    ssize_t n = sys::Lgetxattr(from.c_str(), name, nullptr, 0);
    if (n < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return errno;
    }
    value.assign(size_t(n) + 1, '\0');
    n = sys::Lgetxattr(from.c_str(), name, value.data(), size_t(n));
    if (n < 0) return errno;
    if (sys::Lsetxattr(to.c_str(), name, value.data(), size_t(n), 0) != 0 && MustKeep(name)) return errno;
  }
  return 0;
}

int CopyData(int in, int out) {
  bool kernelCopy = true;
  for (bool first = true;; first = false) {
    if (kernelCopy) {
      const ssize_t n = sys::CopyFileRange(in, nullptr, out, nullptr, size_t(1) << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // Nothing was copied yet and the kernel cannot do it between these two
      // files: copy through a buffer instead.
      if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernelCopy = false;
        continue;
      }
      return errno;
    }
    char buffer[64 * 1024];
    const ssize_t n = sys::Read(in, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (sys::WriteAll(out, buffer, size_t(n)) != 0) return errno;
  }
}

int CopyFile(const std::string& from, const std::string& to) {
  ScopedFd in(sys::Open(from.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!in) return errno;
  struct stat st;
  if (sys::Fstat(in.get(), &st) != 0) return errno;
  ScopedFd out(sys::Open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!out) return errno;
  if (int e = CopyData(in.get(), out.get()); e != 0) return e;
  if (int e = CopyAttributes(from, to); e != 0) return e;
  if (sys::Fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
  // Whole on disk before it is put in place.
  if (sys::Fsync(out.get()) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (sys::Futimens(out.get(), times) != 0) return errno;
  if (sys::Close(out.Release()) != 0) return errno;
  return 0;
}

int CopyTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (sys::Lstat(from.c_str(), &st) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISREG(st.st_mode)) return CopyFile(from, to);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = sys::Readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return errno;
    target[size_t(n)] = '\0';
    if (sys::Symlink(target.data(), to.c_str()) != 0) return errno;
    return sys::Lutimens(to.c_str(), times) == 0 ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) return EOPNOTSUPP;  // devices, pipes and sockets are not copied

  if (sys::Mkdir(to.c_str(), 0700) != 0) return errno;
  std::vector<std::string> names;
  if (ListFolder(from, &names) != 0) return errno;
  for (const std::string& name : names)
    if (int e = CopyTree(Join(from, name), Join(to, name)); e != 0) return e;
  if (int e = CopyAttributes(from, to); e != 0) return e;
  if (sys::Chmod(to.c_str(), st.st_mode & 07777) != 0) return errno;
  // Last, since adding the contents changed the folder's times.
  return sys::Utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Copies `from` to a new temporary in `folder`; on failure the temporary is
// gone again. `temporary` receives its path.
int CopyToTemporary(const std::string& from, const std::string& folder, std::string* temporary) {
  *temporary = TemporaryIn(folder);
  const int e = CopyTree(from, *temporary);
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

int Canonical(const std::string& path, std::string* canonical) {
  char* resolved = sys::Realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  *canonical = resolved;
  ::free(resolved);
  return 0;
}

// ---------------------------------------------------------------------------
// 3. Putting an item in place.

// Renames `from` to `to`. Without replacing, an existing `to` is EEXIST and
// stays. With replacing, an existing `to` is exchanged with `from` first and
// removed afterwards, so it goes only once the new item is in place.
int Place(const std::string& from, const std::string& to, bool replacing) {
  if (sys::Renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: look, then rename. A name
    // taken between the two is replaced; such file systems leave no better.
    bool exists = false;
    if (int e = Exists(to, &exists); e != 0) return e;
    if (!exists) return sys::Rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    errno = EEXIST;
  }
  if (errno != EEXIST || !replacing) return errno;

  if (sys::Renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) return errno;
    // No exchange here: rename replaces a file atomically, and that is all
    // that can be done safely.
    struct stat a, b;
    if (sys::Lstat(from.c_str(), &a) != 0 || sys::Lstat(to.c_str(), &b) != 0) return errno;
    if (S_ISDIR(a.st_mode) || S_ISDIR(b.st_mode)) return EINVAL;
    return sys::Rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  // The old item is now at `from`. The replacement is done whatever becomes
  // of the removal; what cannot be removed stays under its hidden name.
  (void)RemoveTree(from);
  return 0;
}

// The side file of the item copied or moved from `sourcePath`, to go with
// the new item `target`. Without one, a side file left at the target's name
// belongs to an item that was replaced, and is removed.
int CarrySideFile(const std::string& sourcePath, const std::string& target, bool move) {
  const std::string from = SideFile(Parent(sourcePath), Leaf(sourcePath));
  const std::string to = SideFile(Parent(target), Leaf(target));
  struct stat st;
  bool exists = false;
  if (int e = Exists(from, &exists, &st); e != 0) return e;
  if (!exists || !S_ISREG(st.st_mode)) {
    if (sys::Unlink(to.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  if (move && sys::Rename(from.c_str(), to.c_str()) == 0) return 0;
  if (move && errno != EXDEV) return errno;
  std::string temporary;
  if (int e = CopyToTemporary(from, Parent(target), &temporary); e != 0) return e;
  if (sys::Rename(temporary.c_str(), to.c_str()) != 0) {
    const int e = errno;
    (void)RemoveTree(temporary);  // the copy is not in place; nothing else to undo
    return e;
  }
  if (move && sys::Unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. The public operations.

OSErr CopyNameInFolder(const std::string& folder, const std::string& name, bool isFolder, std::string* copyName) {
  if (name.empty() || copyName == nullptr) return paramErr;
  std::string stem = name, extension;
  const size_t dot = name.find_last_of('.');
  if (!isFolder && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (unsigned n = 1; n < 100000; ++n) {
    std::string candidate = stem + " copy" + (n == 1 ? "" : " " + std::to_string(n)) + extension;
    bool exists = false;
    if (int e = Exists(Join(folder, candidate), &exists); e != 0) return OSErrFromErrno(e);
    if (!exists) {
      *copyName = candidate;
      return noErr;
    }
  }
  return dupFNErr;
}

OSErr CopyItem(const std::string& source, const std::string& folder, const std::string& name, bool replacing,
               std::string* newPath) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return bdNamErr;
  std::string canonicalSource, canonicalFolder;
  if (int e = Canonical(folder, &canonicalFolder); e != 0) return OSErrFromErrno(e);
  if (int e = Canonical(Parent(source), &canonicalSource); e != 0) return OSErrFromErrno(e);
  canonicalSource = Join(canonicalSource, Leaf(source));
  // A folder copied into itself would never end.
  if (IsWithin(canonicalFolder, canonicalSource)) return OSErrFromErrno(EINVAL);
  const std::string target = Join(canonicalFolder, name);
  bool exists = false;
  if (int e = Exists(target, &exists); e != 0) return OSErrFromErrno(e);
  if (exists && !replacing) return dupFNErr;

  std::string temporary;
  if (int e = CopyToTemporary(canonicalSource, canonicalFolder, &temporary); e != 0) return OSErrFromErrno(e);
  if (int e = Place(temporary, target, replacing); e != 0) {
    (void)RemoveTree(temporary);  // the copy never reached its name
    return OSErrFromErrno(e);
  }
  if (int e = CarrySideFile(canonicalSource, target, false); e != 0) return OSErrFromErrno(e);
  if (newPath != nullptr) *newPath = target;
  return noErr;
}

OSErr MoveItem(const std::string& source, const std::string& folder, bool replacing, std::string* newPath) {
  std::string canonicalSource, canonicalFolder;
  if (int e = Canonical(folder, &canonicalFolder); e != 0) return OSErrFromErrno(e);
  if (int e = Canonical(Parent(source), &canonicalSource); e != 0) return OSErrFromErrno(e);
  const std::string name = Leaf(source);
  if (name.empty() || name == "." || name == "..") return bdNamErr;
  const std::string sourceFolder = canonicalSource;
  canonicalSource = Join(canonicalSource, name);
  const std::string target = Join(canonicalFolder, name);
  if (sourceFolder == canonicalFolder) {
    if (newPath != nullptr) *newPath = canonicalSource;
    return noErr;
  }
  if (IsWithin(canonicalFolder, canonicalSource)) return OSErrFromErrno(EINVAL);
  bool exists = false;
  if (int e = Exists(target, &exists); e != 0) return OSErrFromErrno(e);
  if (exists && !replacing) return dupFNErr;

  int e = Place(canonicalSource, target, replacing);
  if (e == EXDEV) {
    // Another file system: a whole copy in place first, the source removed
    // only after.
    std::string temporary;
    e = CopyToTemporary(canonicalSource, canonicalFolder, &temporary);
    if (e != 0) return OSErrFromErrno(e);
    e = Place(temporary, target, replacing);
    if (e != 0) {
      (void)RemoveTree(temporary);  // the copy never reached its name; the source is untouched
      return OSErrFromErrno(e);
    }
    if (int side = CarrySideFile(canonicalSource, target, true); side != 0) return OSErrFromErrno(side);
    e = RemoveTree(canonicalSource);
    if (e != 0) return OSErrFromErrno(e);
  } else if (e != 0) {
    return OSErrFromErrno(e);
  } else if (int side = CarrySideFile(canonicalSource, target, true); side != 0) {
    return OSErrFromErrno(side);
  }
  if (newPath != nullptr) *newPath = target;
  return noErr;
}

OSErr RemoveItem(const std::string& path) { return OSErrFromErrno(RemoveTree(path)); }

OSErr MakeAliasFile(const std::string& target, const std::string& folder, const std::string& name,
                    std::string* newPath) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return bdNamErr;
  if (target.empty() || target[0] != '/') return paramErr;
  std::string canonicalFolder;
  if (int e = Canonical(folder, &canonicalFolder); e != 0) return OSErrFromErrno(e);
  const std::string path = Join(canonicalFolder, name);
  if (sys::Symlink(target.c_str(), path.c_str()) != 0) return OSErrFromErrno(errno);  // EEXIST: dupFNErr
  if (newPath != nullptr) *newPath = path;
  return noErr;
}

OSErr TrashFolder(std::string* trash) {
  if (trash == nullptr) return paramErr;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    *trash = std::string(data) + "/Trash";
    return noErr;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return fnfErr;
  *trash = std::string(home) + "/.local/share/Trash";
  return noErr;
}

OSErr EmptyTrash() {
  std::string trash;
  if (OSErr err = TrashFolder(&trash); err != noErr) return err;
  const std::string items = trash + "/files", infos = trash + "/info";
  std::vector<std::string> names;
  if (ListFolder(items, &names) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  for (const std::string& name : names) {
    if (int e = RemoveTree(Join(items, name)); e != 0) return OSErrFromErrno(e);
    const std::string info = Join(infos, name + ".trashinfo");
    if (sys::Unlink(info.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  }
  names.clear();
  if (ListFolder(infos, &names) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  for (const std::string& name : names) {
    const std::string info = Join(infos, name);
    if (sys::Unlink(info.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  }
  const std::string sizes = trash + "/directorysizes";
  if (sys::Unlink(sizes.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace macplatform::files
