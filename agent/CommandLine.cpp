// CommandLine.cpp — twhelper's entry point: `twhelper N` labels the Finder
// selection with N, `twhelper -s` publishes the selection snapshot every
// second until it receives the quit Apple event; `--help` and `--version`
// answer on standard output and change nothing.
#include "agent/TWHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "finderkit/MoreFinderEvents.h"
#include "labeldb/LabelDB.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/gestalt/Gestalt.h"
#include "platform/notifications/CFNotificationCenter.h"
#include "proclookup/MoreProcesses.h"

// A faceless agent: background-only, never the front process.
MAC_PROCESS_IDENTITY("twhelper", 'APPL', 'TWhp', modeOnlyBackground);

namespace {

#ifndef TW_VERSION
#define TW_VERSION "unknown"
#endif

const char kUsageMessage[] = "twhelper: wrong usage. what are you doing here, anyway?\n";

const char kHelpMessage[] =
    "Usage: twhelper N\n"
    "       twhelper -s\n"
    "Label the items selected in the Finder with N, from 0 to 7 (0 clears the\n"
    "label), or with -s publish the labels of the selection until asked to quit.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// Systems from 10.3 on get kTWFeatureModernLabels in gTWFeatures.
const SInt32 kLastVersionWithoutModernLabels = 0x102F;

void PrintUsageAndExit() {
  printf("%s", kUsageMessage);
  exit(1);
}

// Help and version as GNU programs give them: on standard output, status 0,
// and 1 with a word on standard error when that output cannot be written.
[[noreturn]] void PrintAndExit(const char* text) {
  if (fputs(text, stdout) == EOF || fflush(stdout) != 0) {
    fprintf(stderr, "twhelper: cannot write to standard output: %s\n", strerror(errno));
    exit(1);
  }
  exit(0);
}

// Labels one item and has the Finder update it. One item's failure does not
// stop the others, so both results are dropped.
void SetLabelOfItem(const FSRef* ref, void* refCon) {
  (void)TWdb_SetLabel(ref, *static_cast<const SInt16*>(refCon));
  (void)MoreFEUpdateItemFSRef(ref);
}

void SetLabelOfSelection(SInt16 label) {
  TWdb_Initialize();
  // The last selected item is labelled first (see ForEachSelectedItem).
  if (ForEachSelectedItem(SetLabelOfItem, &label) > 0) {
    CFNotificationCenterPostNotification(CFNotificationCenterGetDistributedCenter(),
                                         CFSTR("com.tolvane.tintwell"), CFSTR("set-label"), NULL,
                                         true);
  }
  exit(0);
}

void RunServer() {
  if (MoreProcFindProcessBySignature(kMoreFEFinderCreator, kMoreFEFinderType, &gFinderPSN) != noErr) exit(1);

  SInt32 version = 0;
  if (Gestalt(gestaltSystemVersion, &version) == noErr && version > kLastVersionWithoutModernLabels)
    gTWFeatures |= kTWFeatureModernLabels;

  (void)InstallEventLoopTimer(GetMainEventLoop(), 1.0, 0.0, NewEventLoopTimerUPP(EventTimer), NULL,
                              NULL);
  (void)twInitAppleEvents();
  RunApplicationEventLoop();
  exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) PrintUsageAndExit();
  if (strcmp(argv[1], "--help") == 0) PrintAndExit(kHelpMessage);
  if (strcmp(argv[1], "--version") == 0) PrintAndExit("twhelper (tintwell) " TW_VERSION "\n");
  // Label writes (and the server's question whether one would be allowed)
  // follow the Finder information policy the preferences set, tags named
  // as the label table names them.
  macplatform::files::SetFinderInfoPolicy(TWdb_FinderInfoPolicy());
  if (strcmp(argv[1], "-s") == 0) RunServer();

  // Anything else is a label: optional white space and sign, then digits;
  // what follows the digits is ignored. No digit at all is a wrong command
  // line, not the label 0: clearing the labels of the whole selection takes
  // an explicit 0, never a typo such as -S. The number is read in full (not
  // narrowed to int as atoi does), so a number too large for any integer
  // type is out of range, never a wrapped label.
  errno = 0;
  char* end = NULL;
  long label = strtol(argv[1], &end, 10);
  if (end == argv[1] || errno == ERANGE || label < 0 || label > 7) PrintUsageAndExit();
  SetLabelOfSelection(static_cast<SInt16>(label));
  return 0;
}
