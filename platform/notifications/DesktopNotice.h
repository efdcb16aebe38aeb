// DesktopNotice.h — a notice on the user's desktop: the freedesktop
// org.freedesktop.Notifications service on the D-Bus session bus (what
// notify-send calls), for a program that runs without a terminal (an action
// of a file manager's context menu) and must still say what went wrong.
//
// Internal to the platform and its tools, like FileManager.h.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::desktop {

struct DesktopNotice {
  std::string application;  // who speaks: "Tintwell"
  std::string icon;         // a theme icon name, or ""
  std::string summary;      // one line
  std::string body;         // plain text; any bytes (see ShowDesktopNotice)
};

// Sends Notify and waits a bounded time for the answer. D-Bus strings are
// UTF-8 and a server may read the body as markup, so every field is sent
// with each byte that is not UTF-8 as U+FFFD, and the body with '&', '<'
// and '>' as entities. procNotFound when there is no session bus or nobody
// owns the name; ioErr when the server answers an error.
[[nodiscard]] OSErr ShowDesktopNotice(const DesktopNotice& notice);

// `text` with every byte that is not part of a UTF-8 character replaced by
// U+FFFD (for tests).
std::string ValidUtf8(const std::string& text);

}  // namespace macplatform::desktop
