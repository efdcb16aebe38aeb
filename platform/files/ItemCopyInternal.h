// ItemCopyInternal.h — the tree walks of ItemCopy.cpp that the File
// Manager's other sources share (the Trash removes its items with them).
//
// Linux only. Like the other walks of ItemCopy.cpp they answer 0 or an
// errno value, so that a caller can still tell one errno from another (and
// the Trash name what it left with its errno's words); the public functions
// turn it into a result code through the one table.
#pragma once

#include <fcntl.h>

#include <string>

namespace macplatform::files {

// How a walk opens a folder: relative to its parent, never through a link.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// Past this depth any path to the item is longer than PATH_MAX; the bound
// keeps a walk's stack (and its descriptors, one or two a level) in check
// on a tree that someone keeps making deeper.
inline constexpr unsigned kMaxTreeDepth = 2048;

// Removes the entry `name` of the folder open at `dir`: a folder with
// everything in it (walked by descriptors, never through a link), anything
// else by unlinking the entry itself. An entry already gone counts as
// removed. `depth` is that of `dir` in the walk (0 at the top). Stops at the
// first failure.
[[nodiscard]] int RemoveAt(int dir, const std::string& name, unsigned depth);

}  // namespace macplatform::files
