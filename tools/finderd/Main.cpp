// Main.cpp — finderd, the stand-in Finder: a background application of
// name "Finder", type 'FNDR' and creator 'MACS' that owns a selection and
// answers the Apple events the system sends the Finder.
//
//   finderd
//
// It runs until it receives 'aevt'/'quit' (`macctl quit Finder`), then exits
// with status 0. Only one runs per user session: a second one says so on
// standard error and exits with status 1, as does one that cannot listen for
// Apple events or whose runtime folder is refused (the folder is named). It
// prints nothing else.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/processes/Processes.h"
#include "tools/common/RuntimeFolderMessage.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

MAC_PROCESS_IDENTITY("Finder", finderd::kFinderType, finderd::kFinderCreator, 0);

namespace finderd {

namespace {

enum class Instance { kOnly, kAnotherRuns, kFailed };

// One Finder per session: an exclusive flock on RUNTIME/finderd.lock, held
// (through a descriptor closed on exec) until the process ends, however it
// ends. The lock is taken before the process registers or listens, so a
// refused second Finder never appears in the process list.
Instance TakeInstanceLock(macplatform::ScopedFlock* lock, OSErr* error) {
  std::string dir;
  *error = macplatform::RuntimeDir(&dir);
  if (*error != noErr) return Instance::kFailed;
  if (lock->Acquire(dir + "/finderd.lock", 0600, macplatform::ScopedFlock::Wait::kDontBlock) == 0)
    return Instance::kOnly;
  if (errno == EWOULDBLOCK) return Instance::kAnotherRuns;
  *error = macplatform::OSErrFromErrno(errno);
  return Instance::kFailed;
}

// The Finder comes to the front when it starts, unless another live process
// is in front already.
void BecomeFrontUnlessAnotherIs() {
  ProcessSerialNumber front = {0, 0};
  ProcessSerialNumber self = {0, kCurrentProcess};
  Boolean same = false;
  if (GetFrontProcess(&front) == noErr && SameProcess(&front, &self, &same) == noErr && !same) return;
  SetFrontProcess(&self);
}

}  // namespace

}  // namespace finderd

int main(int argc, char** argv) {
  using namespace finderd;
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  macplatform::ScopedFlock lock;
  OSErr err = noErr;
  switch (TakeInstanceLock(&lock, &err)) {
    case Instance::kOnly:
      break;
    case Instance::kAnotherRuns:
      std::fprintf(stderr, "finderd: a Finder is already running\n");
      return 1;
    case Instance::kFailed:
      if (const std::string problem = tools::RuntimeFolderProblem(); !problem.empty())
        std::fprintf(stderr, "finderd: %s\n", problem.c_str());
      else
        std::fprintf(stderr, "finderd: cannot take the Finder's lock in the runtime folder (error %d)\n", err);
      return 1;
  }
  err = InstallFinderHandlers();
  ProcessSerialNumber self = {0, 0};
  if (err == noErr) err = GetCurrentProcess(&self);
  if (err != noErr) {
    // Most often the socket cannot be made: a Finder that nobody can reach
    // would only look like one.
    std::fprintf(stderr, "finderd: cannot listen for Apple events or install the Finder's handlers (error %d)\n",
                 err);
    return 1;
  }
  BecomeFrontUnlessAnotherIs();
  RunApplicationEventLoop();
  return 0;
}
