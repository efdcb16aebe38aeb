// RuntimeFolderMessage.h — what the platform's programs (finderd, macctl)
// say when the runtime folder is refused, so that the user learns which
// folder is wrong and what it must be, not only an error number.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/core/RuntimeDir.h"
#include "tools/common/ErrorText.h"

namespace tools {

// One line (no program name, no newline) when the runtime folder is refused;
// empty when it is fine.
inline std::string RuntimeFolderProblem() {
  std::string refused;
  const OSErr err = macplatform::CheckRuntimeDir(&refused);
  if (err == noErr) return {};
  const std::string code = ": " + ErrorText(err);
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && refused == xdg)
    return "XDG_RUNTIME_DIR (" + refused +
           ") is not a private folder of this user: it must be a folder, not a link, owned by you, that no one "
           "else may write (0700)" + code;
  if (xdg == nullptr || xdg[0] != '/')
    return "XDG_RUNTIME_DIR is not set and the runtime folder " + refused +
           " is not a private folder of this user (another user's, a link, or not a folder); set "
           "XDG_RUNTIME_DIR to a folder of yours with mode 0700" + code;
  return "the runtime folder " + refused +
         " is not a private folder of this user (another user's, a link, or not a folder)" + code;
}

}  // namespace tools
