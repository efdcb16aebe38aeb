// Trash.cpp — the user's Trash and the volumes' Trashes: where they are,
// moving an item into one, and emptying the user's; see Trash.h.
//
// Sections:
//   1. Where a Trash is: the user's, a volume's; opening its folders safely.
//   2. Moving an item in: its information file first, then the item.
//   3. Emptying: folders made writable on the way, failures named, not fatal.
//
// Inside, functions answer an OSErr, errno turned into a code where a call of
// the seam failed; the Trash's name loop tells a taken name by dupFNErr,
// which only EEXIST gives. The removal walk of section 3 answers an errno,
// as the tree walk of ItemCopy.cpp it shares (ItemCopyInternal.h) does: a
// name left in the Trash is reported with the words of its errno.
#include "platform/files/Trash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/ItemCopyInternal.h"

namespace macplatform::files {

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

namespace {

constexpr char kInfoSuffix[] = ".trashinfo";
constexpr char kSidePrefix[] = "._";

// How many numbered names are tried for one item before giving up.
constexpr unsigned kMaxNumber = 100000;

// ---------------------------------------------------------------------------
// 1. Where a Trash is.

// Opens a folder of the Trash: the Trash itself (`dir` AT_FDCWD and its
// path) or its files/ or info/. A symbolic link, something that is not a
// folder, or a folder that belongs to another user is refused, as desktops
// refuse such a Trash: emptying it would remove whatever the link or that
// user points it at. `fd` stays closed for a folder that
// does not exist (noErr).
[[nodiscard]] OSErr OpenTrashFolder(int dir, const std::string& name, const std::string& path, ScopedFd* fd,
                                    std::string* problem) {
  fd->Reset(sys::Openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!*fd) {
    const int e = errno;
    if (e == ENOENT) return noErr;
    if (e != ELOOP && e != ENOTDIR) return OSErrFromErrno(e);
    // O_DIRECTORY answers ENOTDIR for a link too: look at what it is.
    struct stat st;
    const bool link =
        e == ELOOP || (sys::Fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
    if (problem != nullptr)
      *problem = "the Trash folder '" + path + "' is " + (link ? "a symbolic link" : "not a folder");
    return afpAccessDenied;
  }
  struct stat st;
  if (sys::Fstat(fd->get(), &st) != 0) return OSErrFromErrno(errno);
  if (st.st_uid != ::geteuid()) {
    if (problem != nullptr)
      *problem = "the Trash folder '" + path + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    fd->Reset();
    return afpAccessDenied;
  }
  return noErr;
}

// Makes the Trash folder `name` in `dir` (0700) when it is missing, then
// opens it as OpenTrashFolder does; a folder that cannot be made is an error.
[[nodiscard]] OSErr MakeTrashFolder(int dir, const std::string& name, const std::string& path, ScopedFd* fd,
                                    std::string* problem) {
  if (sys::Mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return OSErrFromErrno(errno);
  if (OSErr err = OpenTrashFolder(dir, name, path, fd, problem); err != noErr) return err;
  return *fd ? noErr : fnfErr;
}

// Makes each missing folder on the way to `path` (0700), as the user's data
// folder is made when a desktop first needs it.
[[nodiscard]] OSErr MakeFolders(const std::string& path) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? noErr : dirNFErr;
  if (errno != ENOENT) return OSErrFromErrno(errno);
  const std::string parent = PathParent(path);
  if (parent != path && parent != "/" && parent != ".")
    if (OSErr err = MakeFolders(parent); err != noErr) return err;
  return sys::Mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? OSErr(noErr) : OSErrFromErrno(errno);
}

// The device of `path`, or of the nearest folder above it that exists.
[[nodiscard]] OSErr DeviceOfNearest(std::string path, dev_t* device) {
  for (;;) {
    struct stat st;
    if (sys::Stat(path.c_str(), &st) == 0) {
      *device = st.st_dev;
      return noErr;
    }
    if (errno != ENOENT || path == "/" || path.empty()) return OSErrFromErrno(errno);
    path = PathParent(path);
  }
}

// The top of the file system that holds `path` (canonical) on `device`:
// the highest folder above it still on that device.
[[nodiscard]] OSErr TopOf(const std::string& path, dev_t device, std::string* top) {
  std::string at = PathParent(path);
  while (at != "/") {
    const std::string parent = PathParent(at);
    struct stat st;
    if (sys::Lstat(parent.c_str(), &st) != 0) return OSErrFromErrno(errno);
    if (st.st_dev != device) break;
    at = parent;
  }
  *top = at;
  return noErr;
}

// Whether `inner` is `outer` or lies inside it (both canonical).
bool IsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  const std::string prefix = outer == "/" ? "/" : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

// A Trash chosen for an item, open: its folder and its files/ and info/.
struct OpenTrash {
  std::string path;  // the Trash folder
  std::string top;   // the volume's top for a volume's Trash; empty for the user's
  ScopedFd folder, files, infos;
};

// The volume's Trash under `top`: $top/.Trash/$UID when $top/.Trash is a
// folder with the sticky bit and not a link (an administrator made it for
// every user), else $top/.Trash-$UID. Made when missing.
[[nodiscard]] OSErr VolumeTrash(const std::string& top, OpenTrash* trash, std::string* problem) {
  ScopedFd topFd(sys::Open(top.c_str(), O_RDONLY | O_DIRECTORY));
  if (!topFd) return OSErrFromErrno(errno);
  const std::string uid = std::to_string(::geteuid());
  ScopedFd shared(sys::Openat(topFd.get(), ".Trash", kFolderFlags));
  struct stat st;
  if (shared && sys::Fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX) != 0) {
    const std::string path = PathJoin(top, ".Trash/" + uid);
    // A $UID folder that is a link or another user's is not used: the
    // fallback below is the user's own.
    if (MakeTrashFolder(shared.get(), uid, path, &trash->folder, nullptr) == noErr) {
      trash->path = path;
      return noErr;
    }
  }
  trash->path = PathJoin(top, ".Trash-" + uid);
  return MakeTrashFolder(topFd.get(), ".Trash-" + uid, trash->path, &trash->folder, problem);
}

// The Trash for an item on `device`: the user's when it is on that device,
// else the volume's under the top of `item`'s file system.
[[nodiscard]] OSErr TrashFor(const std::string& item, dev_t device, OpenTrash* trash, std::string* problem) {
  std::string home;
  if (TrashFolder(&home) != noErr) return fnfErr;
  dev_t homeDevice = 0;
  if (OSErr err = DeviceOfNearest(home, &homeDevice); err != noErr) return err;
  if (homeDevice == device) {
    trash->path = home;
    if (OSErr err = MakeFolders(PathParent(home)); err != noErr) return err;
    if (OSErr err = MakeTrashFolder(AT_FDCWD, home, home, &trash->folder, problem); err != noErr) return err;
  } else {
    if (OSErr err = TopOf(item, device, &trash->top); err != noErr) return err;
    if (OSErr err = VolumeTrash(trash->top, trash, problem); err != noErr) return err;
  }
  if (OSErr err = MakeTrashFolder(trash->folder.get(), "files", trash->path + "/files", &trash->files, problem);
      err != noErr)
    return err;
  return MakeTrashFolder(trash->folder.get(), "info", trash->path + "/info", &trash->infos, problem);
}

// ---------------------------------------------------------------------------
// 2. Moving an item in.

// A path as a trash information file writes it: percent-encoded, every
// byte but the unreserved characters of a URI and "/" (as GLib writes it).
std::string EscapePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The longest name an item may have in files/: its information file adds
// ".trashinfo", and the side file "._" before that.
constexpr size_t kTrashedNameMax = NAME_MAX - (sizeof kSidePrefix - 1) - (sizeof kInfoSuffix - 1);

// The `number`th name tried for `name` in the Trash, as GLib numbers them:
// the name itself, then the number before the first dot ("dup.2.txt",
// "a.2.tar.gz", ".2.hidden"), or after a name without one ("noext.2"). A
// name too long to leave room for its information file loses the end of its
// stem (on a character boundary); "Path=" keeps the whole name to put back.
std::string NumberedName(const std::string& name, unsigned number) {
  const std::string tag = number == 1 ? "" : "." + std::to_string(number);
  const size_t dot = name.find('.');
  std::string stem = name.substr(0, dot), rest = dot == std::string::npos ? "" : name.substr(dot);
  if (stem.size() + tag.size() + rest.size() <= kTrashedNameMax) return stem + tag + rest;
  if (tag.size() + rest.size() + 1 > kTrashedNameMax) {  // an ending too long to keep
    stem = name;
    rest.clear();
  }
  return NameStart(stem, kTrashedNameMax - tag.size() - rest.size()) + tag + rest;
}

// The information file `name` in info/, made with O_EXCL: whoever makes it
// owns the name in files/. dupFNErr (EEXIST) when it is taken. Removed
// again when it cannot be written whole.
[[nodiscard]] OSErr ReserveInfo(int infos, const std::string& name, const std::string& text) {
  ScopedFd fd(sys::Openat(infos, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return OSErrFromErrno(errno);
  OSErr err = sys::WriteAll(fd.get(), text.data(), text.size()) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
  if (err == noErr && sys::Close(fd.Release()) != 0) err = OSErrFromErrno(errno);
  if (err != noErr) (void)sys::Unlinkat(infos, name.c_str(), 0);  // best effort: the name is not used
  return err;
}

// Renames without replacing; a file system without RENAME_NOREPLACE is
// looked at first (the Trash's names are reserved through info/ anyway).
// dupFNErr (EEXIST, and only it) when `to` is taken.
[[nodiscard]] OSErr RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (sys::Renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return noErr;
  if (errno != EINVAL) return OSErrFromErrno(errno);
  struct stat st;
  if (sys::Fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dupFNErr;
  if (errno != ENOENT) return OSErrFromErrno(errno);
  return sys::Renameat2(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
}

std::string InfoText(const std::string& original, const std::string& date) {
  return "[Trash Info]\nPath=" + EscapePath(original) + "\nDeletionDate=" + date + "\n";
}

// Local time, as the information file keeps it: 2026-12-13T05:47:03.
std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  char text[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Moves the entry `leaf` of `from` (whose path is `path`), and its side file
// when `side`, into `trash` under the first free numbered name.
[[nodiscard]] OSErr MoveIn(int from, const std::string& leaf, const std::string& path, bool side, OpenTrash& trash,
                           std::string* trashedName) {
  // A volume's Trash keeps paths relative to the volume's top.
  std::string original = path;
  if (!trash.top.empty()) original = path.substr(trash.top == "/" ? 1 : trash.top.size() + 1);
  const std::string date = DeletionDate();
  const std::string text = InfoText(original, date);
  const std::string sideText = InfoText(PathJoin(PathParent(original), kSidePrefix + leaf), date);
  const int infos = trash.infos.get(), files = trash.files.get();
  for (unsigned number = 1; number <= kMaxNumber; ++number) {
    const std::string name = NumberedName(leaf, number), sideName = kSidePrefix + name;
    const std::string info = name + kInfoSuffix, sideInfo = sideName + kInfoSuffix;
    OSErr err = ReserveInfo(infos, info, text);
    if (err == dupFNErr) continue;
    if (err != noErr) return err;
    if (side) {
      err = ReserveInfo(infos, sideInfo, sideText);
      // The side file goes first, so that an item in the Trash always has it.
      if (err == noErr) err = RenameNoReplace(from, kSidePrefix + leaf, files, sideName);
      if (err != noErr) {
        if (err != dupFNErr) (void)sys::Unlinkat(infos, sideInfo.c_str(), 0);  // ours: the name is not used
        (void)sys::Unlinkat(infos, info.c_str(), 0);
        if (err == dupFNErr) continue;
        return err;
      }
    }
    err = RenameNoReplace(from, leaf, files, name);
    if (err == noErr) {
      *trashedName = name;
      return noErr;
    }
    // The item stays where it was: so do its side file and its name.
    if (side) {
      (void)RenameNoReplace(files, sideName, from, kSidePrefix + leaf);  // best effort: put it back
      (void)sys::Unlinkat(infos, sideInfo.c_str(), 0);
    }
    (void)sys::Unlinkat(infos, info.c_str(), 0);
    if (err != dupFNErr) return err;  // EEXIST: files/ holds that name without information
  }
  return dupFNErr;
}

[[nodiscard]] OSErr Trash(const std::string& path, std::string* trashedPath, std::string* problem) {
  const std::string leaf = PathLeaf(path);
  std::string parent;
  if (ResolvedPath(PathParent(path), &parent) != 0) return OSErrFromErrno(errno);
  const std::string item = PathJoin(parent, leaf);
  ScopedFd from(sys::Open(parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!from) return OSErrFromErrno(errno);
  struct stat st;
  if (sys::Fstatat(from.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OSErrFromErrno(errno);
  OpenTrash trash;
  if (OSErr err = TrashFor(item, st.st_dev, &trash, problem); err != noErr) return err;
  if (IsWithin(item, trash.path) || IsWithin(trash.path, item)) return paramErr;
  // The side file of an item that is not one itself, and only a file.
  struct stat sideStatus;
  const bool side = leaf.compare(0, 2, kSidePrefix) != 0 &&
                    sys::Fstatat(from.get(), (kSidePrefix + leaf).c_str(), &sideStatus, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(sideStatus.st_mode);
  std::string name;
  if (OSErr err = MoveIn(from.get(), leaf, item, side, trash, &name); err != noErr) return err;
  if (trashedPath != nullptr) *trashedPath = trash.path + "/files/" + name;
  return noErr;
}

// ---------------------------------------------------------------------------
// 3. Emptying.

// The words of the one table for an errno.
std::string WhyOf(int error) {
  size_t count = 0;
  const ErrnoRow* rows = ErrnoTable(&count);
  for (size_t i = 0; i < count; ++i)
    if (rows[i].error == error) return rows[i].why;
  return std::strerror(error);
}

// Gives the user's own folder `name` of `dir` (looked at as `st`) read,
// write and search permission for its owner when it lacks any, so that what
// is in it can be listed and removed. Another user's folder is left as it
// is. The folder is opened without following a link, and changed only when
// it is still the folder that was looked at.
void MakeRemovable(int dir, const std::string& name, const struct stat& st) {
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU) return;
  ScopedFd folder(sys::Openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!folder || sys::Fstat(folder.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return;
  const std::string self = "/proc/self/fd/" + std::to_string(folder.get());
  // Best effort: a folder that stays closed fails its removal, which says so.
  (void)sys::Chmod(self.c_str(), (now.st_mode & 07777) | S_IRWXU);
}

// Removes the entry `name` of `dir` as RemoveAt does, making the user's own
// folders writable on the way, and goes on past what cannot be removed:
// each such entry is named in `left` (as `shown`), and the first failure is
// answered.
[[nodiscard]] int RemoveTrashed(int dir, const std::string& name, const std::string& shown, unsigned depth,
                                std::vector<std::pair<std::string, int>>* left) {
  struct stat st;
  if (sys::Fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    left->emplace_back(shown, errno);
    return left->back().second;
  }
  int e = 0;
  if (S_ISDIR(st.st_mode) && depth < kMaxTreeDepth) {
    MakeRemovable(dir, name, st);
    ScopedFd folder(sys::Openat(dir, name.c_str(), kFolderFlags));
    if (!folder && errno == ENOENT) return 0;
    if (folder) {
      std::vector<std::string> names;
      if (ListFolderAt(folder.get(), &names) != 0) {
        left->emplace_back(shown, errno);
        return left->back().second;
      }
      int first = 0;
      for (const std::string& inner : names) {
        e = RemoveTrashed(folder.get(), inner, shown + "/" + inner, depth + 1, left);
        if (first == 0) first = e;
      }
      folder.Reset();
      if (first != 0) return first;  // the entries left are named; their folder stays with them
      if (sys::Unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
      left->emplace_back(shown, errno);
      return left->back().second;
    }
    if (errno != ELOOP && errno != ENOTDIR) {
      left->emplace_back(shown, errno);
      return left->back().second;
    }
    // A link or a file took the folder's place: that is what goes.
  }
  e = RemoveAt(dir, name, depth);
  if (e != 0) left->emplace_back(shown, e);
  return e;
}

[[nodiscard]] OSErr EmptyTrashFolders(const std::string& trash, std::string* problem) {
  ScopedFd top, items, infos;
  if (OSErr err = OpenTrashFolder(AT_FDCWD, trash, trash, &top, problem); err != noErr || !top) return err;
  if (OSErr err = OpenTrashFolder(top.get(), "files", trash + "/files", &items, problem); err != noErr) return err;
  if (OSErr err = OpenTrashFolder(top.get(), "info", trash + "/info", &infos, problem); err != noErr) return err;

  // Each item with its own information file, the item first. An item that
  // cannot be removed whole keeps its information file (it can still be
  // put back), and the others go all the same.
  std::vector<std::string> names;
  if (items && ListFolderAt(items.get(), &names) != 0) return OSErrFromErrno(errno);
  std::vector<std::pair<std::string, int>> left;
  int first = 0;
  for (const std::string& name : names) {
    if (int e = RemoveTrashed(items.get(), name, trash + "/files/" + name, 0, &left); e != 0) {
      if (first == 0) first = e;
      continue;
    }
    if (infos && sys::Unlinkat(infos.get(), (name + kInfoSuffix).c_str(), 0) != 0 && errno != ENOENT)
      return OSErrFromErrno(errno);
  }
  if (!left.empty() && problem != nullptr) {
    *problem = "left in the Trash: ";
    for (size_t i = 0; i < left.size(); ++i)
      *problem += (i == 0 ? "'" : ", '") + left[i].first + "' (" + WhyOf(left[i].second) + ")";
  }
  // Information files left without an item. An item trashed since files/
  // was listed is there now, with its information file: both stay. Entries
  // that are not information files are not the Trash's to judge.
  if (infos && ListFolderAt(infos.get(), &names) != 0) return OSErrFromErrno(errno);
  if (!infos) names.clear();
  const size_t suffix = sizeof kInfoSuffix - 1;
  for (const std::string& name : names) {
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kInfoSuffix) != 0) continue;
    if (items) {
      struct stat st;
      const std::string item = name.substr(0, name.size() - suffix);
      if (sys::Fstatat(items.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (errno != ENOENT) return OSErrFromErrno(errno);
    }
    if (sys::Unlinkat(infos.get(), name.c_str(), 0) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  }
  if (sys::Unlinkat(top.get(), "directorysizes", 0) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  return OSErrFromErrno(first);
}

}  // namespace

OSErr TrashItem(const std::string& path, std::string* trashedPath, std::string* problem) {
  if (problem != nullptr) problem->clear();
  const std::string leaf = PathLeaf(path);
  if (leaf.empty() || leaf == "." || leaf == "..") return bdNamErr;
  return Trash(path, trashedPath, problem);
}

OSErr IsTrashItemsFolder(const std::string& folder, bool* isTrash) {
  if (isTrash == nullptr) return paramErr;
  *isTrash = false;
  // A folder that is not there is no Trash; a loop of links is an error.
  std::string canonical;
  if (ResolvedPath(folder, &canonical) != 0)
    return errno == ENOENT || errno == ENOTDIR ? OSErr(noErr) : OSErrFromErrno(errno);
  if (PathLeaf(canonical) != "files") return noErr;
  const std::string trash = PathParent(canonical), uid = std::to_string(::geteuid());
  if (PathLeaf(trash) == ".Trash-" + uid || (PathLeaf(trash) == uid && PathLeaf(PathParent(trash)) == ".Trash")) {
    *isTrash = true;
    return noErr;
  }
  std::string home;
  if (TrashFolder(&home) != noErr) return noErr;  // no user's Trash to be
  std::string resolvedHome;
  if (ResolvedPath(home, &resolvedHome) != 0)
    return errno == ENOENT || errno == ENOTDIR ? OSErr(noErr) : OSErrFromErrno(errno);
  *isTrash = trash == resolvedHome;
  return noErr;
}

OSErr EmptyTrash(std::string* problem) {
  if (problem != nullptr) problem->clear();
  std::string trash;
  if (OSErr err = TrashFolder(&trash); err != noErr) return err;
  return EmptyTrashFolders(trash, problem);
}

}  // namespace macplatform::files
