// TwhelperLongRun.cpp — `twhelper -s` publishing the snapshot of a 10,000-item
// Finder selection for many ticks, finderd in front, with the resident size
// and open descriptors of both sampled every EVERY ticks.
//
//   tw_twhelper_longrun [TICKS [EVERY]]      (defaults 1000 and 100)
//
// A tick is counted when the snapshot's scrap file is replaced; the clear and
// the put of one tick come within milliseconds of each other, a tick apart
// is about a second, so replacements closer than half a second are one tick.
// Prints "ticks<tab>seconds<tab>twhelper VmRSS KiB<tab>descriptors<tab>
// finderd VmRSS KiB<tab>descriptors" per sample. Exits 1 when the setup
// fails or no tick comes within a minute. scripts/reliability/longrun.sh
// drives it.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/processes/ProcessRegistry.h"
#include "testing/TestSupport.h"

namespace {

constexpr int kItems = 10000;

using Clock = std::chrono::steady_clock;

// Counts ticks by the replacements of the scrap file.
class TickCounter {
 public:
  explicit TickCounter(std::string path) : path_(std::move(path)) {}
  // Waits for the next tick; false when none came within a minute.
  bool Next() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      struct stat st;
      if (::stat(path_.c_str(), &st) == 0) {
        const std::pair<ino_t, long> stamp{st.st_ino, st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
        if (stamp != last_) {
          last_ = stamp;
          const auto now = Clock::now();
          if (now - counted_ > std::chrono::milliseconds(500)) {
            counted_ = now;
            return true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  std::string path_;
  std::pair<ino_t, long> last_{0, 0};
  Clock::time_point counted_{};
};

}  // namespace

int main(int argc, char** argv) {
  const long ticks = argc > 1 ? std::atol(argv[1]) : 1000;
  const long every = argc > 2 && std::atol(argv[2]) > 0 ? std::atol(argv[2]) : 100;
  tw::test::DefaultBinDirToOwnFolder();
  tw::test::PrivateEnvironment env;
  if (!env.StartSessionBus()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  const std::string folder = env.root() + "/items";
  std::filesystem::create_directories(folder);
  std::vector<std::string> select = {tw::test::BinPath("macctl"), "finder", "select", "-0", "--from-file",
                                     folder + ".list"};
  {
    std::string list;
    const std::string info(32, '\0');
    for (int i = 0; i < kItems; ++i) {
      const std::string item = folder + "/item" + std::to_string(i) + ".txt";
      tw::test::WriteFile(item, "x");
      setxattr(item.c_str(), "user.com.apple.FinderInfo", info.data(), info.size(), 0);
      list += item;
      list += '\0';
    }
    tw::test::WriteFile(folder + ".list", list);
  }
  tw::test::Child finderd({"finderd"});
  namespace mp = macplatform::processes;
  if (!tw::test::WaitFor([&] {
        mp::Entry entry;
        return mp::FindByCreator('MACS', &entry) == noErr && entry.pid == finderd.pid();
      })) {
    std::fprintf(stderr, "finderd did not start\n");
    return 1;
  }
  std::string out, err;
  if (tw::test::Run(select, &out, &err, 600.0) != 0) {
    std::fprintf(stderr, "selecting %d items failed: %s\n", kItems, err.c_str());
    return 1;
  }

  TickCounter counter(env.runtime() + "/macplatform/scraps/com.tolvane.tintwell.scrap");
  tw::test::Child server({"twhelper", "-s"});
  const auto start = Clock::now();
  int status = 0;
  std::printf("ticks\tseconds\ttwhelper_VmRSS_KiB\ttwhelper_fds\tfinderd_VmRSS_KiB\tfinderd_fds\n");
  for (long i = 0; i <= ticks; ++i) {
    if (!counter.Next()) {
      std::fprintf(stderr, "no tick within a minute after %ld ticks\n", i);
      status = 1;
      break;
    }
    if (i % every == 0 || i == ticks) {
      std::printf("%ld\t%.0f\t%ld\t%d\t%ld\t%d\n", i, std::chrono::duration<double>(Clock::now() - start).count(),
                  tw::test::StatusKiB(server.pid(), "VmRSS"), tw::test::OpenDescriptorCount(server.pid()), tw::test::StatusKiB(finderd.pid(), "VmRSS"),
                  tw::test::OpenDescriptorCount(finderd.pid()));
      std::fflush(stdout);
    }
  }
  if (tw::test::Run({tw::test::BinPath("macctl"), "quit", "twhelper"}) != 0 || server.Wait(60) != 0) {
    std::fprintf(stderr, "twhelper did not quit cleanly\n");
    status = 1;
  }
  tw::test::Run({tw::test::BinPath("macctl"), "quit", "Finder"});
  finderd.Wait(30);
  return status;
}
