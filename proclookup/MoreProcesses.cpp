// MoreProcesses.cpp — process lookup over the Process Manager; keeps no state.
#include "proclookup/MoreProcesses.h"

#include <cstddef>

namespace {

// Wraps Process Manager calls so that a caller gets one process's information, or a single field
// of it. A null serial number means the current process through kCurrentPSN. Each getter prepares
// a ProcessInfoRec with MoreProcInitInfo, points in only the output it wants (a name or an app
// file), calls GetProcessInformation and returns that status unchanged. The find operations walk
// the process list with GetNextProcess, starting from kNoProcess.
const ProcessSerialNumber kCurrentPSN = {0, kCurrentProcess};

// A record for GetProcessInformation with the classic length and no name or
// file wanted.
void MoreProcInitInfo(ProcessInfoRec* info) {
  // The classic size tells GetProcessInformation how much of the record to fill, and the NULL name
  // and spec mean it writes neither.
  info->processInfoLength = kProcessInfoRecClassicSize;
  info->processName = NULL;
  info->processAppSpec = NULL;
}

// The walk shared by the two find operations: the first process whose
// creator matches and, when `matchType` is set, whose type matches too.
OSStatus MoreProcFindProcess(OSType creator, Boolean matchType, OSType type, ProcessSerialNumber* psn) {
  OSStatus err;
  ProcessInfoRec info;

  if (psn == NULL) return paramErr;
  // Starting from kNoProcess makes the first GetNextProcess call yield the first process.
  psn->highLongOfPSN = 0;
  psn->lowLongOfPSN = kNoProcess;
  for (;;) {
    err = GetNextProcess(psn);
    if (err != noErr) return err;  // procNotFound after the last process
    // A process whose information can't be read is skipped, and the walk goes on instead of
    // failing.
    if (MoreProcGetProcessInformation(psn, &info) != noErr) continue;  // quit meanwhile
    if (info.processSignature == creator && (!matchType || info.processType == type)) return noErr;
  }
}

}  // namespace

OSStatus MoreProcFindProcessBySignature(OSType creator, OSType type, ProcessSerialNumber* psn) {
  return MoreProcFindProcess(creator, true, type, psn);
}

OSStatus MoreProcFindProcessByCreator(OSType creator, ProcessSerialNumber* psn) {
  // With matchType false the type is never compared, so the 0 passed here has no effect.
  return MoreProcFindProcess(creator, false, 0, psn);
}

OSStatus MoreProcGetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info) {
  if (info == NULL) return paramErr;
  if (psn == NULL) psn = &kCurrentPSN;
  MoreProcInitInfo(info);
  return GetProcessInformation(psn, info);
}

OSStatus MoreProcGetProcessName(const ProcessSerialNumber* psn, StringPtr name) {
  ProcessInfoRec info;

  if (name == NULL) return paramErr;
  if (psn == NULL) psn = &kCurrentPSN;
  MoreProcInitInfo(&info);
  // Only this call asks for the name, so GetProcessInformation writes it straight into the
  // caller's buffer.
  info.processName = name;
  return GetProcessInformation(psn, &info);
}

OSStatus MoreProcGetProcessTypeSignature(const ProcessSerialNumber* psn, OSType* type, OSType* creator) {
  OSStatus err;
  ProcessInfoRec info;

  if (type == NULL || creator == NULL) return paramErr;
  if (psn == NULL) psn = &kCurrentPSN;
  MoreProcInitInfo(&info);
  err = GetProcessInformation(psn, &info);
  if (err == noErr) {
    *type = info.processType;
    *creator = info.processSignature;
  }
  return err;
}

OSStatus MoreProcGetProcessAppFile(const ProcessSerialNumber* psn, FSSpec* appFile) {
  ProcessInfoRec info;

  if (appFile == NULL) return paramErr;
  if (psn == NULL) psn = &kCurrentPSN;
  MoreProcInitInfo(&info);
  info.processAppSpec = appFile;
  return GetProcessInformation(psn, &info);
}

OSStatus MoreProcGetCurrentProcessFSSpec(FSSpec* appFile) { return MoreProcGetProcessAppFile(NULL, appFile); }

OSStatus MoreProcIsProcessBackgroundOnly(const ProcessSerialNumber* psn, Boolean* backgroundOnly) {
  OSStatus err;
  ProcessInfoRec info;

  if (backgroundOnly == NULL) return paramErr;
  err = MoreProcGetProcessInformation(psn, &info);
  // Only the modeOnlyBackground bit is tested, and the answer is always stored as exactly 1 or 0.
  if (err == noErr) *backgroundOnly = (info.processMode & modeOnlyBackground) != 0 ? 1 : 0;
  return err;
}

Boolean MoreProcIsProcessAtFront(const ProcessSerialNumber* psn) {
  ProcessSerialNumber front;
  Boolean same = false;

  if (psn == NULL) psn = &kCurrentPSN;
  // Any failure, either in finding the front process or in comparing, is reported as not at front.
  if (GetFrontProcess(&front) != noErr) return false;
  if (SameProcess(psn, &front, &same) != noErr) return false;
  return same ? true : false;
}
