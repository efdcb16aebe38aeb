// FinderdHostile.cpp — finderd given hostile files and requests, while
// another client keeps asking it something cheap.
//
//   tw_finderd_hostile            lays out the files, runs every request
//   tw_finderd_hostile probe FILE (internal) the probe client: 'core'/'getd'
//                                 of the selection in a loop, one line
//                                 "start_ns<tab>latency_ns" per answer in
//                                 FILE, until FILE.stop exists
//
// In a private root (a runtime folder, home, data folders of its own) it
// lays out: a Trash holding a shared folder (mode 1777) whose subfolder
// another process keeps swapping with a symbolic link to a victim folder;
// the same shared folder, with a FIFO, to duplicate; a Trash whose files/
// and info/ are symbolic links into the victim folder; a Trash being filled
// while it is emptied; a `._NAME` of 65,535 AppleDouble entries; forks of
// 32,768 and 65,535 types; a fork whose references (millions) all share
// one 255-byte name; a custom icon family of 200,000 entries; an icon theme
// listing thousands of folders, each with links to one PNG that fails to
// decode; scripts of 20,000-term `+`, `and` and `&` chains. Each request is
// sent with macctl (a request that finderd does not see, such as `rez
// list`, is still run: it must end, and not by a signal).
//
// Prints, per request, its exit status, its time, the probe's worst answer
// during it and finderd's VmRSS/VmHWM after it; then the worst probe answer
// overall, finderd's VmHWM and VmRSS, and whether the victim folder is as
// it was, byte for byte. Exits 1 when the worst answer took more than 1 s,
// VmHWM passed 128 MiB, the victim changed, a copy holds the victim's bytes,
// an item left in the Trash has no information file, finderd died, or a
// request ended by a signal or did not end.
// scripts/reliability/hostile.sh drives it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/resourcetypes/tests/IconFixtures.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "platform/resources/tests/Fixtures.h"
#include "testing/TestSupport.h"
#include "testing/reliability/FinderdClient.h"

namespace fs = std::filesystem;

namespace {

constexpr double kMaxLatencySeconds = 1.0;
constexpr long kMaxHWMKiB = 128 * 1024;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- The probe client -------------------------------------------------------

int Probe(const std::string& log) {
  ProcessSerialNumber self;
  GetCurrentProcess(&self);
  ProcessSerialNumber psn{0, 0};
  if (!tw::reliability::WaitForFinder(&psn)) {
    std::fprintf(stderr, "probe: finderd not found\n");
    return 1;
  }
  AppleEvent event{typeNull, nullptr};
  if (tw::reliability::BuildSelectionRequest(psn, &event) != noErr) return 1;
  FILE* out = std::fopen(log.c_str(), "w");
  if (out == nullptr) return 1;
  const std::string stop = log + ".stop";
  int status = 0;
  while (::access(stop.c_str(), F_OK) != 0) {
    AppleEvent reply{typeNull, nullptr};
    const long long start = NowNs();
    // A minute before giving up: a stalled finderd shows as a long answer.
    const OSErr err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    const long long took = NowNs() - start;
    AEDisposeDesc(&reply);
    std::fprintf(out, "%lld\t%lld\t%d\n", start, took, err);
    std::fflush(out);
    if (err != noErr) status = 1;
    ::usleep(5000);
  }
  std::fclose(out);
  AEDisposeDesc(&event);
  return status;
}

struct ProbeAnswer {
  long long start = 0, took = 0;
  int err = 0;
};

std::vector<ProbeAnswer> ReadProbe(const std::string& log) {
  std::vector<ProbeAnswer> answers;
  std::ifstream in(log);
  ProbeAnswer a;
  while (in >> a.start >> a.took >> a.err) answers.push_back(a);
  return answers;
}

// ---- Files ------------------------------------------------------------------

void Write(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  tw::test::WriteFile(path, bytes);
  ::chmod(path.c_str(), mode);
}

void MakeDir(const std::string& path, mode_t mode = 0755) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

// What a folder holds, walked without following links: per relative path,
// its kind and mode and its bytes (a file's contents, a link's target).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) what += tw::test::ReadFile(path);
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(path, ec).string();
    all[path.substr(root.size())] = what;
  }
  return all;
}

// Regular files under `root` (not following links) whose bytes hold `marker`.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& marker) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        tw::test::ReadFile(it->path().string()).find(marker) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

// An AppleDouble file holding Finder information whose flags have the
// custom icon bit (so that finderd reads the fork for the icon) and `fork`.
std::string AppleDoubleWithIconFlag(const std::string& fork) {
  std::string f = resfixtures::AppleDoubleWith(fork);
  f[50 + 8] = 0x04;  // Finder flags, high byte: kHasCustomIcon
  return f;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  return iconfixtures::BE32(unsigned(data.size())) + type + data + iconfixtures::BE32(Crc32(type + data));
}

// A 32x32 PNG whose header is sound and whose image data is not zlib: it
// fails only once decoding starts.
std::string BadPng() {
  std::string ihdr = iconfixtures::BE32(32) + iconfixtures::BE32(32) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", std::string(64, '\x5A')) +
         PngChunk("IEND", "");
}

// ---- Requests -----------------------------------------------------------------

struct Outcome {
  std::string name;
  int status = 0;
  double seconds = 0;
  double worstProbe = 0;
  long rss = 0, hwm = 0;
  std::string err;
};

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  if (s.size() > 160) s = s.substr(0, 157) + "...";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "probe") return Probe(argv[2]);
  tw::test::DefaultBinDirToOwnFolder();
  tw::test::PrivateEnvironment env;
  const std::string root = env.root();
  const std::string data = env.home() + "/.local/share", share = root + "/share";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The theme's folder first; the system's after it for the MIME database.
  ::setenv("XDG_DATA_DIRS", (share + ":/usr/local/share:/usr/share").c_str(), 1);
  const std::string trash = data + "/Trash", tree = root + "/tree", victim = root + "/victim";
  const std::string marker = "VICTIM-BYTES-" + std::to_string(::getpid()) + "-do-not-copy";
  const auto t0 = std::chrono::steady_clock::now();

  // The victim: outside every tree a request names.
  Write(victim + "/secret", marker + " mode 700\n", 0700);
  Write(victim + "/a.txt", marker + " a\n");
  Write(victim + "/sub/b.txt", marker + " b\n");
  Write(victim + "/files-target/kept", marker + " kept\n");
  Write(victim + "/info-target/kept.trashinfo", "[Trash Info]\nPath=/kept\nDeletionDate=2026-01-01T00:00:00\n");
  ::chmod(victim.c_str(), 0755);
  const auto before = Snapshot(victim);

  // A shared folder (mode 1777) with a subfolder and links out to the
  // victim; one in the Trash, one in the tree to duplicate, and one with a
  // FIFO as well (a copy stops at the FIFO, so the racer's copy has none).
  auto sharedFolder = [&](const std::string& at) {
    MakeDir(at, 01777);
    Write(at + "/sub/own.txt", "own\n");
    Write(at + "/plain.txt", "plain\n");
    fs::create_directory_symlink(victim, at + "/to-victim");
    fs::create_symlink(victim + "/secret", at + "/to-secret");
    MakeDir(at + "/swap");
  };
  MakeDir(trash + "/files", 0700);
  MakeDir(trash + "/info", 0700);
  ::chmod(trash.c_str(), 0700);
  sharedFolder(trash + "/files/shared");
  Write(trash + "/info/shared.trashinfo", "[Trash Info]\nPath=" + tree + "/shared\nDeletionDate=2026-01-01T00:00:00\n");
  sharedFolder(tree + "/shared");
  sharedFolder(tree + "/withfifo");
  ::mkfifo((tree + "/withfifo/fifo").c_str(), 0644);
  ::mkfifo((trash + "/files/shared/fifo").c_str(), 0644);
  MakeDir(tree + "/copies");

  // A `._NAME` table of 65,535 entries.
  Write(tree + "/full", "text");
  Write(tree + "/._full", resfixtures::AppleDoubleWithEntries(65535));
  // Forks of 32,768 and 65,535 types, and one of references sharing a name.
  const size_t refTypes = std::getenv("TW_HOSTILE_REF_TYPES") ? std::atol(std::getenv("TW_HOSTILE_REF_TYPES")) : 52;
  Write(tree + "/types32k", "x");
  Write(tree + "/._types32k", AppleDoubleWithIconFlag(resfixtures::ManyTypesFork(32768)));
  Write(tree + "/types64k", "x");
  Write(tree + "/._types64k", AppleDoubleWithIconFlag(resfixtures::ManyTypesFork(65535)));
  Write(tree + "/names", "x");
  Write(tree + "/._names",
        AppleDoubleWithIconFlag(resfixtures::SharedReferencesFork(refTypes, 65536, std::string(255, 'n'))));
  const long namesSize = long(fs::file_size(tree + "/._names"));
  // An icon family of 200,000 empty entries, and a small one to set.
  {
    std::string family = "icns" + iconfixtures::BE32(8 + 200000 * 8);
    for (unsigned i = 0; i < 200000; ++i) family += iconfixtures::BE32(0x54000000u + i) + iconfixtures::BE32(8);
    Write(tree + "/family.icns", family);
    Write(tree + "/small.icns", iconfixtures::Family({{"ic09", std::string(16384, 'p')}}));
    Write(tree + "/iconned", "x");
  }
  // An icon theme of many folders, each with links to one PNG that fails.
  const int themeFolders = std::getenv("TW_HOSTILE_THEME_FOLDERS") ? std::atoi(std::getenv("TW_HOSTILE_THEME_FOLDERS"))
                                                                    : 10000;
  {
    const std::string theme = share + "/icons/hicolor";
    Write(theme + "/bad.png", BadPng());
    std::string dirs;
    for (int i = 0; i < themeFolders; ++i) {
      const std::string dir = std::string(i % 2 ? "16x16" : "32x32") + "/d" + std::to_string(i);
      dirs += (i ? "," : "") + dir;
      MakeDir(theme + "/" + dir);
      for (const char* name : {"text-plain", "text-x-generic", "application-octet-stream", "application-x-generic"})
        fs::create_symlink(theme + "/bad.png", theme + "/" + dir + "/" + name + ".png");
    }
    Write(theme + "/index.theme", "[Icon Theme]\nName=hicolor\nDirectories=" + dirs + "\n");
    Write(tree + "/note.txt", "hello\n");
  }
  // Scripts: 20,000-term chains.
  {
    std::string plus = "return 1", conj = "return true", cat = "return \"a\"";
    for (int i = 1; i < 20000; ++i) {
      plus += " + 1";
      conj += " and true";
      cat += " & \"a\"";
    }
    Write(tree + "/plus.ascr", plus);
    Write(tree + "/and.ascr", conj);
    Write(tree + "/cat.ascr", cat);
  }
  const double layoutSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("laid out in %.1f s: ._names %ld bytes (%zu x 65,536 references), theme of %d folders\n",
              layoutSeconds, namesSize, refTypes, themeFolders);

  // finderd, and the probe asking it.
  ProcessSerialNumber self;
  GetCurrentProcess(&self);
  tw::test::Child finderd({"finderd"});
  ProcessSerialNumber psn{0, 0};
  if (!tw::reliability::WaitForFinder(&psn, finderd.pid())) {
    std::fprintf(stderr, "finderd did not start\n");
    return 1;
  }
  const std::string probeLog = root + "/probe.log";
  tw::test::Child probe({tw::test::BinPath("tw_finderd_hostile"), "probe", probeLog});
  if (!tw::test::WaitFor([&] { return !ReadProbe(probeLog).empty(); })) {
    std::fprintf(stderr, "the probe got no answer\n");
    return 1;
  }
  std::printf("finderd started: VmRSS %ld KiB\n", tw::test::StatusKiB(finderd.pid(), "VmRSS"));

  std::string hfsFamily;
  if (macplatform::HFSPathFromPOSIXPath(tree + "/iconned", &hfsFamily) != noErr) return 1;

  // A process that keeps swapping `dir`/swap (a folder) with a link to the
  // victim, as another user who may write in a shared folder can.
  auto racer = [&](const std::string& dir) -> pid_t {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const std::string swap = dir + "/swap", link = dir + "/swap.link";
    for (unsigned long n = 0;; ++n) {
      ::mkdir(swap.c_str(), 0777);
      // A file in the folder, never through the link (the racer must not
      // be what changes the victim).
      const int dirFd = ::open(swap.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dirFd >= 0) {
        const int fd = ::openat(dirFd, ("f" + std::to_string(n % 16)).c_str(),
                                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        ::close(dirFd);
      }
      (void)!::symlink(victim.c_str(), link.c_str());
      ::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  };
  // A process that trashes items (information file first, as a trasher
  // writes it) while the Trash is emptied.
  auto trasher = [&]() -> pid_t {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (unsigned long n = 0;; ++n) {
      const std::string name = "t" + std::to_string(n);
      tw::test::WriteFile(trash + "/info/" + name + ".trashinfo",
                          "[Trash Info]\nPath=" + tree + "/" + name + "\nDeletionDate=2026-01-01T00:00:00\n");
      tw::test::WriteFile(trash + "/files/" + name, "item\n");
      ::usleep(200);
    }
  };
  auto stop = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
  };

  struct Request {
    std::string name;
    std::vector<std::string> argv;
    std::function<void()> before = nullptr, after = nullptr;
  };
  const std::string mc = tw::test::BinPath("macctl");
  pid_t helper = -1;
  std::vector<Request> requests = {
      {"empty-trash: a shared 1777 folder, its subfolder swapped with a link",
       {mc, "finder", "empty-trash"},
       [&] { helper = racer(trash + "/files/shared"); },
       [&] { stop(helper); }},
      {"duplicate: a shared 1777 folder, its subfolder swapped with a link",
       {mc, "finder", "duplicate", tree + "/shared", tree + "/copies"},
       [&] { helper = racer(tree + "/shared"); },
       [&] { stop(helper); }},
      {"duplicate: a shared 1777 folder holding a FIFO", {mc, "finder", "duplicate", tree + "/withfifo", tree + "/copies"}},
      {"empty-trash: Trash/files and Trash/info are links into the victim",
       {mc, "finder", "empty-trash"},
       [&] {
         fs::remove_all(trash + "/files");
         fs::remove_all(trash + "/info");
         fs::create_directory_symlink(victim + "/files-target", trash + "/files");
         fs::create_directory_symlink(victim + "/info-target", trash + "/info");
       },
       [&] {
         fs::remove(trash + "/files");
         fs::remove(trash + "/info");
         MakeDir(trash + "/files", 0700);
         MakeDir(trash + "/info", 0700);
       }},
      {"empty-trash: items trashed while it empties",
       {mc, "finder", "empty-trash"},
       [&] {
         for (int i = 0; i < 2000; ++i) {
           const std::string name = "pre" + std::to_string(i);
           tw::test::WriteFile(trash + "/info/" + name + ".trashinfo",
                               "[Trash Info]\nPath=" + tree + "/" + name + "\nDeletionDate=2026-01-01T00:00:00\n");
           tw::test::WriteFile(trash + "/files/" + name, "item\n");
         }
         helper = trasher();
       },
       [&] { stop(helper); }},
      {"finder set icon: ._NAME of 65,535 entries", {mc, "finder", "set", "icon", tree + "/full", tree + "/small.icns"}},
      {"icon set (macctl): ._NAME of 65,535 entries", {mc, "icon", "set", tree + "/full", tree + "/small.icns"}},
      {"finder get icon: fork of 32,768 types", {mc, "finder", "get", "icon", tree + "/types32k", root + "/out.icns"}},
      {"finder get icon: fork of 65,535 types", {mc, "finder", "get", "icon", tree + "/types64k", root + "/out.icns"}},
      {"rez list (macctl): fork of 32,768 types", {mc, "rez", "list", tree + "/types32k"}},
      {"rez list (macctl): fork of 65,535 types", {mc, "rez", "list", tree + "/types64k"}},
      {"finder get icon: references sharing one 255-byte name",
       {mc, "finder", "get", "icon", tree + "/names", root + "/out.icns"}},
      {"finder get kind: references sharing one 255-byte name", {mc, "finder", "get", "kind", tree + "/names"}},
      {"rez list (macctl): references sharing one 255-byte name", {mc, "rez", "list", tree + "/names"}},
      {"icon set (macctl): icon family of 200,000 entries",
       {mc, "icon", "set", tree + "/iconned", tree + "/family.icns"}},
      {"finder get icon: icon family of 200,000 entries",
       {mc, "finder", "get", "icon", tree + "/iconned", root + "/out.icns"}},
      {"send getd icon as record: icon family of 200,000 entries",
       {mc, "send", "Finder", "core", "getd",
        "'----':obj {form:prop,want:type(prop),seld:type(iimg),from:obj {form:name,want:type(file),seld:\xE2\x80\x9C" +
            hfsFamily + "\xE2\x80\x9D,from:null()}},rtyp:type(reco)"}},
      {"finder set icon: icon family of 200,000 entries",
       {mc, "finder", "set", "icon", tree + "/note.txt", tree + "/family.icns"},
       nullptr,
       [&] { (void)tw::test::Run({mc, "icon", "clear", tree + "/note.txt"}); }},
      {"finder get icon: theme of many folders linked to a bad PNG",
       {mc, "finder", "get", "icon", tree + "/note.txt", root + "/out.icns"}},
      {"finder get icon: the same theme again", {mc, "finder", "get", "icon", tree + "/note.txt", root + "/out.icns"}},
      {"osa run: 20,000-term + chain", {mc, "osa", "run", tree + "/plus.ascr"}},
      {"osa run: 20,000-term and chain", {mc, "osa", "run", tree + "/and.ascr"}},
      {"osa run: 20,000-term & chain", {mc, "osa", "run", tree + "/cat.ascr"}},
      {"osa handlers: 20,000-term + chain", {mc, "osa", "handlers", tree + "/plus.ascr"}},
      {"osa run /dev/zero", {mc, "osa", "run", "/dev/zero"}},
  };

  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  std::fprintf(stderr, "[%.1f s] requests start\n", elapsed());
  std::vector<Outcome> outcomes;
  bool failed = false;
  std::printf("\nstatus\tseconds\tworst_probe_s\tVmRSS_KiB\tVmHWM_KiB\trequest\n");
  for (Request& r : requests) {
    if (r.before) r.before();
    Outcome o;
    o.name = r.name;
    const long long start = NowNs();
    std::string out;
    // A request still running after two minutes has not ended: a failure.
    o.status = tw::test::Run(r.argv, &out, &o.err, 120.0);
    const long long end = NowNs();
    if (r.after) r.after();
    o.seconds = double(end - start) / 1e9;
    // The probe's answers that overlapped the request.
    for (const ProbeAnswer& a : ReadProbe(probeLog))
      if (a.start < end && a.start + a.took > start) o.worstProbe = std::max(o.worstProbe, double(a.took) / 1e9);
    o.rss = tw::test::StatusKiB(finderd.pid(), "VmRSS");
    o.hwm = tw::test::StatusKiB(finderd.pid(), "VmHWM");
    std::printf("%d\t%.2f\t%.3f\t%ld\t%ld\t%s\n", o.status, o.seconds, o.worstProbe, o.rss, o.hwm, o.name.c_str());
    if (o.status != 0) std::printf("\t\tstderr: %s\n", OneLine(o.err).c_str());
    std::fflush(stdout);
    if (o.status < 0 || o.status > 128) {
      std::printf("FAIL: %s %s\n", o.name.c_str(), o.status < 0 ? "did not end" : "ended by a signal");
      failed = true;
    }
    outcomes.push_back(o);
    if (!finderd.running()) {
      std::printf("FAIL: finderd died during: %s\n", o.name.c_str());
      failed = true;
      break;
    }
  }

  std::fprintf(stderr, "[%.1f s] requests done\n", elapsed());
  // The Trash filled while it was emptied: every item left has its
  // information file.
  int orphans = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(trash + "/files", ec); it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!fs::exists(trash + "/info/" + name + ".trashinfo")) ++orphans;
  }

  // Quiet: what finderd keeps once the requests are answered.
  ::usleep(500 * 1000);
  tw::test::WriteFile(probeLog + ".stop", "");
  probe.Wait(70);
  const long hwm = tw::test::StatusKiB(finderd.pid(), "VmHWM"), rss = tw::test::StatusKiB(finderd.pid(), "VmRSS");
  double worst = 0;
  size_t answers = 0, errors = 0;
  for (const ProbeAnswer& a : ReadProbe(probeLog)) {
    worst = std::max(worst, double(a.took) / 1e9);
    ++answers;
    if (a.err != 0) ++errors;
  }
  const auto after = Snapshot(victim);
  std::vector<std::string> changed;
  for (const auto& [path, what] : before)
    if (after.count(path) == 0 || after.at(path) != what) changed.push_back(path);
  for (const auto& [path, what] : after)
    if (before.count(path) == 0) changed.push_back(path + " (new)");
  const std::vector<std::string> copied = FilesHolding(tree, marker);
  // The theme's PNG was read by a lookup when its access time moved past
  // its modification (the first read after a write moves it, even under
  // relatime).
  struct stat png;
  const bool themeRead = ::stat((share + "/icons/hicolor/bad.png").c_str(), &png) == 0 &&
                         (png.st_atim.tv_sec > png.st_mtim.tv_sec ||
                          (png.st_atim.tv_sec == png.st_mtim.tv_sec && png.st_atim.tv_nsec > png.st_mtim.tv_nsec));
  std::fprintf(stderr, "[%.1f s] checks done\n", elapsed());

  std::printf("\nprobe: %zu answers, %zu errors, worst %.3f s (goal <= %.1f s)\n", answers, errors, worst,
              kMaxLatencySeconds);
  std::printf("finderd: VmHWM %ld KiB (goal <= %ld KiB), VmRSS at the end %ld KiB\n", hwm, kMaxHWMKiB, rss);
  std::printf("victim: %zu entries, %zu changed\n", before.size(), changed.size());
  for (const std::string& path : changed) std::printf("  changed: %s\n", path.c_str());
  std::printf("victim bytes in the tree: %zu files\n", copied.size());
  for (const std::string& path : copied) std::printf("  holds victim bytes: %s\n", path.c_str());
  std::printf("Trash items left without information file: %d\n", orphans);
  std::printf("theme PNG read by a lookup: %s\n", themeRead ? "yes" : "no (the theme was not exercised)");
  if (worst > kMaxLatencySeconds) {
    for (const Outcome& o : outcomes)
      if (o.worstProbe > kMaxLatencySeconds)
        std::printf("FAIL: probe waited %.3f s during: %s\n", o.worstProbe, o.name.c_str());
    failed = true;
  }
  if (errors > 0) {
    std::printf("FAIL: %zu probe requests failed\n", errors);
    failed = true;
  }
  if (hwm < 0 || hwm > kMaxHWMKiB) {
    long previous = 0;
    for (const Outcome& o : outcomes) {
      if (o.hwm > kMaxHWMKiB && previous <= kMaxHWMKiB)
        std::printf("FAIL: VmHWM passed 128 MiB during: %s (%ld KiB)\n", o.name.c_str(), o.hwm);
      previous = o.hwm;
    }
    failed = true;
  }
  if (!changed.empty() || !copied.empty() || orphans > 0) failed = true;

  tw::reliability::AskFinderToQuit(psn);
  finderd.Wait(10);
  std::fprintf(stderr, "[%.1f s] finderd quit\n", elapsed());
  std::printf("%s\n", failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}
