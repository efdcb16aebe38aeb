// FileManager.h — the desktop's file manager over the D-Bus session bus:
// the freedesktop org.freedesktop.FileManager1 interface, which the common
// Linux file managers (Nautilus, Dolphin, Nemo, Caja, Thunar) provide.
//
// Internal to the platform and its tools (finderd shows an item's
// information window through it).
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::desktop {

// Asks the file manager to show the properties of the item at the absolute
// path `path` (ShowItemProperties with its file URI and an empty start-up
// id), waiting a bounded time for its answer. procNotFound when there is no
// session bus or no file manager answers; ioErr when it answers an error.
[[nodiscard]] OSErr ShowItemProperties(const std::string& path);

// The file URI of an absolute path: "file://" and the path with every byte
// outside the unreserved set and '/' percent-encoded.
std::string FileURIOfPath(const std::string& path);

}  // namespace macplatform::desktop
