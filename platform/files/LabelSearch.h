// LabelSearch.h — finding the items of folder trees by their colour label,
// in every form Linux keeps Finder information in (FinderInfoForms.h).
//
// Linux only; every call goes through the seam. The walk is the cheapest
// that still sees every form: one pass of getdents64 over each folder, one
// listing of each item's attributes through its folder's descriptor
// (listxattrat: the item itself is never opened), a read only of the
// attribute that the listing shows comes first in the order of precedence,
// and a read of "._NAME" only when the folder's own listing holds one and
// no attribute form was found. Folders are walked by descriptors (openat
// with O_NOFOLLOW|O_DIRECTORY), never by rebuilding a path, by as many
// workers as the machine has cores.
//
// What a walk holds does not grow with the items it finds: each worker keeps,
// per level of its path, the names of the subfolders still to visit, and at
// most `heldLevels` descriptors; a folder whose descriptor was let go is
// reached again by name from the nearest one held, its device and inode
// checked against those it had.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

struct LabelSearchOptions {
  UInt8 labels = 0;           // bit N set: items of label N are found (label 0: no label)
  bool followLinks = false;   // links to folders are walked (loops are found and
                              // reported), and a link's target's information is read
  bool oneFileSystem = false; // folders of another file system than their root's
                              // are listed as items but not walked
  unsigned workers = 0;       // 0: one per core
  unsigned heldLevels = 16;   // descriptors a worker keeps along its path (at least 2)
};

// Where the walk hands what it finds; never called by two workers at once.
struct LabelSearchSink {
  // An item of a wanted label: its path (the root as given, without its
  // trailing slashes, then "/NAME" per level) and its label. false stops
  // the walk.
  std::function<bool(std::string_view path, int label)> found;
  // Something that could not be read, the walk going on without it: the
  // path, what was being done ("cannot read the folder", ...) and why.
  std::function<void(std::string_view path, const char* what, OSErr err)> failed;
};

// Walks each root in turn: the root itself (a link given as a root is
// followed, as grep -r and find -H do) and, when it is a folder, everything
// under it. "._NAME" files are never items. Items that change while the
// walk passes (removed, replaced by a link) are passed over silently.
// noErr when the walk ran to its end (with or without failures reported),
// userCanceledErr when `found` stopped it, paramErr for bad options.
[[nodiscard]] OSErr SearchLabels(const std::vector<std::string>& roots, const LabelSearchOptions& options,
                                 const LabelSearchSink& sink);

}  // namespace macplatform::files
