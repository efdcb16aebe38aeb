// FileManager.cpp — org.freedesktop.FileManager1 calls; see FileManager.h.
//
// Each is one call to the file manager's service (DesktopCall.h).
#include "platform/notifications/FileManager.h"

#include <cstdint>

#include "platform/core/MacErrors.h"
#include "platform/notifications/DesktopCall.h"

namespace macplatform::desktop {

namespace {

// Also used as the interface name by CallDesktopService.
constexpr char kService[] = "org.freedesktop.FileManager1";
constexpr char kObject[] = "/org/freedesktop/FileManager1";

}  // namespace

std::string FileURIOfPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so c >> 4 and c & 15 stay within kHex's 16 digits.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(char(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

OSErr ShowItemProperties(const std::string& path) {
  const std::string uri = FileURIOfPath(path);
  return CallDesktopService(kService, kObject, "ShowItemProperties", [&](sd_bus_message* call) {
    // Array of one URI, then the empty start-up id; the second append runs only if the first
    // succeeded.
    const int r = sd_bus_message_append(call, "as", 1, uri.c_str());
    return r < 0 ? r : sd_bus_message_append(call, "s", "");
  });
}

}  // namespace macplatform::desktop
