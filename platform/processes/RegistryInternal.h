// RegistryInternal.h — what the rooms of the process list share.
//
// The list is built in five files, each with one concern:
//   ListFiles.cpp    the small files of the list: bounded reading, serial
//                    numbers as text, the serial counter;
//   ListCache.cpp    the per-process cache of live entries, kept true by an
//                    inotify watch and a pidfd per process;
//   Entries.cpp      inspecting one entry (alive, dead, garbage, skipped),
//                    walking the list, and the caller's own registration;
//   Registry.cpp     lookups and the front process;
//   ProcStat.cpp     what /proc tells of a process: start and CPU time, the
//                    executable, the command name.
// Only these files include this header.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/processes/ProcessRegistry.h"

namespace macplatform::processes {

// ---------------------------------------------------------------------------
// ListFiles.cpp

// The list's folder under the runtime folder.
inline constexpr char kSubdir[] = "processes";
// The largest file of the list (entry, "counter", "front").
inline constexpr size_t kMaxFileSize = 8192;
// The largest serial number.
inline constexpr UInt64 kMaxSerial = 0xFFFFFFFFu;

// Reads a small regular file that this user owns and only this user may
// write, without following a link and without blocking on a FIFO. `keep`,
// when given, receives the open descriptor.
[[nodiscard]] FileRead ReadListFile(const std::string& path, std::string* data, ScopedFd* keep = nullptr,
                                    struct stat* info = nullptr);

// A serial number written as decimal text: the name of an entry file, or the
// contents of "counter" and "front" (with one trailing newline).
bool ParseSerial(std::string_view text, UInt64 max, UInt64* value);
bool ParseSerialFile(const std::string& text, UInt64 max, UInt64* value);

// Sets a damaged file of the list aside (see SetCorruptFileAside).
[[nodiscard]] OSErr KeepAside(const std::string& path);

// Serial numbers of the entry files, in registration order; the error of
// reading the folder (noErr when it is read whole).
[[nodiscard]] OSErr EntrySerials(const std::string& dir, std::vector<UInt32>* serials);

// The next serial number of the session, under the counter's lock.
[[nodiscard]] OSErr NextSerial(const std::string& dir, UInt32* serial);

std::string EntryPath(const std::string& dir, UInt32 serial);

// ---------------------------------------------------------------------------
// ListCache.cpp

long long Nanos(const struct timespec& t);
long long NowNanos();
// A timestamp is settled once the clock has moved well past it; see
// ListCache.cpp.
bool Settled(const struct stat& st, long long now);

// What tells that a file (or the folder) is still exactly as it was read: a
// snapshot of its stat. (Not the File Manager's identity of an item.)
struct StatSnapshot {
  dev_t dev = 0;
  ino_t ino = 0;
  long long mtime = 0;
  long long ctime = 0;
  off_t size = 0;
  mode_t mode = 0;
  uid_t uid = 0;

  static StatSnapshot Of(const struct stat& st);
  bool operator==(const StatSnapshot&) const = default;
};

// A live entry seen before: the file it was read from, kept open (never
// locked by us), and a pidfd on its process, which tells whether that very
// process has exited whatever became of its pid.
struct Cached {
  ScopedFd file;
  ScopedFd pidfd;            // empty where pidfd_open is not available
  ScopedFd stat;             // /proc/PID/stat, opened when CPU time is first asked
  UInt64 cpuTime = 0;        // the last CPU time read from it, in clock ticks,
  long long cpuReadAt = -1;  // and when (MonotonicNanos), -1 before the first read
  StatSnapshot snapshot;     // of the file when it was read
  bool nameChecked = true;   // the entry's name led to `file` since the folder last changed
  bool verified = true;      // proved alive since the current watch started
  Entry entry;
};

// At most this many entries are kept (up to three descriptors each); past
// it, entries are read afresh each time, as without a cache.
inline constexpr size_t kMaxCached = 128;

// The listing of the folder and the entries met in it, for one process.
// Made once and never destroyed, like the caller's own registration.
struct ListCache {
  std::mutex mutex;
  std::string dir;
  StatSnapshot folder;
  bool trusted = false;  // `serials` is the folder's content while `folder` is unchanged
  std::vector<UInt32> serials;
  std::map<UInt32, Cached> entries;
  // The watch started at the last full check (empty: none), when that check
  // began, and the descriptors polled to learn whether anything changed
  // since: the watch and the pidfds of the kept entries.
  ScopedFd watch;
  long long checkedAt = 0;
  std::vector<struct pollfd> pollSet;
  // When the watch and the pidfds last reported nothing (MonotonicNanos), or
  // kNeverPolled: a kRecent lookup within a tick of it polls nothing.
  long long polledAt = kNeverPolled;
  static constexpr long long kNeverPolled = -1;
  // XDG_RUNTIME_DIR as it was when the list's folder was last worked out.
  bool runtimeEnvSet = false;
  std::string runtimeEnv;
};

ListCache& TheCache();

// Brings the cache up to date and gives the list's folder: at once when
// nothing changed, or by a full check that starts a new watch. With
// kRecent, a cache polled less than a tick ago is taken as it is, and
// `*polled` (when given) tells whether this call looked at all. `dir` may
// be null.
[[nodiscard]] OSErr UpdateLocked(ListCache& cache, std::string* dir, Freshness freshness = Freshness::kNow,
                                 bool* polled = nullptr);

// The next lookup polls, whatever its freshness: this process changed the
// list itself, or met a change the watch has not been polled for yet.
void ForgetPollLocked(ListCache& cache);
void ForgetPoll();

enum class Check { kLive, kDead, kUnconfirmed, kMissing, kStale };

// Proves a cached entry still live without reading it.
Check CheckCached(const std::string& path, Cached& c);

// ---------------------------------------------------------------------------
// Entries.cpp

// Walks the live entries in registration order, starting after `after`,
// until `stop` returns true for one; that one is copied into `found`.
// procNotFound when none stops it.
[[nodiscard]] OSErr Walk(UInt32 after, const std::function<bool(const Entry&)>& stop, Entry* found,
                         Freshness freshness = Freshness::kNow);

// The live entry of one serial number, through the cache: procNotFound when
// it is not live, or the error of the folder checks.
[[nodiscard]] OSErr InspectOne(UInt32 serial, Entry* entry, Freshness freshness = Freshness::kNow);

// ---------------------------------------------------------------------------
// ProcStat.cpp

// /proc/PID/stat, opened; empty when it cannot be.
ScopedFd OpenProcStat(pid_t pid);
// Reads an open /proc/PID/stat; false once the process exited.
bool ReadOpenProcStat(int fd, UInt64* startTime, UInt64* cpuTime);
// The command name of this process ("process" when /proc does not say).
std::string CommName();
// The absolute path of this process's executable, or empty.
std::string ExecutablePath();

}  // namespace macplatform::processes
