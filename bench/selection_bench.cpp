// selection_bench.cpp — how selecting, reading the selection and `twhelper 3`
// scale with the number of selected files: 10,000 (the baseline, in the same
// run) and 100,000; 1,000,000 too when TW_BENCH_MILLION is set (it makes a
// million files and takes minutes).
//
// Each benchmark reports its time per item ("per_item_us"), so the larger
// sizes compare with the 10,000 directly. Reading the selection also reports
// the flattened reply per item ("reply_bytes_per_item"); `twhelper 3` its
// peak resident size per item ("twhelper_peak_bytes_per_item", from
// /usr/bin/time) and the Finder's ("finderd_peak_bytes_per_item", VmHWM).
// One tick of `twhelper -s` is timed from the server's start to its first
// snapshot, less the 1.0 s it waits before the first tick.
//
// Everything runs in a private environment with its own stand-in Finder
// (build/bin/finderd). Items are selected by an event of this process, as
// `macctl finder select` does, since a million paths do not fit a command
// line.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/files/Files.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "testing/TestSupport.h"

namespace {

using Desc = macplatform::ae::ScopedDesc;
constexpr SInt32 kTimeoutTicks = 30 * 60 * 60;

struct Setup {
  std::unique_ptr<tw::test::PrivateEnvironment> env;
  std::unique_ptr<tw::test::Child> finder;
  ProcessSerialNumber psn{0, 0};
  std::map<int, std::vector<std::string>> items;  // by count
  bool ok = false;

  Setup() {
    tw::test::DefaultBinDirToOwnFolder();
    env = std::make_unique<tw::test::PrivateEnvironment>();
    env->StartSessionBus();
    finder = std::make_unique<tw::test::Child>(std::vector<std::string>{"finderd"});
    namespace mp = macplatform::processes;
    ok = tw::test::WaitFor([&] {
      mp::Entry entry;
      if (mp::FindByCreator('MACS', &entry) != noErr || entry.pid != finder->pid()) return false;
      psn = {0, entry.serial};
      return true;
    });
  }
  ~Setup() {
    if (finder && finder->running()) {
      tw::test::Run({tw::test::BinPath("macctl"), "quit", "Finder"});
      finder->Wait();
    }
    finder.reset();
  }

  // `count` files of their own folder, made once.
  const std::vector<std::string>& Items(int count) {
    auto& list = items[count];
    if (!list.empty()) return list;
    const std::string folder = env->root() + "/items" + std::to_string(count);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      list.push_back(folder + "/item" + std::to_string(i) + ".txt");
      std::ofstream(list.back()) << "x";
    }
    return list;
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

OSErr SelectionSpecifier(AEDesc* spec) {
  AEDesc key = {typeNull, nullptr};
  const DescType selection = 'sele';
  OSErr err = AECreateDesc(typeType, &selection, sizeof selection, &key);
  if (err != noErr) return err;
  return CreateObjSpecifier('prop', nullptr, 'prop', &key, true, spec);
}

// One request to the Finder; the handler's error, if any, is the result.
OSErr Request(const ProcessSerialNumber& finder, AEEventID id, const AEDesc* data, AppleEvent* reply) {
  Desc target, event, spec;
  OSErr err = AECreateDesc(typeProcessSerialNumber, &finder, sizeof finder, &target);
  if (err == noErr) err = AECreateAppleEvent('core', id, target.get(), kAutoGenerateReturnID, kAnyTransactionID, &event);
  if (err == noErr) err = SelectionSpecifier(&spec);
  if (err == noErr) err = AEPutParamDesc(&event, keyDirectObject, spec.get());
  if (err == noErr && data != nullptr) err = AEPutParamDesc(&event, keyAEData, data);
  if (err == noErr) err = AESend(event.get(), reply, kAEWaitReply, kAENormalPriority, kTimeoutTicks, nullptr, nullptr);
  if (err != noErr) return err;
  SInt32 handlerError = 0;
  DescType type;
  Size size;
  if (AEGetParamPtr(reply, keyErrorNumber, typeSInt32, &type, &handlerError, sizeof handlerError, &size) == noErr)
    return OSErr(handlerError);
  return noErr;
}

// The aliases of `paths`, as `macctl finder select` makes them.
OSErr AliasList(const std::vector<std::string>& paths, AEDesc* list) {
  OSErr err = AECreateList(nullptr, 0, false, list);
  for (const std::string& path : paths) {
    if (err != noErr) break;
    FSRef ref;
    err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    AliasHandle alias = nullptr;
    if (err == noErr) err = FSNewAlias(nullptr, &ref, &alias);
    if (err == noErr) err = AEPutPtr(list, 0, typeAlias, *alias, GetHandleSize(reinterpret_cast<Handle>(alias)));
    if (alias != nullptr) DisposeHandle(reinterpret_cast<Handle>(alias));
  }
  return err;
}

OSErr Select(Setup& s, int count) {
  Desc list, reply;
  OSErr err = AliasList(s.Items(count), &list);
  if (err == noErr) err = Request(s.psn, 'setd', list.get(), &reply);
  return err;
}

long FinderPeakKiB(const Setup& s) {
  std::ifstream status("/proc/" + std::to_string(s.finder->pid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void PerItem(benchmark::State& state, int count) {
  state.counters["items"] = count;
  state.counters["per_item_us"] =
      benchmark::Counter(double(state.iterations()) * count / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `finderd`'s 'setd' of 'sele': the event's aliases resolved, deduplicated and kept.
void BM_Select(benchmark::State& state) {
  Setup& s = TheSetup();
  const int count = int(state.range(0));
  Desc list;
  if (!s.ok || AliasList(s.Items(count), &list) != noErr) {
    state.SkipWithError("no Finder or no items");
    return;
  }
  for (auto _ : state) {
    Desc reply;
    if (Request(s.psn, 'setd', list.get(), &reply) != noErr) {
      state.SkipWithError("select failed");
      break;
    }
  }
  PerItem(state, count);
  state.counters["finderd_peak_bytes_per_item"] = double(FinderPeakKiB(s)) * 1024 / count;
}

// 'getd' of 'sele': the list of specifiers, one reply.
void BM_ReadSelection(benchmark::State& state) {
  Setup& s = TheSetup();
  const int count = int(state.range(0));
  if (!s.ok || Select(s, count) != noErr) {
    state.SkipWithError("no selection");
    return;
  }
  Size flat = 0;
  for (auto _ : state) {
    Desc reply;
    if (Request(s.psn, 'getd', nullptr, &reply) != noErr) {
      state.SkipWithError("reading the selection failed");
      break;
    }
    flat = AESizeOfFlattenedDesc(reply.get());
  }
  PerItem(state, count);
  state.counters["reply_bytes_per_item"] = double(flat) / count;
  state.counters["finderd_peak_bytes_per_item"] = double(FinderPeakKiB(s)) * 1024 / count;
}

// `twhelper 3`, process start to exit.
void BM_Twhelper(benchmark::State& state) {
  Setup& s = TheSetup();
  const int count = int(state.range(0));
  if (!s.ok || Select(s, count) != noErr) {
    state.SkipWithError("no selection");
    return;
  }
  long peakKiB = 0;
  for (auto _ : state) {
    std::string out, err;
    if (tw::test::Run({"/usr/bin/time", "-f", "%M", tw::test::BinPath("twhelper"), "3"}, &out, &err, 3600.0) != 0) {
      state.SkipWithError("twhelper failed");
      break;
    }
    const size_t nl = err.find_last_of('\n', err.size() >= 2 ? err.size() - 2 : 0);
    peakKiB = std::atol(err.c_str() + (nl == std::string::npos ? 0 : nl + 1));
  }
  PerItem(state, count);
  state.counters["twhelper_peak_bytes_per_item"] = double(peakKiB) * 1024 / count;
  state.counters["finderd_peak_bytes_per_item"] = double(FinderPeakKiB(s)) * 1024 / count;
}

// Whether the scrap file exists with another identity or time than `last`.
bool ScrapReplaced(const std::string& path, const struct stat& last) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return st.st_ino != last.st_ino || st.st_mtim.tv_sec != last.st_mtim.tv_sec ||
         st.st_mtim.tv_nsec != last.st_mtim.tv_nsec;
}

// One tick of `twhelper -s` with the Finder in front: the selection request,
// per item one alias request, one label read and the write probe, then the
// snapshot. Timed from the server's start to the snapshot's publication,
// less the 1.0 s before the first tick (the process start is counted: a few
// milliseconds).
void BM_ServerTick(benchmark::State& state) {
  Setup& s = TheSetup();
  const int count = int(state.range(0));
  if (!s.ok || Select(s, count) != noErr) {
    state.SkipWithError("no selection");
    return;
  }
  const std::string scrap = s.env->runtime() + "/macplatform/scraps/com.tolvane.tintwell.scrap";
  for (auto _ : state) {
    struct stat last {};
    stat(scrap.c_str(), &last);
    const auto start = std::chrono::steady_clock::now();
    tw::test::Child server({"twhelper", "-s"});
    const auto deadline = start + std::chrono::hours(1);
    bool published = false;
    while (!published && std::chrono::steady_clock::now() < deadline) {
      published = ScrapReplaced(scrap, last);
      if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tw::test::Run({tw::test::BinPath("macctl"), "quit", "twhelper"});
    server.Wait(600.0);
    if (!published) {
      state.SkipWithError("no snapshot published");
      break;
    }
    state.SetIterationTime(seconds - 1.0);
  }
  PerItem(state, count);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000);
  if (std::getenv("TW_BENCH_MILLION") != nullptr) b->Arg(1000000);
}

BENCHMARK(BM_Select)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadSelection)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Twhelper)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ServerTick)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
