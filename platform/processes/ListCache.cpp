// ListCache.cpp — the cache that makes a walk of the process list cheap.
//
// Every event sent by signature walks the list. Each live entry met is kept,
// parsed, with its file open and a pidfd on its process. An inotify watch on
// the runtime folder and on the list's folder, started before each full
// check, tells when anything there changed; while it reports nothing and no
// kept process has exited (its pidfd stays unreadable), a lookup is one poll
// and is answered from what was kept. A full check (folder checks, the folder
// listed again if its identity, mtime or ctime changed, each kept entry proved
// alive by an fstat, a flock test and a poll of its pidfd) runs when the poll
// reports something, at least once a second, and always where inotify or
// pidfds are not available.
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/core/Clock.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/RegistryInternal.h"

namespace macplatform::processes {
namespace {

// File times come from the kernel's coarse clock (a few milliseconds per
// step), so two changes close together can share a timestamp; the cache
// trusts only timestamps the clock has moved well past.
constexpr long long kSettleNanos = 100'000'000;

// A full check at least this often, whatever the watch says: it also sees
// changes no watch reports, such as a folder above the runtime folder moved.
constexpr long long kFullCheckNanos = 1'000'000'000;

// A kRecent lookup takes the cache as the last poll left it for this long:
// one tick of the Mac's clock, the resolution of its process times too.
constexpr long long kRecentNanos = 1'000'000'000 / 60;

// Whether the process behind a pidfd is still running: the pidfd becomes
// readable when it exits. `running` is set only when the poll succeeded.
[[nodiscard]] OSErr PidfdRunning(int pidfd, bool* running) {
  struct pollfd p = {pidfd, POLLIN, 0};
  int n = sys::Poll(&p, 1, 0);
  if (n < 0) return OSErrFromErrno(errno);
  *running = n == 0;
  return noErr;
}

// Brings the listing up to date: the folder is listed again only when it
// changed since (or its last listing was not settled yet). Entries whose
// names went away are dropped with their descriptors; the others have their
// names checked again on their next use. A listing that failed is never
// trusted, so the next call lists again.
[[nodiscard]] OSErr RefreshLocked(ListCache& cache, const std::string& dir) {
  const long long now = NowNanos();
  struct stat st;
  bool have = sys::Stat(dir.c_str(), &st) == 0;
  StatSnapshot folder = have ? StatSnapshot::Of(st) : StatSnapshot{};
  if (cache.dir != dir || !have || folder.dev != cache.folder.dev || folder.ino != cache.folder.ino) {
    cache.entries.clear();
    cache.dir = dir;
  } else if (cache.trusted && folder == cache.folder) {
    return noErr;
  }
  cache.folder = folder;
  cache.trusted = false;
  OSErr err = EntrySerials(dir, &cache.serials);
  if (err != noErr) {
    cache.entries.clear();
    return err;
  }
  cache.trusted = have && Settled(st, now);
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (std::binary_search(cache.serials.begin(), cache.serials.end(), it->first)) {
      it->second.nameChecked = false;
      ++it;
    } else {
      it = cache.entries.erase(it);
    }
  }
  return noErr;
}

// Replaces the watch with a new one on the runtime folder and on `dir`. It
// is started before the list's folder is listed and its entries checked, so
// that whatever changes after that is reported. Nothing is ever read from
// it: it is only polled and then replaced, which also keeps it right in a
// forked child that shares it. Without inotify (or past the user's limit of
// inotify instances, EMFILE) there is no watch, and every lookup is a full
// check.
void StartWatch(ListCache& cache, const std::string& dir) {
  cache.watch.Reset();
  ScopedFd watch(sys::InotifyInit1(IN_NONBLOCK));
  if (!watch) return;
  constexpr uint32_t kItself = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
  constexpr uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  // The list's folder: every name and every file in it (entries, "front",
  // "counter"). The runtime folder: its names, so a replaced list folder
  // is seen.
  const std::string parent = PathParent(dir);
  if (sys::InotifyAddWatch(watch.get(), parent.c_str(), kItself | kNames) < 0) return;
  if (sys::InotifyAddWatch(watch.get(), dir.c_str(), kItself | kNames | IN_MODIFY | IN_CLOSE_WRITE) < 0) return;
  cache.watch = std::move(watch);
}

// Whether everything kept still stands as the last full check left it: the
// same folder, checked under a second ago, nothing reported by the watch
// and no kept process exited. One poll.
bool UnchangedLocked(ListCache& cache, const std::string& dir) {
  if (!cache.watch || cache.dir != dir) return false;
  const long long now = MonotonicNanos();
  if (now - cache.checkedAt >= kFullCheckNanos) return false;
  cache.pollSet.clear();
  cache.pollSet.push_back({cache.watch.get(), POLLIN, 0});
  for (const auto& [serial, kept] : cache.entries)
    if (kept.pidfd) cache.pollSet.push_back({kept.pidfd.get(), POLLIN, 0});
  if (sys::Poll(cache.pollSet.data(), cache.pollSet.size(), 0) != 0) return false;
  cache.polledAt = now;
  return true;
}

}  // namespace

long long Nanos(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

long long NowNanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

bool Settled(const struct stat& st, long long now) {
  return now - Nanos(st.st_mtim) > kSettleNanos && now - Nanos(st.st_ctim) > kSettleNanos;
}

StatSnapshot StatSnapshot::Of(const struct stat& st) {
  return {st.st_dev, st.st_ino, Nanos(st.st_mtim), Nanos(st.st_ctim), st.st_size, st.st_mode, st.st_uid};
}

ListCache& TheCache() {
  static ListCache* cache = new ListCache;
  return *cache;
}

// Whether the cache may be taken as it is by a kRecent lookup: polled less
// than a tick ago, and XDG_RUNTIME_DIR, which names the list's folder, as it
// was when that folder was found. Compared as the raw value, so that a
// lookup in a tight loop builds no path.
bool RecentLocked(const ListCache& cache) {
  if (!cache.watch || cache.polledAt == ListCache::kNeverPolled) return false;
  const long long now = MonotonicNanos();
  if (now < cache.polledAt || now - cache.polledAt >= kRecentNanos || now - cache.checkedAt >= kFullCheckNanos)
    return false;
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  if (env == nullptr) return !cache.runtimeEnvSet;
  return cache.runtimeEnvSet && cache.runtimeEnv == env;
}

OSErr UpdateLocked(ListCache& cache, std::string* dir, Freshness freshness, bool* polled) {
  if (freshness == Freshness::kRecent && RecentLocked(cache)) {
    if (polled != nullptr) *polled = false;
    if (dir != nullptr) *dir = cache.dir;
    return noErr;
  }
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  cache.runtimeEnvSet = env != nullptr;
  cache.runtimeEnv = env != nullptr ? env : "";
  const std::string expected = RuntimeSubdirPath(kSubdir);
  const bool unchanged = UnchangedLocked(cache, expected);
  if (polled != nullptr) *polled = true;
  if (unchanged) {
    if (dir != nullptr) *dir = cache.dir;
    return noErr;
  }
  cache.polledAt = ListCache::kNeverPolled;
  const long long started = MonotonicNanos();
  std::string found;
  OSErr err = RuntimeSubdir(kSubdir, &found);  // checks the folders, and makes them the first time
  if (err != noErr) {
    cache.watch.Reset();
    return err;
  }
  StartWatch(cache, found);
  err = RefreshLocked(cache, found);
  if (err != noErr) {
    cache.watch.Reset();  // the next lookup checks in full again
    return err;
  }
  for (auto& [serial, kept] : cache.entries) kept.verified = false;
  cache.checkedAt = started;
  if (dir != nullptr) *dir = std::move(found);
  // Only with a watch does the next poll see what changes from now on.
  if (cache.watch) cache.polledAt = started;
  return noErr;
}

void ForgetPollLocked(ListCache& cache) { cache.polledAt = ListCache::kNeverPolled; }

void ForgetPoll() {
  ListCache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  ForgetPollLocked(cache);
}

// Proves a cached entry still live without reading it: its name still leads
// to the same file, unchanged, that its owner still holds locked, and its
// process has not exited.
Check CheckCached(const std::string& path, Cached& c) {
  if (!c.nameChecked) {
    struct stat there;
    if (sys::Lstat(path.c_str(), &there) != 0) return errno == ENOENT ? Check::kMissing : Check::kStale;
    if (there.st_dev != c.snapshot.dev || there.st_ino != c.snapshot.ino) return Check::kStale;
    c.nameChecked = true;
  }
  struct stat now;
  if (sys::Fstat(c.file.get(), &now) != 0 || now.st_nlink == 0 || !(StatSnapshot::Of(now) == c.snapshot))
    return Check::kStale;
  // Held: the owner (or a child forked from it) still has the file open. A
  // shared lock we happen to take here goes with the descriptor when the
  // entry is dropped as dead.
  bool held = sys::Flock(c.file.get(), LOCK_SH | LOCK_NB) != 0;
  bool running = false;
  // A pidfd that cannot be polled (or none) leaves the answer to /proc.
  if (!c.pidfd || PidfdRunning(c.pidfd.get(), &running) != noErr) {
    UInt64 start = 0;
    running = ReadProcStat(c.entry.pid, &start, nullptr) && start == c.entry.startTime;
  }
  if (!held) return Check::kDead;
  return running ? Check::kLive : Check::kUnconfirmed;
}

}  // namespace macplatform::processes
