// DesktopNotice.cpp — org.freedesktop.Notifications.Notify; see
// DesktopNotice.h.
//
// A notice is one call to the notification server (DesktopCall.h).
#include "platform/notifications/DesktopNotice.h"

#include <cstdint>

#include "platform/core/MacErrors.h"
#include "platform/core/TextEncodings.h"
#include "platform/notifications/DesktopCall.h"

namespace macplatform::desktop {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";

std::string EscapedMarkup(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const UInt8*>(text.data());
  for (size_t i = 0; i < text.size();) {
    char32_t character = 0;
    const size_t length = macplatform::text::DecodeUTF8Sequence(bytes + i, text.size() - i, &character);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

OSErr ShowDesktopNotice(const DesktopNotice& notice) {
  const std::string application = ValidUtf8(notice.application), icon = ValidUtf8(notice.icon),
                    summary = ValidUtf8(notice.summary), body = EscapedMarkup(ValidUtf8(notice.body));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): a new notice, no actions, no hints, the server's
  // default time on screen.
  return CallDesktopService(kService, kObject, "Notify", [&](sd_bus_message* call) {
    return sd_bus_message_append(call, "susssasa{sv}i", application.c_str(), uint32_t{0}, icon.c_str(),
                                 summary.c_str(), body.c_str(), 0, 0, int32_t{-1});
  });
}

}  // namespace macplatform::desktop
