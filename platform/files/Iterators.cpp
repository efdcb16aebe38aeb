// Iterators.cpp — FSOpenIterator, FSGetCatalogInfoBulk, FSCloseIterator:
// the items of a folder, or of a whole subtree, walked by descriptors.
//
// Linux only; every call through the seam. The iterator keeps one open
// folder per level of the walk with the names listed through it, and looks
// at each name with statx relative to that descriptor (never following a
// link); a folder is entered by openat of its name with O_NOFOLLOW and
// checked to be the item the statx saw, so that nothing swapped in between
// is walked. A path is only what each FSRef records.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/Files.h"
#include "platform/files/FilesInternal.h"

using namespace macplatform;
using namespace macplatform::files;

namespace {

// Folders deeper than this below the container are handed out, not entered.
constexpr size_t kMaxDepth = 256;

struct Level {
  ScopedFd folder;
  std::string path;  // absolute
  std::vector<std::string> names;
  size_t next = 0;
};

[[nodiscard]] OSErr OpenLevel(int at, const char* name, const std::string& path, const Identity& expected,
                              Level* level) {
  const int fd = sys::Openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  // A link or a file where the look saw a folder: it was replaced.
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? OSErr(fnfErr) : OSErrFromErrno(errno);
  level->folder.Reset(fd);
  Identity now;
  struct statx st;
  if (const OSErr err = StatAt(fd, "", AT_EMPTY_PATH, &st, &now); err != noErr) return err;
  if (!(now == expected)) return fnfErr;  // replaced between the look and the open
  if (ListFolderAt(fd, &level->names) != 0) return OSErrFromErrno(errno);
  std::sort(level->names.begin(), level->names.end());
  level->path = path;
  return noErr;
}

}  // namespace

struct OpaqueFSIterator {
  bool subtree = false;
  std::vector<Level> levels;
  OSErr pending = noErr;  // a folder that could not be entered, told once
};

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator) {
  if (container == nullptr || iterator == nullptr) return paramErr;
  if (iteratorFlags != kFSIterateFlat && iteratorFlags != kFSIterateSubtree) return paramErr;
  CheckedItem item;
  OSErr err = FindItem(container, ItemAccess::kStatus, &item);
  if (err != noErr) return err;
  if (!item.isFolder()) return dirNFErr;
  try {
    auto made = std::make_unique<OpaqueFSIterator>();
    made->subtree = iteratorFlags == kFSIterateSubtree;
    made->levels.emplace_back();
    err = OpenLevel(AT_FDCWD, item.handle.path.c_str(), item.handle.path, item.identity, &made->levels.back());
    if (err != noErr) return err;
    *iterator = made.release();
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (iterator == nullptr) return paramErr;
  delete iterator;
  return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos,
                           FSRef* refs, FSSpec* specs, HFSUniStr255* names) {
  if (iterator == nullptr || actualObjects == nullptr || refs == nullptr || specs != nullptr || names != nullptr)
    return paramErr;
  if ((whichInfo & ~FSCatalogInfoBitmap(kFSCatInfoNodeFlags)) != 0) return errFSBadInfoBitmap;
  if (whichInfo != 0 && catalogInfos == nullptr) return paramErr;
  *actualObjects = 0;
  if (containerChanged != nullptr) *containerChanged = false;
  try {
    while (*actualObjects < maximumObjects) {
      if (iterator->pending != noErr) {
        if (*actualObjects > 0) return noErr;  // told on the next call
        const OSErr err = iterator->pending;
        iterator->pending = noErr;
        return err;
      }
      if (iterator->levels.empty()) return errFSNoMoreItems;
      Level& level = iterator->levels.back();
      if (level.next == level.names.size()) {
        iterator->levels.pop_back();
        continue;
      }
      const std::string& name = level.names[level.next++];
      struct statx st;
      Identity identity;
      const OSErr err = StatAt(level.folder.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, &st, &identity);
      if (err == fnfErr) continue;  // removed since the listing
      if (err != noErr) return err;
      if (S_ISLNK(st.stx_mode)) continue;
      const std::string path = level.path == "/" ? "/" + name : level.path + "/" + name;
      MakeRefFor(path, identity, &refs[*actualObjects]);
      if (whichInfo & kFSCatInfoNodeFlags) {
        catalogInfos[*actualObjects].nodeFlags = S_ISDIR(st.stx_mode) ? UInt16(kFSNodeIsDirectoryMask) : UInt16(0);
      }
      ++*actualObjects;
      if (iterator->subtree && S_ISDIR(st.stx_mode) && iterator->levels.size() <= kMaxDepth) {
        Level inner;
        const OSErr entered = OpenLevel(level.folder.get(), name.c_str(), path, identity, &inner);
        // `level` may move with the vector: nothing below uses it.
        if (entered == noErr)
          iterator->levels.push_back(std::move(inner));
        else if (entered != fnfErr)  // gone or replaced: passed over, as a removed item
          iterator->pending = entered;
      }
    }
    return noErr;
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
}
