// FileManager.cpp — org.freedesktop.FileManager1 calls; see FileManager.h.
//
// One short-lived connection per call: these calls are rare (a person asks
// for an information window), and a connection of its own keeps them apart
// from the notification link and its event-loop source.
#include "platform/notifications/FileManager.h"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "platform/core/MacErrors.h"

namespace macplatform::desktop {

namespace {

constexpr char kService[] = "org.freedesktop.FileManager1";
constexpr char kObject[] = "/org/freedesktop/FileManager1";
constexpr uint64_t kTimeoutMicroseconds = 5 * 1000 * 1000;

}  // namespace

std::string FileURIOfPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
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
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return procNotFound;
  sd_bus_message* call = nullptr;
  sd_bus_message* answer = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string uri = FileURIOfPath(path);
  int r = sd_bus_message_new_method_call(bus, &call, kService, kObject, kService, "ShowItemProperties");
  if (r >= 0) r = sd_bus_message_append(call, "as", 1, uri.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "s", "");
  if (r >= 0) r = sd_bus_call(bus, call, kTimeoutMicroseconds, &error, &answer);
  OSErr result = noErr;
  if (r < 0) {
    // Nobody owns the name, or nobody answered in time: no file manager.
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
