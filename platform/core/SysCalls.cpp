// SysCalls.cpp — wrappers with fault injection; see SysCalls.h.
#include "platform/core/SysCalls.h"

#include "platform/core/FileHelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace macplatform::sys {
namespace {

// Call::Count is the last enumerator, so it equals the number of call kinds; every per-kind array
// below has that many slots, indexed by the enumerator's value.
constexpr int kCalls = static_cast<int>(Call::Count);

// One pending failure per call kind: `remaining` successful calls are let through first, then the
// call fails with `error`; `persistent` keeps it armed after it fires. Read and written only under
// gFaultMutex.
struct Fault {
  bool armed = false;
  bool persistent = false;
  unsigned remaining = 0;
  int error = 0;
};

// gFaultMutex guards gFaults and gHooks; the atomic flags beside them let a call skip the lock
// when nothing was ever armed.
std::mutex gFaultMutex;
Fault gFaults[kCalls];
// Set by FailCall and cleared only by ClearFaults, so it stays true after a one-shot fault fired;
// Injected then takes the lock and finds nothing armed.
std::atomic<bool> gAnyFault{false};
// Counts are never reset, not even by ClearFaults, so a test compares CallCount before and after
// an operation.
std::atomic<unsigned long> gCounts[kCalls];

// A one-shot callback: it runs after `remaining` calls of its kind have gone by, then disarms
// itself.
struct Hook {
  bool armed = false;
  unsigned remaining = 0;
  std::function<void()> run;
};
Hook gHooks[kCalls];
std::atomic<bool> gAnyHook{false};

// Largest transfer per call, by kind; SIZE_MAX when not limited.
std::atomic<size_t> gTransferLimits[kCalls];
// Lets Most return at once, without reading the per-kind limit, until some LimitTransfer was made.
std::atomic<bool> gAnyLimit{false};
// Fills every limit with SIZE_MAX at start, so that arming one kind leaves the others unlimited:
// Most then takes min(n, SIZE_MAX) = n for them.
struct LimitsInit {
  LimitsInit() {
    for (auto& limit : gTransferLimits) limit = SIZE_MAX;
  }
} gLimitsInit;

// The byte count a transfer of kind `which` may move. Example: with LimitTransfer(Call::Read, 3),
// a Read of 10 bytes asks the kernel for 3.
size_t Most(Call which, size_t n) {
  if (!gAnyLimit.load(std::memory_order_relaxed)) return n;
  return std::min(n, gTransferLimits[static_cast<int>(which)].load(std::memory_order_relaxed));
}

// `msg` with its vector cut to at most `most` bytes; `iov` holds the cut
// vector (the caller's is not changed).
struct ShortMsg {
  msghdr msg;
  std::vector<iovec> iov;
  // Copies the caller's header, pointing at the trimmed copy of its vector. Example: lengths 4 and
  // 4 with most 6 give 4 and 2; a third entry is dropped, since the loop stops once most reaches
  // 0. msg_control still points at the caller's buffer.
  ShortMsg(const msghdr* m, size_t most) : msg(*m) {
    for (size_t i = 0; i < size_t(m->msg_iovlen) && most > 0; ++i) {
      iovec v = m->msg_iov[i];
      v.iov_len = std::min(v.iov_len, most);
      most -= v.iov_len;
      iov.push_back(v);
    }
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
  }
};

// Sums the vector's lengths, so that Sendmsg and Recvmsg build a ShortMsg only when the limit is
// below the whole request.
size_t MsgBytes(const msghdr* m) {
  size_t total = 0;
  for (size_t i = 0; i < size_t(m->msg_iovlen); ++i) total += m->msg_iov[i].iov_len;
  return total;
}

// Runs the hook armed for `which` if this call is the one it waits for.
void RunHook(Call which) {
  // Unlocked fast path: nothing to do until AfterCall arms a hook.
  if (!gAnyHook.load(std::memory_order_relaxed)) return;
  std::function<void()> run;
  {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    Hook& h = gHooks[static_cast<int>(which)];
    if (!h.armed) return;
    // Counts down the calls that must pass before the hook fires, as Injected does for faults.
    if (h.remaining > 0) {
      --h.remaining;
      return;
    }
    // Disarms and moves the callback out under the lock, then runs it after the lock is released:
    // a hook that calls a wrapper reaches Injected, which takes gFaultMutex again, and std::mutex
    // would deadlock.
    h.armed = false;
    run = std::move(h.run);
  }
  // The caller must see errno as the wrapped call left it, whatever the hook did to it.
  int saved = errno;
  run();
  errno = saved;
}

// Counts the call and reports whether an injected fault fires now; when it
// does, errno is set to the injected error.
bool Injected(Call which) {
  int i = static_cast<int>(which);
  // Counted before any fault check, so injected failures are in CallCount too.
  gCounts[i].fetch_add(1, std::memory_order_relaxed);
  if (!gAnyFault.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(gFaultMutex);
  Fault& f = gFaults[i];
  if (!f.armed) return false;
  if (f.remaining > 0) {
    --f.remaining;
    return false;
  }
  // A one-shot fault disarms itself; a persistent one fails every later call of the kind until
  // ClearFaults.
  if (!f.persistent) f.armed = false;
  errno = f.error;
  return true;
}

}  // namespace

// Replaces any fault already armed for this kind, including its countdown.
void FailCall(Call which, int error, unsigned after, bool persistent) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFaults[static_cast<int>(which)] = Fault{true, persistent, after, error};
  gAnyFault = true;
}

// Resets faults, hooks and transfer limits, but not the call counts.
void ClearFaults() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  for (Fault& f : gFaults) f = Fault{};
  for (Hook& h : gHooks) h = Hook{};
  for (auto& limit : gTransferLimits) limit = SIZE_MAX;
  gAnyFault = false;
  gAnyHook = false;
  gAnyLimit = false;
}

void LimitTransfer(Call which, size_t most) {
  // A limit of 0 becomes 1, so that a limited call still moves a byte and a caller's loop makes
  // progress.
  gTransferLimits[static_cast<int>(which)] = most > 0 ? most : 1;
  gAnyLimit = true;
}

// Replaces any hook already armed for this kind.
void AfterCall(Call which, std::function<void()> hook, unsigned after) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gHooks[static_cast<int>(which)] = Hook{true, after, std::move(hook)};
  gAnyHook = true;
}

unsigned long CallCount(Call which) { return gCounts[static_cast<int>(which)].load(); }

// An injected failure returns -1 with errno set by Injected, and the real call is not made.
// Otherwise the hook runs after the call, whether it succeeded or not, and the call's own result
// is returned.
#define MP_SYSCALL(kind, expr)           \
  do {                                   \
    if (Injected(Call::kind)) return -1; \
    auto result = expr;                  \
    RunHook(Call::kind);                 \
    return result;                       \
  } while (0)

// O_CLOEXEC is added whatever the caller passed.
int Open(const char* path, int flags, mode_t mode) { MP_SYSCALL(Open, ::open(path, flags | O_CLOEXEC, mode)); }
int Close(int fd) {
  // The injected path still closes the descriptor, then puts back the injected errno that ::close
  // may have overwritten.
  if (Injected(Call::Close)) {
    // Linux releases the descriptor whatever close answers (EIO, EINTR
    // included): an injected failure does too, so that a lock held through
    // it goes with it, as it would.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return ::close(fd);
}
// Most may shrink `n`, giving the caller a short read as a pipe or socket might.
ssize_t Read(int fd, void* buf, size_t n) { MP_SYSCALL(Read, ::read(fd, buf, Most(Call::Read, n))); }
ssize_t Write(int fd, const void* buf, size_t n) { MP_SYSCALL(Write, ::write(fd, buf, Most(Call::Write, n))); }
ssize_t Pread(int fd, void* buf, size_t n, off_t o) { MP_SYSCALL(Pread, ::pread(fd, buf, Most(Call::Pread, n), o)); }
ssize_t Pwrite(int fd, const void* buf, size_t n, off_t o) {
  MP_SYSCALL(Pwrite, ::pwrite(fd, buf, Most(Call::Pwrite, n), o));
}
int Fstat(int fd, struct stat* st) { MP_SYSCALL(Fstat, ::fstat(fd, st)); }
int Stat(const char* path, struct stat* st) { MP_SYSCALL(Stat, ::stat(path, st)); }
int Lstat(const char* path, struct stat* st) { MP_SYSCALL(Lstat, ::lstat(path, st)); }
int Rename(const char* from, const char* to) { MP_SYSCALL(Rename, ::rename(from, to)); }
int Unlink(const char* path) { MP_SYSCALL(Unlink, ::unlink(path)); }
int Mkdir(const char* path, mode_t mode) { MP_SYSCALL(Mkdir, ::mkdir(path, mode)); }
int Fsync(int fd) { MP_SYSCALL(Fsync, ::fsync(fd)); }
ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size) {
  MP_SYSCALL(Fgetxattr, ::fgetxattr(fd, name, value, size));
}
int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  MP_SYSCALL(Fsetxattr, ::fsetxattr(fd, name, value, size, flags));
}
int Fremovexattr(int fd, const char* name) { MP_SYSCALL(Fremovexattr, ::fremovexattr(fd, name)); }
ssize_t Getxattr(const char* path, const char* name, void* value, size_t size) {
  MP_SYSCALL(Getxattr, ::getxattr(path, name, value, size));
}
int Setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  MP_SYSCALL(Setxattr, ::setxattr(path, name, value, size, flags));
}
int Removexattr(const char* path, const char* name) { MP_SYSCALL(Removexattr, ::removexattr(path, name)); }
int Flock(int fd, int op) { MP_SYSCALL(Flock, ::flock(fd, op)); }
int Futimens(int fd, const struct timespec t[2]) { MP_SYSCALL(Futimens, ::futimens(fd, t)); }
int Utimensat(int dirfd, const char* path, const struct timespec t[2], int flags) {
  MP_SYSCALL(Utimensat, ::utimensat(dirfd, path, t, flags));
}
int Socket(int d, int t, int p) { MP_SYSCALL(Socket, ::socket(d, t | SOCK_CLOEXEC, p)); }
int Bind(int fd, const struct sockaddr* a, socklen_t l) { MP_SYSCALL(Bind, ::bind(fd, a, l)); }
int Listen(int fd, int backlog) { MP_SYSCALL(Listen, ::listen(fd, backlog)); }
int Connect(int fd, const struct sockaddr* a, socklen_t l) { MP_SYSCALL(Connect, ::connect(fd, a, l)); }
int Accept(int fd, struct sockaddr* a, socklen_t* l, int flags) {
  MP_SYSCALL(Accept, ::accept4(fd, a, l, flags | SOCK_CLOEXEC));
}
// The copy is built only when the limit cuts the message; the plain path passes the caller's
// header unchanged. MSG_NOSIGNAL is added on both paths.
ssize_t Sendmsg(int fd, const struct msghdr* m, int flags) {
  const size_t bytes = MsgBytes(m);
  if (Most(Call::Sendmsg, bytes) < bytes) {
    const ShortMsg cut(m, Most(Call::Sendmsg, bytes));
    MP_SYSCALL(Sendmsg, ::sendmsg(fd, &cut.msg, flags | MSG_NOSIGNAL));
  }
  MP_SYSCALL(Sendmsg, ::sendmsg(fd, m, flags | MSG_NOSIGNAL));
}
ssize_t Recvmsg(int fd, struct msghdr* m, int flags) {
  const size_t bytes = MsgBytes(m);
  if (Most(Call::Recvmsg, bytes) < bytes) {
    ShortMsg cut(m, Most(Call::Recvmsg, bytes));
    // The kernel writes msg_flags and msg_controllen into the copy, so they are copied back to the
    // caller's header; control data already landed in the caller's buffer, whose pointer the copy
    // shares.
    MP_SYSCALL(Recvmsg, [&] {
      const ssize_t n = ::recvmsg(fd, &cut.msg, flags);
      m->msg_flags = cut.msg.msg_flags;
      m->msg_controllen = cut.msg.msg_controllen;
      return n;
    }());
  }
  MP_SYSCALL(Recvmsg, ::recvmsg(fd, m, flags));
}
int Poll(struct pollfd* fds, nfds_t n, int timeout_ms) { MP_SYSCALL(Poll, ::poll(fds, n, timeout_ms)); }
ssize_t Listxattr(const char* path, char* list, size_t size) {
  MP_SYSCALL(Listxattr, ::listxattr(path, list, size));
}
ssize_t Flistxattr(int fd, char* list, size_t size) { MP_SYSCALL(Flistxattr, ::flistxattr(fd, list, size)); }

int Statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  MP_SYSCALL(Statx, ::statx(dirfd, path, flags, mask, st));
}


// The calls that answer a pointer: NULL with errno set when injected.
#define MP_PTRCALL(kind, expr)               \
  do {                                       \
    if (Injected(Call::kind)) return nullptr; \
    auto result = expr;                      \
    RunHook(Call::kind);                     \
    return result;                           \
  } while (0)

// These pointer calls answer NULL with the injected errno, as the real ones do on failure.
DIR* Opendir(const char* path) { MP_PTRCALL(Opendir, ::opendir(path)); }
struct dirent* Readdir(DIR* dir) { MP_PTRCALL(Readdir, ::readdir(dir)); }
// As with Close, the injected path still frees the DIR before reporting -1.
int Closedir(DIR* dir) {
  if (Injected(Call::Closedir)) {
    ::closedir(dir);  // the DIR is freed whatever closedir answers
    return -1;
  }
  return ::closedir(dir);
}
int InotifyInit1(int flags) { MP_SYSCALL(InotifyInit, ::inotify_init1(flags | IN_CLOEXEC)); }
int InotifyAddWatch(int fd, const char* path, uint32_t mask) {
  MP_SYSCALL(InotifyAddWatch, ::inotify_add_watch(fd, path, mask));
}
// Called through syscall(), with the long result narrowed to int.
int PidfdOpen(pid_t pid, unsigned flags) {
  MP_SYSCALL(PidfdOpen, static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)));
}
ssize_t Readlink(const char* path, char* buf, size_t size) { MP_SYSCALL(Readlink, ::readlink(path, buf, size)); }
char* Getcwd(char* buf, size_t size) { MP_PTRCALL(Getcwd, ::getcwd(buf, size)); }
char* Realpath(const char* path, char* resolved) { MP_PTRCALL(Realpath, ::realpath(path, resolved)); }
int Chmod(const char* path, mode_t mode) { MP_SYSCALL(Chmod, ::chmod(path, mode)); }

#undef MP_PTRCALL
int Faccessat(int dirfd, const char* path, int mode, int flags) {
  MP_SYSCALL(Faccessat, ::faccessat(dirfd, path, mode, flags));
}
int Fstatvfs(int fd, struct statvfs* st) { MP_SYSCALL(Fstatvfs, ::fstatvfs(fd, st)); }
int Statvfs(const char* path, struct statvfs* st) { MP_SYSCALL(Statvfs, ::statvfs(path, st)); }
ssize_t CopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len, unsigned flags) {
  MP_SYSCALL(CopyFileRange, ::copy_file_range(fdIn, offIn, fdOut, offOut, len, flags));
}
int Renameat2(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, unsigned flags) {
  MP_SYSCALL(Renameat2, ::renameat2(oldDirfd, oldPath, newDirfd, newPath, flags));
}
int Symlink(const char* target, const char* linkPath) { MP_SYSCALL(Symlink, ::symlink(target, linkPath)); }
int Rmdir(const char* path) { MP_SYSCALL(Rmdir, ::rmdir(path)); }
ssize_t Llistxattr(const char* path, char* list, size_t size) { MP_SYSCALL(Llistxattr, ::llistxattr(path, list, size)); }
ssize_t Lgetxattr(const char* path, const char* name, void* value, size_t size) {
  MP_SYSCALL(Lgetxattr, ::lgetxattr(path, name, value, size));
}
int Lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  MP_SYSCALL(Lsetxattr, ::lsetxattr(path, name, value, size, flags));
}
int Fchmod(int fd, mode_t mode) { MP_SYSCALL(Fchmod, ::fchmod(fd, mode)); }
int Ftruncate(int fd, off_t length) { MP_SYSCALL(Ftruncate, ::ftruncate(fd, length)); }
int Lutimens(const char* path, const struct timespec times[2]) {
  MP_SYSCALL(Lutimens, ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW));
}
// The hook runs after fork returns, so it runs in both parent and child, each with its own copy of
// the hook state.
pid_t Fork() { MP_SYSCALL(Fork, ::fork()); }
pid_t Setsid() { MP_SYSCALL(Setsid, ::setsid()); }

int PosixSpawnp(pid_t* pid, const char* file, char* const argv[], char* const envp[]) {
  // posix_spawnp reports its error as the return value, not through errno, so the injected error
  // is returned as well.
  if (Injected(Call::PosixSpawnp)) return errno;  // the injected error
  const int result = ::posix_spawnp(pid, file, nullptr, nullptr, argv, envp);
  RunHook(Call::PosixSpawnp);
  return result;
}
pid_t Waitpid(pid_t pid, int* status, int options) { MP_SYSCALL(Waitpid, ::waitpid(pid, status, options)); }
// Failure here is MAP_FAILED, not -1 or NULL, so the macros do not fit.
void* MapMemory(size_t n) {
  if (Injected(Call::Mmap)) return MAP_FAILED;
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  RunHook(Call::Mmap);
  return p;
}
void* RemapMemory(void* p, size_t oldSize, size_t newSize) {
  if (Injected(Call::Mremap)) return MAP_FAILED;
  void* q = ::mremap(p, oldSize, newSize, MREMAP_MAYMOVE);
  RunHook(Call::Mremap);
  return q;
}
int UnmapMemory(void* p, size_t n) { MP_SYSCALL(Munmap, ::munmap(p, n)); }
int Openat(int dirfd, const char* path, int flags, mode_t mode) {
  MP_SYSCALL(Openat, ::openat(dirfd, path, flags | O_CLOEXEC, mode));
}
int Fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  MP_SYSCALL(Fstatat, ::fstatat(dirfd, path, st, flags));
}
int Unlinkat(int dirfd, const char* path, int flags) { MP_SYSCALL(Unlinkat, ::unlinkat(dirfd, path, flags)); }
int Mkdirat(int dirfd, const char* path, mode_t mode) { MP_SYSCALL(Mkdirat, ::mkdirat(dirfd, path, mode)); }
// Called through syscall() with SYS_getdents64, so the records have the 64-bit layout.
ssize_t Getdents(int fd, void* buf, size_t n) {
  MP_SYSCALL(Getdents, static_cast<ssize_t>(::syscall(SYS_getdents64, fd, buf, n)));
}
ssize_t Readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  MP_SYSCALL(Readlinkat, ::readlinkat(dirfd, path, buf, size));
}
int Symlinkat(const char* target, int dirfd, const char* linkPath) {
  MP_SYSCALL(Symlinkat, ::symlinkat(target, dirfd, linkPath));
}

namespace {
// The kernel's numbers and argument block for the *xattrat calls, which
// the C library does not wrap yet (the same numbers on every architecture).
#ifndef SYS_getxattrat
constexpr long kSysGetxattrat = 464;
constexpr long kSysListxattrat = 465;
#else
constexpr long kSysGetxattrat = SYS_getxattrat;
constexpr long kSysListxattrat = SYS_listxattrat;
#endif
// The argument block getxattrat takes by pointer, with its size passed beside it; the buffer
// address travels as a 64-bit integer.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
}  // namespace

ssize_t Listxattrat(int dirfd, const char* path, unsigned atFlags, char* list, size_t size) {
  MP_SYSCALL(Listxattrat, static_cast<ssize_t>(::syscall(kSysListxattrat, dirfd, path, atFlags, list, size)));
}
ssize_t Getxattrat(int dirfd, const char* path, unsigned atFlags, const char* name, void* value, size_t size) {
  // The size field is 32 bits wide, so a larger buffer is offered as UINT32_MAX bytes; flags stay
  // 0.
  XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)), 0};
  MP_SYSCALL(Getxattrat,
             static_cast<ssize_t>(::syscall(kSysGetxattrat, dirfd, path, atFlags, name, &args, sizeof args)));
}

namespace {
// Version 3 of capget fills two 32-bit sets, 64 capabilities in all; pid 0 in the header means the
// calling process.
int EffectiveCapabilities(__u32 effective[2]) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  int rc = static_cast<int>(::syscall(SYS_capget, &header, data));
  effective[0] = data[0].effective;
  effective[1] = data[1].effective;
  return rc;
}
}  // namespace

int HasEffectiveCapability(int capability) {
  __u32 effective[2] = {0, 0};
  int rc;
  // The macro's body inline, since the result must be turned into a bit test rather than returned
  // as it is.
  do {
    if (Injected(Call::Capget)) return -1;
    rc = EffectiveCapabilities(effective);
    RunHook(Call::Capget);
  } while (0);
  if (rc != 0) return -1;
  // A number outside 0..63 reads as not held, not as an error. Example: capability 33 is bit 1 of
  // effective[1].
  if (capability < 0 || capability >= 64) return 0;
  return (effective[capability / 32] >> (capability % 32)) & 1u ? 1 : 0;
}

#undef MP_SYSCALL

// Each Write may move fewer bytes than asked, for example under LimitTransfer, so the loop
// advances by what was written; EINTR is retried and any other error ends it with errno set.
int WriteAll(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t w = RetryInterrupted([&] { return Write(fd, p, n); });
    if (w < 0) return -1;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int WriteFileAtomically(const char* path, const void* data, size_t n, mode_t mode) {
  std::string target(path);
  // Seeded once per thread; the pid and a 64-bit random number keep temporary names distinct
  // across processes and threads.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string suffix = ".tmp." + std::to_string(::getpid()) + "." + std::to_string(rng());
  // A long name gives up its end to the suffix, so that the temporary name
  // is still one the file system takes.
  const std::string leaf = PathLeaf(target);
  // Example: pid 1234 and a 20-digit number give a 30-byte suffix, so a leaf of 300 bytes keeps
  // its first 225 and the name fits NAME_MAX of 255.
  std::string tmp = target.substr(0, target.size() - leaf.size()) +
                    leaf.substr(0, std::min(leaf.size(), size_t{NAME_MAX} - suffix.size())) + suffix;
  // O_EXCL refuses a file already at the temporary name instead of writing into it.
  int fd = Open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return -1;
  int saved = 0;
  // Only the first error is kept: a failed close after a failed write still reports the write's
  // errno.
  if (WriteAll(fd, data, n) != 0 || Fsync(fd) != 0) saved = errno;
  if (Close(fd) != 0 && saved == 0) saved = errno;
  // The rename is tried only when the data reached disk, so `path` never points at a partial file.
  if (saved == 0 && Rename(tmp.c_str(), target.c_str()) != 0) saved = errno;
  if (saved != 0) {
    (void)Unlink(tmp.c_str());  // the first error is the one reported
    errno = saved;
    return -1;
  }
  // The rename is an entry of the folder: sync the folder too.
  const std::string dir = PathParent(target);
  // From here on the new file is already in place; a failure only means the rename may not survive
  // a power cut.
  int dirFd = Open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) return -1;
  // EINVAL is tolerated, since some folders cannot be synced; the close's result is not looked at.
  if (Fsync(dirFd) != 0 && errno != EINVAL) saved = errno;
  Close(dirFd);
  if (saved != 0) {
    errno = saved;
    return -1;
  }
  return 0;
}

namespace {

// NAME.tmp.DIGITS.DIGITS, as WriteFileAtomically names its files.
bool IsTemporaryName(const char* name) {
  // The first ".tmp." must not open the name. Example: "a.tmp.12.34" matches, while "a.tmp.12",
  // "a.tmp.12.34x" and ".tmp.1.2" do not.
  const char* tmp = std::strstr(name, ".tmp.");
  if (tmp == nullptr || tmp == name) return false;
  const char* p = tmp + 5;
  for (int part = 0; part < 2; ++part) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // The two digit runs must be joined by exactly one dot, and nothing may follow the second.
    if (part == 0 && *p++ != '.') return false;
  }
  return *p == '\0';
}

}  // namespace

// The folder is read with ::opendir and ::readdir directly, so the listing is neither
// fault-injected nor counted, while Lstat and Unlink go through the seam. A folder that cannot be
// opened yields 0.
int RemoveStaleTemporaries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return 0;
  time_t now = ::time(nullptr);
  int removed = 0;
  std::string base = std::string(dir) + "/";
  while (struct dirent* item = ::readdir(d)) {
    if (!IsTemporaryName(item->d_name)) continue;
    std::string path = base + item->d_name;
    struct stat st;
    // Lstat does not follow a symbolic link, so only regular files that match the pattern are
    // considered.
    if (Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file changed within the last kStaleTemporarySeconds may still belong to a live writer and
    // is left alone.
    if (now - st.st_mtime < kStaleTemporarySeconds) continue;
    if (Unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace macplatform::sys
