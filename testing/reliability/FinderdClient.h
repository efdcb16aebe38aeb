// FinderdClient.h — what the reliability drivers do to a finderd they run:
// wait for it to register, build the cheap request they repeat (a 'getd' of
// the selection), and ask it to quit.
#pragma once

#include <sys/types.h>

#include "platform/appleevents/AppleEvents.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "testing/TestSupport.h"

namespace tw::reliability {

// Waits until a Finder (creator 'MACS') is in the process list, the one of
// process `pid` when it is not 0, and gives its serial number.
inline bool WaitForFinder(ProcessSerialNumber* psn, pid_t pid = 0) {
  return tw::test::WaitFor([&] {
    macplatform::processes::Entry entry;
    if (macplatform::processes::FindByCreator('MACS', &entry) != noErr) return false;
    if (pid != 0 && entry.pid != pid) return false;
    *psn = {0, entry.serial};
    return true;
  });
}

// The 'core'/'getd' of the Finder's selection, for `event` to own.
inline OSErr BuildSelectionRequest(const ProcessSerialNumber& psn, AppleEvent* event) {
  AEBuildError error;
  return OSErr(AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeProcessSerialNumber, &psn, sizeof psn,
                                 kAutoGenerateReturnID, kAnyTransactionID, event, &error,
                                 "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()}"));
}

// Sends 'aevt'/'quit' and waits up to ten seconds for the answer; the
// caller waits for the process itself.
inline void AskFinderToQuit(const ProcessSerialNumber& psn) {
  AppleEvent quit{typeNull, nullptr}, reply{typeNull, nullptr};
  AEBuildError error;
  if (AEBuildAppleEvent(kCoreEventClass, kAEQuitApplication, typeProcessSerialNumber, &psn, sizeof psn,
                        kAutoGenerateReturnID, kAnyTransactionID, &quit, &error, "") == noErr)
    (void)AESend(&quit, &reply, kAEWaitReply, kAENormalPriority, 10 * 60, nullptr, nullptr);  // gone is fine too
  AEDisposeDesc(&quit);
  AEDisposeDesc(&reply);
}

}  // namespace tw::reliability
