// finderd_hostile_bench.cpp — the round trip of a small 'core'/'getd' of the
// selection to finderd, alone and beside a peer of the same user that
// misbehaves: one that streams requests, one that floods requests and never
// reads a reply, forty connections holding half an 8 MiB frame each, and
// one that leaves finderd without descriptors. Each reports finderd's peak
// resident size.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/core/RuntimeDir.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "testing/TestSupport.h"

namespace {

void FindPrograms() {
  if (std::getenv("TW_BIN_DIR") != nullptr) return;
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
    std::string dir(self);
    setenv("TW_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 1);
  }
}

// A finderd in a private session, with one file selected, and the request.
struct Finder {
  std::unique_ptr<tw::test::PrivateEnvironment> env;
  std::unique_ptr<tw::test::Child> child;
  ProcessSerialNumber psn{0, 0};
  AppleEvent event{typeNull, nullptr};
  std::string frame;  // the same request as raw bytes, for the hostile peers
  bool ok = false;

  Finder() {
    FindPrograms();
    env = std::make_unique<tw::test::PrivateEnvironment>();
    ProcessSerialNumber self;
    GetCurrentProcess(&self);
    child = std::make_unique<tw::test::Child>(std::vector<std::string>{"finderd"});
    if (!tw::test::WaitFor([&] {
          macplatform::processes::Entry entry;
          if (macplatform::processes::FindByCreator('MACS', &entry) != noErr || entry.pid != child->pid()) return false;
          psn = {0, entry.serial};
          return true;
        }))
      return;
    AEBuildError error;
    if (AEBuildAppleEvent(kAECoreSuite, kAEGetData, typeProcessSerialNumber, &psn, sizeof psn, kAutoGenerateReturnID,
                          kAnyTransactionID, &event, &error,
                          "'----':obj {form:prop,want:type(prop),seld:type(sele),from:null()}") != noErr)
      return;
    std::string payload(size_t(AESizeOfFlattenedDesc(&event)), '\0');
    Size actual = 0;
    AEFlattenDesc(&event, payload.data(), Size(payload.size()), &actual);
    const UInt32 header[5] = {'AEfr', 2, 1, 0, UInt32(payload.size())};
    frame = std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
    ok = RoundTrip();
  }
  ~Finder() {
    AppleEvent quit{typeNull, nullptr}, reply{typeNull, nullptr};
    AEBuildError error;
    if (AEBuildAppleEvent(kCoreEventClass, kAEQuitApplication, typeProcessSerialNumber, &psn, sizeof psn,
                          kAutoGenerateReturnID, kAnyTransactionID, &quit, &error, "") == noErr)
      AESend(&quit, &reply, kAEWaitReply, kAENormalPriority, 10 * 60, nullptr, nullptr);
    AEDisposeDesc(&quit);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    child->Wait(10);
    child.reset();
  }
  bool RoundTrip() {
    AppleEvent reply{typeNull, nullptr};
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 30 * 60, nullptr, nullptr);
    AEDisposeDesc(&reply);
    return err == noErr;
  }
  int Connect() const {
    std::string dir;
    if (macplatform::RuntimeSubdir("ae", &dir) != noErr) return -1;
    const std::string path = dir + "/" + std::to_string(child->pid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
  }
  long PeakResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(child->pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
};

void Measure(benchmark::State& state, Finder& finder) {
  for (auto _ : state) {
    if (!finder.RoundTrip()) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.counters["finderd_peak_MiB"] = double(finder.PeakResidentKiB()) / 1024.0;
}

void BM_FinderAlone(benchmark::State& state) {
  Finder finder;
  if (!finder.ok) return state.SkipWithError("no finderd");
  Measure(state, finder);
}
BENCHMARK(BM_FinderAlone)->UseRealTime();

// A forked client that sends 64 requests at a time and then reads their
// replies, without pause, until it is killed.
void BM_FinderBesideAStream(benchmark::State& state) {
  Finder finder;
  if (!finder.ok) return state.SkipWithError("no finderd");
  const int fd = finder.Connect();
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += finder.frame;
  const pid_t streamer = fork();
  if (streamer == 0) {
    std::vector<char> sink(1 << 20);
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    for (;;) {
      if (send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) != ssize_t(burst.size())) _exit(0);
      size_t replies = 0;
      while (replies < 64) {  // each reply is one frame; count their headers
        UInt32 header[5];
        if (recv(fd, header, sizeof header, MSG_WAITALL) != ssize_t(sizeof header)) _exit(0);
        if (recv(fd, sink.data(), header[4], MSG_WAITALL) != ssize_t(header[4])) _exit(0);
        ++replies;
      }
    }
  }
  Measure(state, finder);
  kill(streamer, SIGKILL);
  waitpid(streamer, nullptr, 0);
  close(fd);
}
BENCHMARK(BM_FinderBesideAStream)->UseRealTime();

// A client that has sent requests until finderd stopped reading, and reads
// no reply.
void BM_FinderBesideAFlood(benchmark::State& state) {
  Finder finder;
  if (!finder.ok) return state.SkipWithError("no finderd");
  const int fd = finder.Connect();
  for (int i = 0; i < 100000; ++i)
    if (send(fd, finder.frame.data(), finder.frame.size(), MSG_NOSIGNAL) != ssize_t(finder.frame.size())) break;
  Measure(state, finder);
  close(fd);
}
BENCHMARK(BM_FinderBesideAFlood)->UseRealTime();

// Forty connections, each with all but the last byte of an 8 MiB frame.
void BM_FinderBesideHalfFrames(benchmark::State& state) {
  Finder finder;
  if (!finder.ok) return state.SkipWithError("no finderd");
  const UInt32 header[5] = {'AEfr', 2, 9, 0, 8u << 20};
  const std::string chunk(1 << 20, 'x');
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    const int fd = finder.Connect();
    fds.push_back(fd);
    if (send(fd, header, sizeof header, MSG_NOSIGNAL) != ssize_t(sizeof header)) continue;
    for (size_t left = (8u << 20) - 1; left > 0;) {
      const ssize_t n = send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= size_t(n);
    }
  }
  Measure(state, finder);
  for (int fd : fds) close(fd);
}
BENCHMARK(BM_FinderBesideHalfFrames)->UseRealTime();

// finderd's descriptor limit lowered to what it has open plus three, and
// twenty connections more that each send a request.
void BM_FinderOutOfDescriptors(benchmark::State& state) {
  Finder finder;
  if (!finder.ok) return state.SkipWithError("no finderd");
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(finder.child->pid()) + "/fd")) {
    (void)entry;
    ++open;
  }
  const rlimit tight{rlim_t(open + 3), rlim_t(open + 3)};
  rlimit old{};
  prlimit(finder.child->pid(), RLIMIT_NOFILE, &tight, &old);
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    const int fd = finder.Connect();
    if (fd < 0) continue;
    send(fd, finder.frame.data(), finder.frame.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // finderd's processor use over half a second in which nobody sends.
  clockid_t clock;
  auto cpu = [&] {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  if (clock_getcpuclockid(finder.child->pid(), &clock) == 0) {
    const double before = cpu();
    usleep(500 * 1000);
    state.counters["finderd_idle_cpu_pct"] = (cpu() - before) / 0.5 * 100.0;
  }
  Measure(state, finder);
  for (int fd : fds) close(fd);
}
BENCHMARK(BM_FinderOutOfDescriptors)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
