// Main.cpp — finderd, the stand-in Finder: a background application of
// name "Finder", type 'FNDR' and creator 'MACS' that owns a selection and
// answers the Apple events the system sends the Finder.
//
//   finderd
//   finderd -h | --help | --version   (on standard output, exit status 0)
//
// It runs until it receives 'aevt'/'quit' (`macctl quit Finder`), then exits
// with status 0. Only one runs per user session: a second one says so on
// standard error, with the running one's pid, and exits with status 1, as does one that cannot listen for
// Apple events or whose runtime folder is refused (the folder is named). It
// prints nothing else.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/files/FinderInfoStore.h"
#include "labeldb/LabelDB.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "tools/common/ErrorText.h"
#include "tools/common/RuntimeFolderMessage.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

MAC_PROCESS_IDENTITY("Finder", finderd::kFinderType, finderd::kFinderCreator, 0);

namespace finderd {

namespace {

// One Finder per session: an exclusive flock on RUNTIME/finderd.lock, held
// (through a descriptor closed on exec) until the process ends, however it
// ends. The lock is taken before the process registers or listens, so a
// refused second Finder never appears in the process list. Another Finder
// holding the lock is an answer, not a failure: noErr with `anotherRuns`.
[[nodiscard]] OSErr TakeInstanceLock(macplatform::ScopedFlock* lock, bool* anotherRuns) {
  *anotherRuns = false;
  std::string dir;
  OSErr err = macplatform::RuntimeDir(&dir);
  if (err != noErr) return err;
  if (lock->Acquire(dir + "/finderd.lock", 0600, macplatform::ScopedFlock::Wait::kDontBlock) == 0) return noErr;
  if (errno != EWOULDBLOCK) return macplatform::OSErrFromErrno(errno);
  *anotherRuns = true;
  return noErr;
}

// The Finder comes to the front when it starts, unless another live process
// is in front already.
void BecomeFrontUnlessAnotherIs() {
  ProcessSerialNumber front = {0, 0};
  ProcessSerialNumber self = {0, kCurrentProcess};
  Boolean same = false;
  if (GetFrontProcess(&front) == noErr && SameProcess(&front, &self, &same) == noErr && !same) return;
  // Coming to the front is a courtesy: a Finder that cannot still serves.
  (void)SetFrontProcess(&self);
}

// The pid of the Finder that holds the lock, 0 when the process list does
// not show it (yet).
int RunningFinderPid() {
  std::vector<macplatform::processes::Entry> entries;
  if (macplatform::processes::List(&entries) != noErr) return 0;
  for (const auto& e : entries)
    if (e.type == kFinderType && e.creator == kFinderCreator) return e.pid;
  return 0;
}

constexpr const char kHelp[] =
    "usage: finderd [-h | --help | --version]\n"
    "  the stand-in Finder of this session: it keeps the selection and answers the\n"
    "  Apple events sent to the Finder until it is asked to quit (macctl quit Finder)\n";

}  // namespace

}  // namespace finderd

int main(int argc, char** argv) {
  using namespace finderd;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("finderd %s\n", TW_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "finderd: unknown argument '%s'\n%sTry 'finderd --help' for more.\n", argv[1], kHelp);
    return 2;
  }
  macplatform::ScopedFlock lock;
  bool anotherRuns = false;
  OSErr err = TakeInstanceLock(&lock, &anotherRuns);
  if (err != noErr) {
    if (const std::string problem = tools::RuntimeFolderProblem(); !problem.empty())
      std::fprintf(stderr, "finderd: %s\n", problem.c_str());
    else
      std::fprintf(stderr, "finderd: cannot take the Finder's lock in the runtime folder: %s\n",
                   tools::ErrorText(err).c_str());
    return 1;
  }
  if (anotherRuns) {
    if (const int pid = RunningFinderPid(); pid > 0)
      std::fprintf(stderr, "finderd: a Finder is already running (pid %d)\n", pid);
    else
      std::fprintf(stderr, "finderd: a Finder is already running\n");
    return 1;
  }
  // What a write of Finder information does beyond the label (tags, the
  // form of a new item's Finder information), as the preferences set it;
  // tags named as the label table names them.
  macplatform::files::SetFinderInfoPolicy(TWdb_FinderInfoPolicy());
  err = InstallFinderHandlers();
  ProcessSerialNumber self = {0, 0};
  if (err == noErr) err = GetCurrentProcess(&self);
  if (err != noErr) {
    // Most often the socket cannot be made: a Finder that nobody can reach
    // would only look like one.
    std::fprintf(stderr, "finderd: cannot listen for Apple events or install the Finder's handlers: %s\n",
                 tools::ErrorText(err).c_str());
    return 1;
  }
  BecomeFrontUnlessAnotherIs();
  RunApplicationEventLoop();
  return 0;
}
