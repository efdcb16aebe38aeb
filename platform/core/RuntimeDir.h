// RuntimeDir.h — the folder that holds this user's live platform state.
//
// The process list, the Apple-event sockets and the named scraps all live
// under one folder: $XDG_RUNTIME_DIR/macplatform, or /tmp/macplatform-UID when
// that variable is unset. XDG_RUNTIME_DIR itself must be the user's own: a
// folder, not a link, owned by the user, that neither group nor others may
// write (systemd makes it 0700); it is never changed, only refused. The
// folder in it is created 0700 and refused when it is a link or another user
// owns it, so no other user can plant or read anything there.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform {

// Fills `path` with the runtime folder, creating it if needed. Not cached:
// tests change XDG_RUNTIME_DIR between cases. afpAccessDenied when
// XDG_RUNTIME_DIR or the folder is refused.
[[nodiscard]] OSErr RuntimeDir(std::string* path);

// For the platform's programs, which tell their user why nothing works: the
// check RuntimeDir makes, and when it refuses, `refused` is the folder that
// failed (XDG_RUNTIME_DIR itself, the macplatform folder in it, or the /tmp
// fallback). Empty when the folder is fine.
[[nodiscard]] OSErr CheckRuntimeDir(std::string* refused);

// The path RuntimeSubdir would give, neither checked nor created: for a
// caller that watches the folder itself and checks it only when it changed.
std::string RuntimeSubdirPath(const char* sub);

// Fills `path` with RuntimeDir()/`sub`, a private (0700) subfolder, created if
// needed and checked like the runtime folder itself.
[[nodiscard]] OSErr RuntimeSubdir(const char* sub, std::string* path);

// Creates `path` as a 0700 folder owned by the caller if missing and checks
// that it is a real folder (not a link), owned by the caller and not writable
// by group or others.
[[nodiscard]] OSErr EnsurePrivateDir(const std::string& path);

}  // namespace macplatform
