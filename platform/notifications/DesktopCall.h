// DesktopCall.h — one method call to a desktop service (the file manager,
// the notification server) on the session bus. Internal to
// platform/notifications.
//
// Each call opens a short-lived connection of its own: these calls are rare
// (a person asks for an information window, something failed) and must not
// wait on, or mix with, the distributed center's link.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>

#include "platform/core/MacTypes.h"

namespace macplatform::desktop {

// Calls `method` of the interface named like `service` on `object`, with
// the arguments `append` adds (it answers an sd-bus code), and waits up to
// five seconds for the answer. procNotFound when there is no session bus,
// nobody owns the service or nobody answered in time; ioErr for any other
// refusal.
[[nodiscard]] OSErr CallDesktopService(const char* service, const char* object, const char* method,
                                       const std::function<int(sd_bus_message*)>& append);

}  // namespace macplatform::desktop
