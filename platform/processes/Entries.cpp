// Entries.cpp — inspecting one entry of the process list, walking the list,
// and the caller's own registration.
//
// Liveness is never taken from a pid alone, since pids are reused: the
// registered process holds an exclusive flock on its entry file for its
// whole life, so a reader that can lock the file knows the owner has gone,
// and only such an entry is ever removed. The pid and its start time are
// checked as well before an entry counts as live: a held entry whose process
// cannot be confirmed from here (it runs in another PID namespace, or the
// lock lives on only in a child forked from the owner) is skipped and left.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/Errno.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/processes/Processes.h"
#include "platform/processes/RegistryInternal.h"

// Defined by MAC_PROCESS_IDENTITY in the program, if it declares one.
extern "C" const MacProcessIdentity gMacProcessDeclaredIdentity __attribute__((weak));

namespace macplatform::processes {
namespace {

// ---------------------------------------------------------------------------
// Inspecting one entry.

// Removes the file of a dead entry, and the process's visibility flag
// beside the list (which no other process can ever use, serial numbers not
// being reused). Whoever meets a dead entry removes it, so another reader
// may have done it first; one left behind by a failed unlink is met, and
// removed, by the next walk.
void RemoveDead(const std::string& dir, UInt32 serial) {
  (void)sys::Unlink(EntryPath(dir, serial).c_str());
  if (dir.find('/') == std::string::npos) return;
  const std::string flag = PathJoin(PathJoin(PathParent(dir), kHiddenSubdir), std::to_string(serial));
  (void)sys::Unlink(flag.c_str());
}

// Reads the entry of `serial` and tells whether its process is alive (true:
// `entry` is filled). An
// entry whose lock is free is dead and removed; one whose lock is held but
// whose process this process cannot confirm is skipped and left; a damaged
// one that nobody holds is kept aside; a file of another owner, a link or
// anything unreadable is left alone and skipped.
// A live entry is kept in the cache and proved alive from there next time.
bool Inspect(ListCache& cache, UInt32 serial, Entry* entry) {
  auto kept = cache.entries.find(serial);
  // Proved alive since the watch started, and the poll of its pidfd is part
  // of what UpdateLocked found unchanged.
  if (kept != cache.entries.end() && kept->second.verified && kept->second.pidfd) {
    *entry = kept->second.entry;
    return true;
  }
  const std::string path = EntryPath(cache.dir, serial);
  if (auto it = kept; it != cache.entries.end()) {
    const Check check = CheckCached(path, it->second);
    // Whatever is not live any more changed after the last poll, or is
    // about to be removed here: the next lookup polls again.
    if (check != Check::kLive) ForgetPollLocked(cache);
    switch (check) {
      case Check::kLive:
        it->second.verified = true;
        *entry = it->second.entry;
        return true;
      case Check::kDead:
        cache.entries.erase(it);
        RemoveDead(cache.dir, serial);
        return false;  // dead
      case Check::kUnconfirmed:
        cache.entries.erase(it);
        return false;  // unconfirmed: skipped
      case Check::kMissing:
        cache.entries.erase(it);
        return false;  // gone
      case Check::kStale:
        cache.entries.erase(it);
        break;  // read it afresh
    }
  }

  const long long now = NowNanos();
  std::string text;
  ScopedFd fd;
  struct stat st;
  switch (ReadListFile(path, &text, &fd, &st)) {
    case FileRead::kOk:
      break;
    case FileRead::kMissing:
      ForgetPollLocked(cache);  // gone since the folder was listed
      return false;
    case FileRead::kTooBig:
      return false;  // too big to be ours, but possibly held: leave it
    case FileRead::kForeign:
    case FileRead::kUnreadable:
      return false;  // not ours to judge: skipped
  }
  Entry parsed;
  bool wellFormed = ParseEntry(text.data(), text.size(), &parsed) && parsed.serial == serial;

  // Held: the owner (or a child forked from it) still has the file open.
  bool held = true;
  bool lockKnown = true;
  if (sys::Flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
    held = false;
  else if (errno != EWOULDBLOCK)
    lockKnown = false;

  if (!wellFormed) {
    // A damaged entry that cannot be set aside now is skipped all the same;
    // the next walk that meets it tries again.
    if (lockKnown && !held) (void)KeepAside(path);
    return false;
  }
  // The pidfd is opened before the start time is read: if the start time
  // then matches, the pidfd is a handle on the registered process itself.
  // Without pidfds (ENOSYS, EMFILE) the kept entry is proved alive by its
  // start time instead.
  ScopedFd pidfd;
  if (held && lockKnown && parsed.pid > 0) pidfd = ScopedFd(sys::PidfdOpen(parsed.pid, 0));
  UInt64 start = 0;
  bool running = ReadProcStat(parsed.pid, &start, nullptr) && start == parsed.startTime;
  if (held && running) {
    *entry = parsed;
    if (lockKnown && Settled(st, now) && cache.entries.size() < kMaxCached) {
      Cached& c = cache.entries[serial];
      c.file = std::move(fd);
      c.pidfd = std::move(pidfd);
      c.snapshot = StatSnapshot::Of(st);
      c.entry = std::move(parsed);
    }
    return true;
  }
  // Held (or not known to be free): its owner lives where its pid means
  // nothing to us, in another PID namespace (a container, a sandbox sharing
  // the runtime folder), or a forked child still holds the file. Either way
  // it is not ours to remove.
  if (held) return false;
  RemoveDead(cache.dir, serial);
  ForgetPollLocked(cache);
  return false;
}

// ---------------------------------------------------------------------------
// The caller's own registration.

// What this process registered as, and the locked entry file that keeps it
// alive. Made once and never destroyed, so that calls made while the
// program exits still find it.
struct Self {
  std::mutex mutex;
  pid_t pid = 0;  // the process that registered: a forked child must register anew
  int fd = -1;    // the entry file, locked exclusively
  std::string dir;
  std::string path;
  Entry entry;
  bool hasIdentity = false;  // set by TakeIdentity
  std::string name;
  bool nameGiven = false;
  OSType type = 0;
  OSType creator = 0;
  UInt32 mode = 0;
};

Self& TheSelf() {
  static Self* self = new Self;
  return *self;
}

// At most 31 bytes, cut at a character boundary, no control characters.
std::string CleanName(std::string name) {
  if (name.size() > kProcessNameMaxLength) {
    size_t cut = kProcessNameMaxLength;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

// Lets go of the current registration. Our own entry is removed; a
// descriptor inherited from the parent across fork is only closed, which
// leaves the parent's lock in place.
void DropLocked(Self& self) {
  if (self.fd >= 0) {
    // An entry that cannot be removed is dead once closed below (its lock
    // goes with the descriptor): the next walk removes it.
    if (self.pid == ::getpid()) (void)sys::Unlink(self.path.c_str());
    ScopedFd(self.fd).Reset();
  }
  self.fd = -1;
  self.pid = 0;
  ForgetPoll();
  self.dir.clear();
  self.path.clear();
  self.entry = Entry{};
}

// Whether the registration still stands: same process, same runtime
// folder, and our file is still the one at our path.
bool StillRegisteredLocked(const Self& self, const std::string& dir) {
  if (self.fd < 0 || self.pid != ::getpid() || self.dir != dir) return false;
  struct stat mine, there;
  if (sys::Fstat(self.fd, &mine) != 0 || mine.st_nlink == 0) return false;
  if (sys::Lstat(self.path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

[[nodiscard]] OSErr RegisterLocked(Self& self, const std::string& dir) {
  DropLocked(self);

  Entry entry;
  entry.pid = ::getpid();
  if (!ReadProcStat(entry.pid, &entry.startTime, nullptr)) return ioErr;  // no /proc
  if (self.hasIdentity) {
    entry.name = self.nameGiven ? self.name : CommName();
    entry.type = self.type;
    entry.creator = self.creator;
    entry.mode = self.mode;
  } else if (&gMacProcessDeclaredIdentity != nullptr) {
    const MacProcessIdentity& declared = gMacProcessDeclaredIdentity;
    entry.name = declared.name != nullptr ? std::string(declared.name) : CommName();
    entry.type = declared.type;
    entry.creator = declared.creator;
    entry.mode = declared.mode;
  } else {
    entry.name = CommName();
    entry.type = 'APPL';
    entry.creator = '\?\?\?\?';  // '????'
    entry.mode = 0;
  }
  entry.name = CleanName(entry.name);
  entry.exe = ExecutablePath();
  pid_t parent = ::getppid();
  Entry launcher;
  // No registered parent (procNotFound), or a list that cannot be read now:
  // either way the entry names no launcher, as for a process started from
  // outside; the registration itself does not depend on it.
  if (Walk(0, [parent](const Entry& e) { return e.pid == parent; }, &launcher) == noErr)
    entry.launcher = launcher.serial;

  OSErr err = NextSerial(dir, &entry.serial);
  if (err != noErr) return err;

  // Written under a temporary name, locked, then renamed into place: a
  // reader never sees a partial entry, nor a complete one that is unlocked.
  const std::string text = FormatEntry(entry);
  const std::string path = EntryPath(dir, entry.serial);
  const std::string temp = dir + "/.new-" + std::to_string(entry.serial);
  ScopedFd fd(sys::Open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) return OSErrFromErrno(errno);
  if (sys::WriteAll(fd.get(), text.data(), text.size()) != 0 || sys::Fsync(fd.get()) != 0 ||
      sys::Flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || sys::Rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    (void)sys::Unlink(temp.c_str());  // the first failure is the one reported
    return OSErrFromErrno(saved);
  }
  self.pid = entry.pid;
  self.fd = fd.Release();
  self.dir = dir;
  self.path = path;
  self.entry = std::move(entry);
  ForgetPoll();  // the list changed here: the next lookup sees it
  return noErr;
}

[[nodiscard]] OSErr EnsureRegisteredLocked(Self& self) {
  std::string dir;
  OSErr err = RuntimeSubdir(kSubdir, &dir);
  if (err != noErr) return err;
  if (StillRegisteredLocked(self, dir)) return noErr;
  return RegisterLocked(self, dir);
}

}  // namespace

// ---------------------------------------------------------------------------
// Walking the list.

namespace {

// Inspecting entries never changes the listing (only UpdateLocked does), so
// it is walked in place.
[[nodiscard]] OSErr WalkLocked(ListCache& cache, UInt32 after, const std::function<bool(const Entry&)>& stop,
                               Entry* found) {
  const std::vector<UInt32>& serials = cache.serials;
  for (auto s = std::upper_bound(serials.begin(), serials.end(), after); s != serials.end(); ++s) {
    Entry entry;
    if (!Inspect(cache, *s, &entry)) continue;
    if (stop(entry)) {
      if (found != nullptr) *found = std::move(entry);
      return noErr;
    }
  }
  return procNotFound;
}

// Runs `look` over the cache brought up to date with `freshness`. A kRecent
// look that finds nothing in a cache it did not poll asks again now: a
// process that registered within the tick is found all the same.
template <typename Look>
[[nodiscard]] OSErr LookLocked(ListCache& cache, Freshness freshness, Look look) {
  bool polled = true;
  OSErr err = UpdateLocked(cache, nullptr, freshness, &polled);
  if (err != noErr) return err;
  err = look();
  if (err != procNotFound || polled) return err;
  err = UpdateLocked(cache, nullptr);
  if (err != noErr) return err;
  return look();
}

}  // namespace

OSErr Walk(UInt32 after, const std::function<bool(const Entry&)>& stop, Entry* found, Freshness freshness) {
  ListCache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return LookLocked(cache, freshness, [&] { return WalkLocked(cache, after, stop, found); });
}

OSErr InspectOne(UInt32 serial, Entry* entry, Freshness freshness) {
  ListCache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return LookLocked(cache, freshness,
                    [&] { return Inspect(cache, serial, entry) ? OSErr(noErr) : OSErr(procNotFound); });
}

// ---------------------------------------------------------------------------
// The caller's own registration, as the other managers ask for it.

OSErr EnsureRegistered(UInt32* serial) {
  Self& self = TheSelf();
  std::lock_guard<std::mutex> lock(self.mutex);
  OSErr err = EnsureRegisteredLocked(self);
  if (err == noErr && serial != nullptr) *serial = self.entry.serial;
  return err;
}

OSErr CurrentEntry(Entry* entry) {
  Self& self = TheSelf();
  std::lock_guard<std::mutex> lock(self.mutex);
  OSErr err = EnsureRegisteredLocked(self);
  if (err == noErr && entry != nullptr) *entry = self.entry;
  return err;
}

OSErr TakeIdentity(const MacProcessIdentity* identity) {
  if (identity == nullptr) return paramErr;
  Self& self = TheSelf();
  std::lock_guard<std::mutex> lock(self.mutex);
  self.hasIdentity = true;
  self.nameGiven = identity->name != nullptr;
  self.name = identity->name != nullptr ? identity->name : "";
  self.type = identity->type;
  self.creator = identity->creator;
  self.mode = identity->mode;
  std::string dir;
  OSErr err = RuntimeSubdir(kSubdir, &dir);
  if (err != noErr) return err;
  return RegisterLocked(self, dir);
}

}  // namespace macplatform::processes
