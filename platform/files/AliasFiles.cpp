// AliasFiles.cpp — making an alias file (portable POSIX); see AliasFiles.h.
#include "platform/files/AliasFiles.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"

namespace macplatform::files {

OSErr MakeAliasFile(const std::string& target, const std::string& folder, const std::string& name,
                    std::string* newPath) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return bdNamErr;
  if (target.empty() || target[0] != '/') return paramErr;
  // The folder through its links, so that the path handed back names the
  // alias file however the folder was reached.
  std::string resolved;
  if (ResolvedPath(folder, &resolved) != 0) return OSErrFromErrno(errno);
  const std::string path = PathJoin(resolved, name);
  if (sys::Symlink(target.c_str(), path.c_str()) != 0) return OSErrFromErrno(errno);  // EEXIST: dupFNErr
  if (newPath != nullptr) *newPath = path;
  return noErr;
}

}  // namespace macplatform::files
