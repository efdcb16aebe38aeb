// ItemCopyInternal.h — the tree walks of ItemCopy.cpp that the File
// Manager's other sources share (the Trash removes its items with them).
//
// Linux only. Like the rest of ItemCopy.cpp they answer 0 or an errno value,
// so that a caller can still tell one errno from another; the public
// functions turn it into a result code through the one table.
#pragma once

#include <string>

namespace macplatform::files {

// Removes the entry `name` of the folder open at `dir`: a folder with
// everything in it (walked by descriptors, never through a link), anything
// else by unlinking the entry itself. An entry already gone counts as
// removed. `depth` is that of `dir` in the walk (0 at the top). Stops at the
// first failure.
[[nodiscard]] int RemoveAt(int dir, const std::string& name, unsigned depth);

}  // namespace macplatform::files
