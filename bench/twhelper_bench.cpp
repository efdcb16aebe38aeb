// twhelper_bench.cpp — `twhelper 3` over a Finder selection of 10,000 files,
// beside a baseline measured in the same run (the same number of bare
// Unix-socket round trips and one-way messages, plus the same Finder
// information read-modify-writes), and the cost of one `twhelper -s` tick
// over the same selection.
//
// Everything runs in a private environment: its own runtime folder, session
// bus and stand-in Finder (build/bin/finderd).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/ProcessRegistry.h"
#include "bench/SocketPeer.h"
#include "testing/TestSupport.h"

namespace {

constexpr int kItems = 10000;
// Sizes on the wire of the alias request ('core'/'getd' of a name
// specifier, 'rtyp' 'alis') and of its reply (an alias record).
constexpr size_t kRequestBytes = 240;
constexpr size_t kReplyBytes = 180;
constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";

struct Setup {
  std::unique_ptr<tw::test::PrivateEnvironment> env;
  std::unique_ptr<tw::test::Child> finder;
  std::vector<std::string> items;
  std::string scrap;
  bool ok = false;

  Setup() {
    tw::test::DefaultBinDirToOwnFolder();
    env = std::make_unique<tw::test::PrivateEnvironment>();
    env->StartSessionBus();
    scrap = env->runtime() + "/macplatform/scraps/com.tolvane.tintwell.scrap";
    const std::string folder = env->root() + "/items";
    std::filesystem::create_directories(folder);
    std::string info(32, '\0');
    info[8] = 0x40;  // some other Finder flag, kept by every write
    for (int i = 0; i < kItems; ++i) {
      items.push_back(folder + "/item" + std::to_string(i) + ".txt");
      tw::test::WriteFile(items.back(), "x");
      setxattr(items.back().c_str(), kFinderInfo, info.data(), info.size(), 0);
    }
    finder = std::make_unique<tw::test::Child>(std::vector<std::string>{"finderd"});
    namespace mp = macplatform::processes;
    if (!tw::test::WaitFor([&] {
          mp::Entry entry;
          return mp::FindByCreator('MACS', &entry) == noErr && entry.pid == finder->pid();
        }))
      return;
    std::vector<std::string> select = {tw::test::BinPath("macctl"), "finder", "select"};
    select.insert(select.end(), items.begin(), items.end());
    ok = tw::test::Run(select) == 0;
  }
  ~Setup() {
    if (finder && finder->running()) {
      tw::test::Run({tw::test::BinPath("macctl"), "quit", "Finder"});
      finder->Wait();
    }
    finder.reset();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_TwhelperSetLabel(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no Finder with a selection");
    return;
  }
  for (auto _ : state) {
    std::string out, err;
    if (tw::test::Run({tw::test::BinPath("twhelper"), "3"}, &out, &err, 600.0) != 0) {
      state.SkipWithError("twhelper failed");
      break;
    }
  }
  state.counters["items"] = kItems;
}
BENCHMARK(BM_TwhelperSetLabel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What twhelper's work costs at the least: per item one round trip (the
// alias request), one message without an answer (the update request) and one
// read-modify-write of the Finder information; plus the one round trip of
// the selection request. The peer is another process, as the Finder is.
void BM_Baseline(benchmark::State& state) {
  Setup& s = TheSetup();
  tw::bench::SocketPeer finder(kRequestBytes, kReplyBytes);
  if (!finder.ok()) {
    state.SkipWithError("no peer");
    return;
  }
  bool broken = false;
  for (auto _ : state) {
    broken = !finder.RoundTrip();
    for (int i = 0; i < kItems && !broken; ++i) {
      broken = !finder.RoundTrip();
      char info[32];
      const char* path = s.items[size_t(i)].c_str();
      if (getxattr(path, kFinderInfo, info, sizeof info) != sizeof info) broken = true;
      info[9] = char((info[9] & ~0x0E) | (3 << 1));
      if (setxattr(path, kFinderInfo, info, sizeof info, 0) != 0) broken = true;
      if (!finder.Tell()) broken = true;
    }
    if (broken) {
      state.SkipWithError("baseline broke");
      break;
    }
  }
  state.counters["items"] = kItems;
}
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The second floor: exactly the system calls that the safety checks need per
// item, and nothing of our own code around them. The baseline's round trip
// and one-way message, and for the label: the item held by an O_PATH open,
// its identity checked through that descriptor (statx), the attributes
// listed and the Finder information read through /proc/self/fd/N, the look
// for "._NAME" (every form of the Finder information is found), the write
// and the close. What BM_TwhelperSetLabel takes beyond this is what our
// code adds; what this takes beyond BM_Baseline is what the checks cost.
void BM_SameChecksFloor(benchmark::State& state) {
  Setup& s = TheSetup();
  tw::bench::SocketPeer finder(kRequestBytes, kReplyBytes);
  if (!finder.ok()) {
    state.SkipWithError("no peer");
    return;
  }
  // The identities the checks compare with, as an FSRef records them.
  struct Known {
    unsigned long long device, inode;
    long long birth;
  };
  std::vector<Known> known;
  std::vector<std::string> doubles;
  for (const std::string& item : s.items) {
    struct statx st {};
    if (statx(AT_FDCWD, item.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
      state.SkipWithError("no item");
      return;
    }
    known.push_back({makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_btime.tv_sec});
    const size_t slash = item.rfind('/');
    doubles.push_back(item.substr(0, slash + 1) + "._" + item.substr(slash + 1));
  }
  bool broken = false;
  for (auto _ : state) {
    broken = !finder.RoundTrip();
    for (int i = 0; i < kItems && !broken; ++i) {
      broken = !finder.RoundTrip();
      const size_t at = size_t(i);
      const int fd = open(s.items[at].c_str(), O_PATH | O_CLOEXEC);
      struct statx st {};
      if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
          makedev(st.stx_dev_major, st.stx_dev_minor) != known[at].device || st.stx_ino != known[at].inode ||
          st.stx_btime.tv_sec != known[at].birth) {
        broken = true;
      } else {
        char proc[32], names[1024], info[512];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (listxattr(proc, names, sizeof names) <= 0) broken = true;
        if (getxattr(proc, kFinderInfo, info, sizeof info) != 32) broken = true;
        const int other = open(doubles[at].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (other >= 0) close(other);
        info[9] = char((info[9] & ~0x0E) | (3 << 1));
        if (setxattr(proc, kFinderInfo, info, 32, 0) != 0) broken = true;
      }
      if (fd >= 0) close(fd);
      if (!finder.Tell()) broken = true;
    }
    if (broken) {
      state.SkipWithError("floor broke");
      break;
    }
  }
  state.counters["items"] = kItems;
}
BENCHMARK(BM_SameChecksFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The scrap file's identity; it changes every time the server replaces it.
std::pair<ino_t, long> Stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
}

// Waits for the next replacement of the scrap; its time, or a negative
// value when none came within a minute.
double NextTick(const std::string& path, std::pair<ino_t, long>* last) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto stamp = Stamp(path);
    if (stamp != *last && stamp.first != 0) {
      *last = stamp;
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return -1;
}

// One tick of `twhelper -s` while the Finder is in front: the time between
// two publications of the snapshot, less the 1.0 s the server waits between
// ticks.
void BM_ServerTick(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) {
    state.SkipWithError("no Finder with a selection");
    return;
  }
  tw::test::Child server({"twhelper", "-s"});
  std::pair<ino_t, long> last = Stamp(s.scrap);
  double previous = NextTick(s.scrap, &last);
  for (auto _ : state) {
    double now = NextTick(s.scrap, &last);
    if (previous < 0 || now < 0) {
      state.SkipWithError("no snapshot published");
      break;
    }
    state.SetIterationTime(now - previous - 1.0);
    previous = now;
  }
  tw::test::Run({tw::test::BinPath("macctl"), "quit", "twhelper"});
  server.Wait();
  state.counters["items"] = kItems;
}
BENCHMARK(BM_ServerTick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// ---------------------------------------------------------------------------
// GVfs metadata beside each label (files/LabelMetadata.h): `twhelper N` over
// 1,000 selected files with gvfsd-metadata on the session bus, the switch
// (LabelGVfsMetadata) on and off, the files in the home folder (GVfs's
// "home" database) or elsewhere (where GVfs asks its daemon which database
// for every read and write); "us_per_item" is the run's time divided by
// the items. Each run alternates two labels, so that every item's
// metadata changes. A world of its own, made and removed within the
// benchmark, so that the environment of the others is left as it was.
constexpr int kMetadataItems = 1000;

void RunLabelMetadata(benchmark::State& state, bool on, bool inHome) {
  tw::test::PrivateEnvironment env;
  if (!env.StartSessionBusWithGVfs()) {
    state.SkipWithError("no GVfs to start on a private bus");
    return;
  }
  const std::string folder = (inHome ? env.home() : env.root()) + "/items";
  std::filesystem::create_directories(folder);
  std::vector<std::string> items;
  for (int i = 0; i < kMetadataItems; ++i) {
    items.push_back(folder + "/item" + std::to_string(i) + ".txt");
    tw::test::WriteFile(items.back(), "x");
  }
  if (!on)
    tw::test::Run({tw::test::BinPath("macctl"), "defaults", "write", "org.macplatform.files", "LabelGVfsMetadata",
                   "-bool", "false"});
  tw::test::Child finder(std::vector<std::string>{"finderd"});
  namespace mp = macplatform::processes;
  std::vector<std::string> select = {tw::test::BinPath("macctl"), "finder", "select"};
  select.insert(select.end(), items.begin(), items.end());
  if (!tw::test::WaitFor([&] {
        mp::Entry entry;
        return mp::FindByCreator('MACS', &entry) == noErr && entry.pid == finder.pid();
      }) ||
      tw::test::Run(select) != 0) {
    state.SkipWithError("no Finder with a selection");
    return;
  }
  // One run first, outside the timing: it starts gvfsd and gvfsd-metadata.
  tw::test::Run({tw::test::BinPath("twhelper"), "1"});
  int label = 2;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (tw::test::Run({tw::test::BinPath("twhelper"), std::to_string(label)}, nullptr, nullptr, 600.0) != 0) {
      state.SkipWithError("twhelper failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    label = label == 2 ? 6 : 2;
  }
  state.counters["items"] = kMetadataItems;
  if (state.iterations() > 0)
    state.counters["us_per_item"] =
        seconds * 1e6 / (static_cast<double>(kMetadataItems) * static_cast<double>(state.iterations()));
  tw::test::Run({tw::test::BinPath("macctl"), "quit", "Finder"});
  finder.Wait();
}

// Argument: 1 for files in the home folder, 0 elsewhere.
void BM_LabelMetadataOn(benchmark::State& state) { RunLabelMetadata(state, true, state.range(0) == 1); }
void BM_LabelMetadataOff(benchmark::State& state) { RunLabelMetadata(state, false, state.range(0) == 1); }
BENCHMARK(BM_LabelMetadataOff)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LabelMetadataOn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
