// FinderdLongRun.cpp — finderd answering many requests in a row: a small
// 'core'/'getd' of the selection, sent and answered REQUESTS times, with
// finderd's resident size and open descriptors sampled ten times on the way.
//
//   tw_finderd_longrun [REQUESTS]      (default 1000000)
//
// Prints "requests<tab>VmRSS KiB<tab>descriptors" per sample. Exits 1 when a
// request fails. scripts/reliability/longrun.sh drives it.
#include "testing/reliability/FinderdClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const long requests = argc > 1 ? std::atol(argv[1]) : 1000000;
  tw::test::DefaultBinDirToOwnFolder();
  tw::test::PrivateEnvironment env;
  ProcessSerialNumber self;
  GetCurrentProcess(&self);
  tw::test::Child finderd({"finderd"});
  ProcessSerialNumber psn{0, 0};
  if (!tw::reliability::WaitForFinder(&psn, finderd.pid())) {
    std::fprintf(stderr, "finderd did not start\n");
    return 1;
  }
  AppleEvent event{typeNull, nullptr};
  if (tw::reliability::BuildSelectionRequest(psn, &event) != noErr) return 1;
  int status = 0;
  std::printf("requests\tVmRSS_KiB\tdescriptors\n");
  for (long i = 0; i <= requests; ++i) {
    if (i % (requests / 10 > 0 ? requests / 10 : 1) == 0 || i == requests) {
      std::printf("%ld\t%ld\t%d\n", i, tw::test::StatusKiB(finderd.pid(), "VmRSS"), tw::test::OpenDescriptorCount(finderd.pid()));
      std::fflush(stdout);
    }
    if (i == requests) break;
    AppleEvent reply{typeNull, nullptr};
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 30 * 60, nullptr, nullptr);
    AEDisposeDesc(&reply);
    if (err != noErr) {
      std::fprintf(stderr, "request %ld failed: %d\n", i, err);
      status = 1;
      break;
    }
  }
  AEDisposeDesc(&event);
  tw::reliability::AskFinderToQuit(psn);
  finderd.Wait(10);
  return status;
}
