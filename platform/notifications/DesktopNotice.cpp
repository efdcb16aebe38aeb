// DesktopNotice.cpp — org.freedesktop.Notifications.Notify; see
// DesktopNotice.h.
//
// One short-lived connection per notice, as FileManager.cpp makes its
// calls: a notice is rare (something failed) and must not wait on the
// distributed center's link.
#include "platform/notifications/DesktopNotice.h"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "platform/core/MacErrors.h"

namespace macplatform::desktop {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";
constexpr uint64_t kTimeoutMicroseconds = 5 * 1000 * 1000;

// The length of the UTF-8 character at `i`, or 0 when none starts there.
size_t CharacterLength(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  uint32_t code = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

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
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharacterLength(text, i);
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
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return procNotFound;
  sd_bus_message* call = nullptr;
  sd_bus_message* answer = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string application = ValidUtf8(notice.application), icon = ValidUtf8(notice.icon),
                    summary = ValidUtf8(notice.summary), body = EscapedMarkup(ValidUtf8(notice.body));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): a new notice, no actions, no hints, the server's
  // default time on screen.
  int r = sd_bus_message_new_method_call(bus, &call, kService, kObject, kService, "Notify");
  if (r >= 0)
    r = sd_bus_message_append(call, "susssasa{sv}i", application.c_str(), uint32_t{0}, icon.c_str(),
                              summary.c_str(), body.c_str(), 0, 0, int32_t{-1});
  if (r >= 0) r = sd_bus_call(bus, call, kTimeoutMicroseconds, &error, &answer);
  OSErr result = noErr;
  if (r < 0) {
    const bool absent = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                        sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) || !sd_bus_error_is_set(&error);
    result = absent ? OSErr(procNotFound) : OSErr(ioErr);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace macplatform::desktop
