// ItemCopy.h — copying, moving and removing whole items the way the Finder
// does it on Linux, for the stand-in Finder.
//
// Internal to the platform and its tools (finderd). Paths are POSIX paths;
// results are Mac result codes, errno turned into them by the one table.
//
// What nothing-is-lost means here:
//   - a copy is built under a hidden temporary name in the destination
//     folder and renamed into place only once it is whole; a copy that fails
//     part-way removes its temporary tree and leaves nothing at the
//     destination;
//   - an existing item of the name is kept (dupFNErr) unless replacing is
//     asked for; then the new item is swapped in first (renameat2 with
//     RENAME_EXCHANGE), and the old one is removed only after that;
//   - a move is a rename on one file system; across file systems it is a
//     whole copy put in place first, and the source is removed only then.
// A copy keeps data (copy_file_range, a reflink where the file system makes
// one), mode, access and modification times, every extended attribute
// (Finder information, comment, resource fork) and symbolic links as links.
// Each copy is made private (0600, 0700) and given its mode last.
//
// Trees are walked by descriptors, never by paths rebuilt: a symbolic link
// met anywhere in a tree, even one put in a folder's place while the walk
// runs, is copied or removed as a link and never followed, so a walk never
// leaves its tree. FIFOs, sockets and devices are not copied.
//
// `problem`, where a function takes one, receives words for the user when
// the result code alone would not say what went wrong (the path of a FIFO
// that stopped a copy), and is empty otherwise.
// The item's AppleDouble side file "._NAME", when its folder has one, goes
// with it as "._NEWNAME".
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

// The name the Finder gives a copy of `name` made in the folder that holds
// it: "a copy.txt", then "a copy 2.txt", "a copy 3.txt", ... — the first
// that `folder` does not hold. A folder's name (isFolder) keeps any dot:
// "Folder copy".
[[nodiscard]] OSErr CopyNameInFolder(const std::string& folder, const std::string& name, bool isFolder,
                                     std::string* copyName);

// Copies the item at `source` into `folder` as `name`. `newPath` receives
// the new item's path. dupFNErr when that name is taken and !replacing.
[[nodiscard]] OSErr CopyItem(const std::string& source, const std::string& folder, const std::string& name,
                             bool replacing, std::string* newPath, std::string* problem = nullptr);

// Moves the item at `source` into `folder`, keeping its name. `newPath`
// receives its new path. Moving an item into the folder it is in changes
// nothing.
[[nodiscard]] OSErr MoveItem(const std::string& source, const std::string& folder, bool replacing,
                             std::string* newPath, std::string* problem = nullptr);

// Removes an item and, for a folder, everything in it; a symbolic link is
// removed, never followed. Stops at the first failure.
[[nodiscard]] OSErr RemoveItem(const std::string& path);

}  // namespace macplatform::files
