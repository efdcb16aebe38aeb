// ProcStat.cpp — what /proc tells of a process: its start time and the
// processor time it used (/proc/PID/stat), and of this process its command
// name (/proc/self/comm) and executable (/proc/self/exe).
//
// Every read goes through the seam, so a test can make /proc fail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Clock.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/RegistryInternal.h"

namespace macplatform::processes {

ScopedFd OpenProcStat(pid_t pid) {
  if (pid <= 0) return ScopedFd();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  return ScopedFd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The kernel makes the text afresh for a read at offset 0 and gives all of it
// to one read this size (a short line), so one pread is the whole, consistent
// file; it fails once the process exited.
bool ReadOpenProcStat(int fd, UInt64* startTime, UInt64* cpuTime) {
  char buf[4096];
  const ssize_t n = sys::RetryInterrupted([&] { return sys::Pread(fd, buf, sizeof buf, 0); });
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return false;
  return ParseProcStat(std::string_view(buf, static_cast<size_t>(n)), startTime, cpuTime);
}

bool ReadProcStat(pid_t pid, UInt64* startTime, UInt64* cpuTime) {
  ScopedFd fd = OpenProcStat(pid);
  return fd && ReadOpenProcStat(fd.get(), startTime, cpuTime);
}

// The kernel counts CPU time in clock ticks (1/100 s as a rule), so a figure
// read less than one tick ago is as good as a new one: a process whose list
// entry is kept has its file read at most once per tick. Every event sent by
// signature asks for the figure (the lookup fills the whole record), and
// making the file's text is the costliest part of the lookup.
long long ClockTickNanos() {
  static const long long kTick = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return 1'000'000'000LL / (hz > 0 ? hz : 100);
  }();
  return kTick;
}

bool CpuTime(const Entry& entry, UInt64* cpuTime) {
  UInt64 start = 0;
  ListCache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(entry.serial);
    if (it != cache.entries.end() && it->second.entry.pid == entry.pid &&
        it->second.entry.startTime == entry.startTime) {
      Cached& kept = it->second;
      const long long now = MonotonicNanos();
      if (kept.cpuReadAt >= 0 && now >= kept.cpuReadAt && now - kept.cpuReadAt < ClockTickNanos()) {
        *cpuTime = kept.cpuTime;
        return true;
      }
      if (!kept.stat) kept.stat = OpenProcStat(entry.pid);
      // The start time tells that the file opened by pid is this process's.
      if (kept.stat && ReadOpenProcStat(kept.stat.get(), &start, cpuTime)) {
        if (start != entry.startTime) return false;
        kept.cpuTime = *cpuTime;
        kept.cpuReadAt = now;
        return true;
      }
      kept.stat.Reset();
      kept.cpuReadAt = -1;
    }
  }
  return ReadProcStat(entry.pid, &start, cpuTime) && start == entry.startTime;
}

std::string CommName() {
  std::string comm;
  BoundedRead how;
  how.limit = kMaxFileSize;
  how.privateOnly = true;  // ours, as /proc/self is unless the program is set-id
  if (ReadBoundedFile("/proc/self/comm", how, &comm) != FileRead::kOk) return "process";
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm.empty() ? "process" : comm;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  ssize_t n = sys::Readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return {};
  return path[0] == '/' ? path : std::string();
}

}  // namespace macplatform::processes
