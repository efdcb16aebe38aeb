// DesktopCall.cpp — see DesktopCall.h.
#include "platform/notifications/DesktopCall.h"

#include <cstdint>

#include "platform/core/MacErrors.h"

namespace macplatform::desktop {

// Opens a private user-bus connection, sends one method call whose interface is named like
// `service`, and blocks for the reply; only `r < 0` from any step counts, and the reply's contents
// are never read.
OSErr CallDesktopService(const char* service, const char* object, const char* method,
                         const std::function<int(sd_bus_message*)>& append) {
  // sd_bus_call takes its timeout in microseconds: 5 s.
  constexpr uint64_t kTimeoutMicroseconds = 5 * 1000 * 1000;
  sd_bus* bus = nullptr;
  // Nothing allocated yet, so return without cleanup.
  if (sd_bus_open_user(&bus) < 0) return procNotFound;
  sd_bus_message* call = nullptr;
  sd_bus_message* answer = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, service, object, service, method);
  // Each step runs only if the previous succeeded; r keeps the first failure.
  if (r >= 0) r = append(call);
  if (r >= 0) r = sd_bus_call(bus, call, kTimeoutMicroseconds, &error, &answer);
  OSErr result = noErr;
  if (r < 0) {
    // Nobody owns the name, or nobody answered in time: no such service.
    const bool absent = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                        sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                        sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) || !sd_bus_error_is_set(&error);
    // Example: no file manager running gives ServiceUnknown, so procNotFound.
    result = absent ? OSErr(procNotFound) : OSErr(ioErr);
  }
  // Reached on every path; unref calls accept the null messages of an early failure.
  sd_bus_error_free(&error);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace macplatform::desktop
