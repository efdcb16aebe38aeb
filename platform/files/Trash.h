// Trash.h — the user's Trash, kept in the freedesktop layout so that the
// desktop's own tools (GLib's `gio trash`, file managers) see the same Trash
// as the stand-in Finder.
//
// Internal to the platform and its tools (finderd). Paths are POSIX paths;
// results are Mac result codes, errno turned into them by the one table.
// `problem`, where a function takes one, receives words for the user when
// the result code alone would not say what went wrong (a Trash folder
// refused), and is empty otherwise.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

// The user's Trash in the freedesktop layout (files/, info/, directorysizes):
// $XDG_DATA_HOME/Trash (else $HOME/.local/share/Trash). `trash` receives
// its path, whether it exists or not.
[[nodiscard]] OSErr TrashFolder(std::string* trash);

// Moves the item at `path` into the Trash of its own file system, never
// copying it across: the user's Trash when that is on the item's file
// system, else the volume's ($TOP/.Trash/$UID when $TOP/.Trash is a folder
// with the sticky bit, not a link, else $TOP/.Trash-$UID, made 0700 when
// missing; $TOP is the top of the item's file system). Its information file
// info/NAME.trashinfo ("Path=" the item's path percent-encoded, relative to
// $TOP in a volume's Trash; "DeletionDate=" local time) is made first, with
// O_EXCL, and so reserves the name; the item moves after it, and when the
// move fails the information file is removed again. A name the Trash holds
// already is given a number as GLib gives it: "dup.txt", "dup.2.txt",
// "dup.3.txt" (before the first dot: "noext.2", ".2.hidden"). The item's
// AppleDouble side file "._NAME" goes with it as "._TRASHEDNAME", with an
// information file of its own, so that it can be put back too.
// `trashedPath` receives the item's path in the Trash. bdNamErr for a path
// without a name, paramErr for the Trash itself or an item in it;
// afpAccessDenied (with `problem`) for a Trash folder refused.
[[nodiscard]] OSErr TrashItem(const std::string& path, std::string* trashedPath, std::string* problem = nullptr);

// Whether `folder` is where a Trash keeps its items: files/ of the user's
// Trash, of a volume's $TOP/.Trash-$UID or of $TOP/.Trash/$UID. Moving an
// item there is trashing it (TrashItem), so that it gets its information
// file. A folder that does not exist is not.
[[nodiscard]] OSErr IsTrashItemsFolder(const std::string& folder, bool* isTrash);

// Empties the user's Trash: each item of files/ is removed before its
// info/NAME.trashinfo, then the information files whose item is gone at that
// moment (an item trashed while this runs keeps its own), then the
// directorysizes cache. A missing Trash is empty already. The Trash, files/
// or info/ being a symbolic link, not a folder, or another user's is
// refused (afpAccessDenied, with `problem` naming it) before anything is
// removed. A folder of the user's that is not writable (or not readable) is
// made so, as the desktop's own Trash does, so that what is in it can go.
// An item that still cannot be removed keeps its information file and what
// is left of it, and the rest is emptied all the same: the result is then
// the first failure's code, and `problem` names each item left.
[[nodiscard]] OSErr EmptyTrash(std::string* problem = nullptr);

}  // namespace macplatform::files
