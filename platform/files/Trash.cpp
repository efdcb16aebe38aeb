// Trash.cpp — the user's Trash: where it is, and emptying it; see Trash.h.
//
// Inside, functions answer 0 or an errno value, as in ItemCopy.cpp whose
// tree walks this shares (ItemCopyInternal.h); the public functions turn it
// into a result code through the one table.
#include "platform/files/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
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

// Opens a folder of the Trash: the Trash itself (`dir` AT_FDCWD and its
// path) or its files/ or info/. A symbolic link, something that is not a
// folder, or a folder that belongs to another user is refused, as desktops
// refuse such a Trash: emptying it would remove whatever the link or that
// user points it at. `fd` stays closed for a folder that
// does not exist (ENOENT).
[[nodiscard]] int OpenTrashFolder(int dir, const std::string& name, const std::string& path, ScopedFd* fd,
                                  std::string* problem) {
  fd->Reset(sys::Openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!*fd) {
    const int e = errno;
    if (e == ENOENT) return 0;
    if (e != ELOOP && e != ENOTDIR) return e;
    // O_DIRECTORY answers ENOTDIR for a link too: look at what it is.
    struct stat st;
    const bool link =
        e == ELOOP || (sys::Fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
    if (problem != nullptr)
      *problem = "the Trash folder '" + path + "' is " + (link ? "a symbolic link" : "not a folder");
    return EPERM;
  }
  struct stat st;
  if (sys::Fstat(fd->get(), &st) != 0) return errno;
  if (st.st_uid != ::geteuid()) {
    if (problem != nullptr)
      *problem = "the Trash folder '" + path + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    fd->Reset();
    return EPERM;
  }
  return 0;
}

[[nodiscard]] int EmptyTrashFolders(const std::string& trash, std::string* problem) {
  ScopedFd top, items, infos;
  if (int e = OpenTrashFolder(AT_FDCWD, trash, trash, &top, problem); e != 0 || !top) return e;
  if (int e = OpenTrashFolder(top.get(), "files", trash + "/files", &items, problem); e != 0) return e;
  if (int e = OpenTrashFolder(top.get(), "info", trash + "/info", &infos, problem); e != 0) return e;

  // Each item with its own information file, the item first.
  std::vector<std::string> names;
  if (items && ListFolderAt(items.get(), &names) != 0) return errno;
  for (const std::string& name : names) {
    if (int e = RemoveAt(items.get(), name, 0); e != 0) return e;
    if (infos && sys::Unlinkat(infos.get(), (name + kInfoSuffix).c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  // Information files left without an item. An item trashed since files/
  // was listed is there now, with its information file: both stay. Entries
  // that are not information files are not the Trash's to judge.
  if (!infos) return sys::Unlinkat(top.get(), "directorysizes", 0) == 0 || errno == ENOENT ? 0 : errno;
  if (ListFolderAt(infos.get(), &names) != 0) return errno;
  const size_t suffix = sizeof kInfoSuffix - 1;
  for (const std::string& name : names) {
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kInfoSuffix) != 0) continue;
    if (items) {
      struct stat st;
      const std::string item = name.substr(0, name.size() - suffix);
      if (sys::Fstatat(items.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (errno != ENOENT) return errno;
    }
    if (sys::Unlinkat(infos.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  return sys::Unlinkat(top.get(), "directorysizes", 0) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

OSErr EmptyTrash(std::string* problem) {
  if (problem != nullptr) problem->clear();
  std::string trash;
  if (OSErr err = TrashFolder(&trash); err != noErr) return err;
  return OSErrFromErrno(EmptyTrashFolders(trash, problem));
}

}  // namespace macplatform::files
