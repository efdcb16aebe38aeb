// AliasFiles.h — alias files as the stand-in Finder makes them on Linux: a
// symbolic link to the item's absolute path, which every Linux program
// follows (an alias record, Files.h, is the Alias Manager's other form).
//
// Internal to the platform and its tools (finderd). Paths are POSIX paths;
// results are Mac result codes, errno turned into them by the one table.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

// An alias file: a symbolic link called `name` in `folder` to the absolute
// path `target`. `newPath` (may be NULL) receives its path, in the folder's
// path with its links resolved. dupFNErr when the name is taken; bdNamErr
// for a name that is empty, ".", ".." or holds a '/'; paramErr for a target
// that is not absolute.
[[nodiscard]] OSErr MakeAliasFile(const std::string& target, const std::string& folder, const std::string& name,
                                  std::string* newPath);

}  // namespace macplatform::files
