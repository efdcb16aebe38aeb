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
// Empties it: each item of files/ is removed before its info/NAME.trashinfo,
// then the information files whose item is gone at that moment (an item
// trashed while this runs keeps its own), then the directorysizes cache. A
// missing Trash is empty already. The Trash, files/ or info/ being a
// symbolic link, not a folder, or another user's is refused
// (afpAccessDenied, with `problem` naming it) before anything is removed.
// Stops at the first failure, leaving what was not reached as it was.
[[nodiscard]] OSErr EmptyTrash(std::string* problem = nullptr);

}  // namespace macplatform::files
