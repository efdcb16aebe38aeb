// macctl notify — post or watch distributed notifications.
//
//   macctl notify post NAME [OBJECT]   posts one notification (no object when
//                                      OBJECT is left out)
//   macctl notify listen NAME          prints "NAME<tab>OBJECT" for every
//                                      notification called NAME (an empty
//                                      OBJECT when it has none), one flushed
//                                      line each, until killed
//
// Without a reachable session bus nothing could be posted or received: both
// verbs say so on standard error and exit with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/corefoundation/CoreFoundation.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/notifications/CFNotificationCenter.h"
#include "platform/corefoundation/StringUTF8.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

const char kHelp[] =
    "usage: macctl notify post NAME [OBJECT]\n"
    "       macctl notify listen NAME\n"
    "  post one distributed notification, or print NAME<tab>OBJECT for each one\n"
    "  called NAME until killed\n";

using macplatform::cf::CreateStringFromUTF8;
using macplatform::cf::UTF8Text;

void PrintNotification(CFNotificationCenterRef, void*, CFStringRef name, const void* object,
                       CFDictionaryRef) {
  std::printf("%s\t%s\n", UTF8Text(name).c_str(), UTF8Text(static_cast<CFStringRef>(object)).c_str());
  std::fflush(stdout);
}

int Notify(const Args& all) {
  if (all.empty()) return UsageError("notify", "no verb given");
  const std::string& verb = all[0];
  if (verb != "post" && verb != "listen") return UsageError("notify", "unknown verb '" + verb + "'");
  Args args = {verb};
  if (const int status = ParseOperands("notify", Args(all.begin() + 1, all.end()), &args)) return status;
  if (args.size() < 2) return UsageError("notify", verb + " needs a NAME");
  const size_t most = verb == "post" ? 3 : 2;
  if (args.size() > most) return UsageError("notify", "unexpected '" + args[most] + "'");
  if (!MacPlatformSessionBusReachable()) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return Fail("notify", std::string("cannot reach the session bus (DBUS_SESSION_BUS_ADDRESS ") +
                              (address != nullptr ? "is " + std::string(address) : std::string("is not set")) +
                              "): nothing can be " + (verb == "post" ? "posted" : "heard"));
  }
  if (verb == "post" && args.size() <= 3) {
    CFStringRef name = CreateStringFromUTF8(args[1]);
    CFStringRef object = args.size() == 3 ? CreateStringFromUTF8(args[2]) : nullptr;
    if (name == nullptr || (args.size() == 3 && object == nullptr)) {
      if (name != nullptr) CFRelease(name);
      return Fail("notify", "the name and the object must be UTF-8");
    }
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(), name, object,
                                         nullptr, true);
    CFRelease(name);
    if (object != nullptr) CFRelease(object);
    return 0;
  }
  if (verb == "listen" && args.size() == 2) {
    CFStringRef name = CreateStringFromUTF8(args[1]);
    if (name == nullptr) return Fail("notify", "the name must be UTF-8");
    static int observer;
    CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), &observer,
                                    PrintNotification, name, nullptr,
                                    kCFNotificationSuspensionBehaviorDeliverImmediately);
    CFRelease(name);
    RunApplicationEventLoop();  // until killed
    return 0;
  }
  return 2;
}

}  // namespace

MACCTL_COMMAND("notify", "notify post NAME [OBJECT] | notify listen NAME   post or watch notifications",
               Notify, kHelp);

}  // namespace macctl
