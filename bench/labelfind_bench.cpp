// labelfind_bench — `macctl label --find` beside the tools a user has
// without it, over trees of 10,000, 100,000 and 1,000,000 files, in one run:
//
//   macctl      macctl label --find any --count TREE (every labelled item)
//   floor       labelfind_floor TREE: the same walk single-threaded in C
//   getfattr-R  getfattr -R -n user.com.apple.FinderInfo TREE
//   find-exec   find TREE -exec getfattr -n user.com.apple.FinderInfo {} ';'
//               (one process per item: one run, only up to --find-exec-max
//               files)
//
// Each is run once to warm the cache, then --runs times; the median wall
// time is printed, with the peak resident size of the run. The trees are
// made once under --tree (default /work/findbench-tree) and kept: TREE/N
// holds N files, 100 a folder, 100 folders a group; every tenth carries a
// label (1 to 7), mostly as user.com.apple.FinderInfo, a tenth of those as
// Samba's netatalk blob, a tenth as its AfpInfo stream, and one in a
// hundred in a "._NAME" file; a few "._NAME" files hold only a resource
// fork. (osx.com.apple.FinderInfo, the hfsplus form, can only be made on
// an HFS+ volume and is left out.)
//
//   labelfind_bench [--tree DIR] [--sizes N,N,...] [--runs K] [--find-exec-max N]
//                   [--make-only 1]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/FinderInfoForms.h"

extern char** environ;

namespace {

namespace files = macplatform::files;

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string Blob(files::FinderInfoForm form, int label) {
  files::FinderInfoBytes bytes{};
  std::memcpy(bytes.data(), "TEXTttxt", 8);
  bytes[9] = static_cast<UInt8>(label << 1);
  return files::NewFinderInfoBlob(form, bytes, files::ItemDates{1700000000, 1700000000});
}

bool Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "labelfind_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  return ok;
}

// TREE/N, made unless TREE/N/.complete says it is there.
bool MakeTree(const std::string& root, long n) {
  const std::string top = root + "/" + std::to_string(n);
  if (access((top + "/.complete").c_str(), F_OK) == 0) return true;
  std::fprintf(stderr, "labelfind_bench: making %s ...\n", top.c_str());
  std::string rm = "rm -rf '" + top + "'";
  if (std::system(rm.c_str()) != 0) return false;
  mkdir(root.c_str(), 0755);
  if (!Check(mkdir(top.c_str(), 0755) == 0, top)) return false;
  const std::string fork = "fork bytes";
  for (long i = 0; i < n; ++i) {
    const long folder = i / 100, group = folder / 100;
    char dir[64], name[32];
    std::snprintf(dir, sizeof dir, "/g%03ld/f%03ld", group, folder % 100);
    std::snprintf(name, sizeof name, "/file%02ld.txt", i % 100);
    const std::string d = top + dir, path = d + name;
    if (i % 100 == 0) {
      mkdir(Folder(d).c_str(), 0755);
      if (!Check(mkdir(d.c_str(), 0755) == 0, d)) return false;
    }
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (!Check(fd >= 0, path)) return false;
    if (i % 10 == 0) {
      const long k = i / 10;
      const int label = static_cast<int>(k % 7) + 1;
      files::FinderInfoForm form = files::FinderInfoForm::kFinderInfo;
      if (k % 10 == 7) form = files::FinderInfoForm::kNetatalk;
      if (k % 10 == 8) form = files::FinderInfoForm::kStream;
      if (k % 100 == 99) form = files::FinderInfoForm::kAppleDouble;
      const std::string blob = Blob(form, label);
      if (form == files::FinderInfoForm::kAppleDouble) {
        const std::string dbl = d + "/._" + std::string(name + 1);
        FILE* f = std::fopen(dbl.c_str(), "w");
        if (!Check(f != nullptr, dbl)) return false;
        std::fwrite(blob.data(), 1, blob.size(), f);
        std::fclose(f);
      } else if (!Check(fsetxattr(fd, files::FinderInfoFormAttribute(form), blob.data(), blob.size(), 0) == 0, path)) {
        return false;
      }
    } else if (i % 1000 == 501) {
      // A "._NAME" with only a resource fork: read, and no label.
      const std::string dbl = d + "/._" + std::string(name + 1);
      FILE* f = std::fopen(dbl.c_str(), "w");
      if (!Check(f != nullptr, dbl)) return false;
      std::string bytes(26, '\0');
      const unsigned char header[] = {0, 5, 0x16, 7, 0, 2, 0, 0};
      std::memcpy(bytes.data(), header, sizeof header);
      bytes[25] = 1;
      const unsigned char entry[] = {0, 0, 0, 2, 0, 0, 0, 38, 0, 0, 0, 10};
      bytes.append(reinterpret_cast<const char*>(entry), sizeof entry);
      bytes += fork;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    close(fd);
  }
  const int done = open((top + "/.complete").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  close(done);
  return true;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the command and its children
  long maxRssKiB = 0;
  int status = 0;
};

// `command` through sh, its output to /dev/null: wall time and peak size.
Run Time(const std::string& command) {
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    run.status = -1;
    return run;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = status;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

Run Median(const std::string& command, int runs) {
  Time(command);  // warms the cache
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) all.push_back(Time(command));
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return all[all.size() / 2];
}

std::string LoadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  char line[128] = "";
  if (f != nullptr) {
    if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    std::fclose(f);
  }
  std::string s = line;
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree = "/work/findbench-tree";
  std::vector<long> sizes = {10000, 100000, 1000000};
  int runs = 5;
  long findExecMax = 10000;
  bool makeOnly = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--tree") tree = value;
    if (opt == "--runs") runs = std::max(1, std::atoi(value.c_str()));
    if (opt == "--find-exec-max") findExecMax = std::atol(value.c_str());
    if (opt == "--make-only") makeOnly = value == "1";
    if (opt == "--sizes") {
      sizes.clear();
      for (size_t at = 0; at < value.size();) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        sizes.push_back(std::atol(value.substr(at, end - at).c_str()));
        at = end + 1;
      }
    }
  }
  char self[4096] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string bin = Folder(std::string(self, n > 0 ? static_cast<size_t>(n) : 0));
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (long size : sizes)
    if (!MakeTree(tree, size)) return 1;
  if (makeOnly) return 0;
  std::printf("load average before: %s; %ld cores; median of %d warm runs\n\n", LoadAverage().c_str(), cores, runs);
  std::printf("| files | macctl --find | per file | CPU | peak | floor (1 thread) | CPU | floor / cores | "
              "macctl : floor/cores | getfattr -R | getfattr -R : macctl | find -exec getfattr | "
              "peak finding 90%% |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (long size : sizes) {
    const std::string top = tree + "/" + std::to_string(size);
    const Run ours = Median(bin + "/macctl label --find any --count " + top, runs);
    const Run floor = Median(bin + "/labelfind_floor " + top, runs);
    const Run getfattr = Median("getfattr -R -n user.com.apple.FinderInfo " + top, runs);
    const Run none = Median(bin + "/macctl label --find 0 " + top, 1);
    std::string findExec = "not run";
    if (size <= findExecMax) {
      // One process per item: minutes on a loaded machine, so one run,
      // after the others have warmed the cache.
      const Run f = Time("find " + top + " -exec getfattr -n user.com.apple.FinderInfo {} ';'");
      char text[64];
      std::snprintf(text, sizeof text, "%.2f s", f.seconds);
      findExec = text;
    }
    const double perCore = floor.seconds / static_cast<double>(cores);
    std::printf("| %ld | %.3f s | %.2f µs | %.2f s | %.1f MiB | %.3f s | %.2f s | %.3f s | %.2f | %.2f s | %.1fx | %s | "
                "%.1f MiB |\n",
                size, ours.seconds, ours.seconds / static_cast<double>(size) * 1e6, ours.cpuSeconds,
                ours.maxRssKiB / 1024.0, floor.seconds, floor.cpuSeconds, perCore, ours.seconds / perCore,
                getfattr.seconds, getfattr.seconds / ours.seconds, findExec.c_str(), none.maxRssKiB / 1024.0);
    std::fflush(stdout);
  }
  std::printf("\nload average after: %s\n", LoadAverage().c_str());
  return 0;
}
