// FilesInternal.h — what the File Manager's own sources share: checked items,
// identities, the process-wide tables of paths, volumes and folders.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/files/FileRefs.h"
#include "platform/files/FinderInfoStore.h"

namespace macplatform::files {

// What tells one item from another: device and inode, plus the birth time,
// because a file system may give a new item the inode number of a deleted one.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  SInt64 birthSeconds = 0;  // 0 when the file system keeps no birth time
  UInt32 birthNanoseconds = 0;
  bool operator==(const Identity&) const = default;
};

// An item found again and checked: its absolute path, its status, and an open
// read-only descriptor of it when it is a file or folder that could be opened
// (so that later calls act on that very item). Closes the descriptor.
class CheckedItem {
 public:
  CheckedItem() = default;
  ~CheckedItem();
  CheckedItem(const CheckedItem&) = delete;
  CheckedItem& operator=(const CheckedItem&) = delete;

  ItemHandle handle;
  struct statx status {};
  Identity identity;
  bool isFolder() const { return S_ISDIR(status.stx_mode); }
};

// statx relative to `dirfd` (AT_EMPTY_PATH in `flags`: of `dirfd` itself),
// and the identity in it.
[[nodiscard]] OSErr StatAt(int dirfd, const char* path, int flags, struct statx* status, Identity* identity);

// statx of `path` (following a final link) and the identity in it.
[[nodiscard]] OSErr StatPath(const std::string& path, struct statx* status, Identity* identity);

// Absolute, without "." components, repeated or trailing slashes; ".."
// components are resolved against the file system. Empty path: fnfErr.
[[nodiscard]] OSErr AbsolutePath(const std::string& path, std::string* absolute);

// What a caller needs of an item it finds again: its status only (one
// statx), or also a descriptor to read or change it through (its Finder
// information, its dates), which costs an open, a second check and a close.
enum class ItemAccess { kStatus, kDescriptor };

// The path and identity recorded for a reference, with no look at the item;
// errFSBadFSRef when the bytes are not a reference of this process.
[[nodiscard]] OSErr LookupRef(const FSRef& ref, std::string* path, Identity* identity);

// Finds the item `ref` names and checks it is the same one.
[[nodiscard]] OSErr FindItem(const FSRef* ref, ItemAccess access, CheckedItem* item);
// Finds the item at `path` and checks it has `identity` (fnfErr if not).
[[nodiscard]] OSErr FindItemAtPath(const std::string& path, const Identity& identity, ItemAccess access, CheckedItem* item);

// The held item (Catalog.cpp): what a Finder information read reached, kept
// for a following write on the same FSRef. Every call that finds an item
// (FindItemAtPath, StatPath) drops it first, and a thread lets go of it
// before it waits (platform/core/KeptUntilWait.h).
void DropHeldItem();

// Records `path` (absolute, normalised) of the item with `identity` and fills
// `ref`.
void MakeRefFor(const std::string& path, const Identity& identity, FSRef* ref);

// The most bytes an FSSpec's name holds.
constexpr size_t kSpecNameMax = 63;
// The name an FSSpec holds for the item `name` whose inode is `id`: the name
// itself when it fits, else its shortened form (docs/platform.md): the
// start of the name cut on a UTF-8 character boundary, '#', the ID in
// upper-case hex, and the extension when it fits, at most 63 bytes in all.
std::string ShortenedName(const std::string& name, UInt64 id);
// FSSpec of the item at the absolute path `path`, with the shortened name of
// an existing item whose name does not fit (bdNamErr for a missing one: it
// has no ID to be named by); dirNFErr when its folder cannot be reached.
[[nodiscard]] OSErr SpecForPath(const std::string& path, FSSpec* spec);
// Absolute path named by `spec`; errors when its folder is unknown or gone.
// A shortened name gives the path of the entry it stands for, unless an
// entry of that very name exists.
[[nodiscard]] OSErr PathForSpec(const FSSpec& spec, std::string* path);
// Volume reference number of this process for a device: -1, -2, ... in the
// order devices are met. tmfoErr once every negative SInt16 is taken (0
// would mean "any volume").
[[nodiscard]] OSErr VolumeRefNum(dev_t device, SInt16* vRefNum);
// Folder ID of this process for a folder.
UInt32 FolderID(const std::string& path, const Identity& identity);

}  // namespace macplatform::files
