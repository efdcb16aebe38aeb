// SysCalls.h — the platform's one seam to the Linux kernel.
//
// Every system call that platform/ makes on files, folders, attributes,
// processes and sockets goes through these wrappers, so that a test can make
// the Nth call of a kind fail with a chosen errno, once or from then on, and
// watch the error path happen. The wrappers behave exactly like the calls they
// wrap (return value, errno), with one deliberate difference, said at each:
// every descriptor they make is close-on-exec, so none leaks into a program
// that a platform process starts.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>

namespace macplatform::sys {

enum class Call : int {
  Open, Close, Read, Write, Pread, Pwrite, Fstat, Stat, Lstat, Rename, Unlink,
  Mkdir, Fsync, Fgetxattr, Fsetxattr, Fremovexattr, Getxattr, Setxattr,
  Removexattr, Flock, Futimens, Utimensat, Socket, Bind, Listen, Connect,
  Accept, Sendmsg, Recvmsg, Poll, Statx, Opendir, Readdir, Closedir, InotifyInit,
  InotifyAddWatch, PidfdOpen, Readlink, Getcwd, Realpath, Chmod,
  Faccessat, Fstatvfs, Statvfs, Capget, Listxattr, CopyFileRange, Renameat2,
  Symlink, Rmdir, Llistxattr, Lgetxattr, Lsetxattr, Fchmod, Lutimens, Flistxattr, Fork, Waitpid,
  Mmap, Mremap, Munmap,
  Openat, Fstatat, Unlinkat, Mkdirat, Getdents, Readlinkat, Symlinkat, Ftruncate,
  Setsid, PosixSpawnp,
  Listxattrat, Getxattrat,
  Count
};

// Fault injection: after `after` further successful calls of `which`, the
// next call fails with `error` (every later call too when `persistent`).
void FailCall(Call which, int error, unsigned after = 0, bool persistent = false);
// Removes every injected fault.
void ClearFaults();
// How many times `which` was called since the process started (for tests).
unsigned long CallCount(Call which);
// Test hook: runs `hook` once, right after the next call of `which` that
// comes after `after` further calls has returned (errno as the call left
// it), so that a test can place another process's change between two steps
// of an operation. Removed by ClearFaults.
void AfterCall(Call which, std::function<void()> hook, unsigned after = 0);
// Short transfers: from now on every call of `which` (Read, Write, Pread,
// Pwrite, Sendmsg, Recvmsg) moves at most `most` bytes (at least 1), as a
// socket or pipe may at any time; callers must carry on with the rest.
// Removed by ClearFaults.
void LimitTransfer(Call which, size_t most);

// open(2), always with O_CLOEXEC added to `flags`.
int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);
ssize_t Pread(int fd, void* buf, size_t n, off_t offset);
ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset);
int Fstat(int fd, struct stat* st);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Mkdir(const char* path, mode_t mode);
int Fsync(int fd);
ssize_t Fgetxattr(int fd, const char* name, void* value, size_t size);
int Fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int Fremovexattr(int fd, const char* name);
ssize_t Getxattr(const char* path, const char* name, void* value, size_t size);
int Setxattr(const char* path, const char* name, const void* value, size_t size, int flags);
int Removexattr(const char* path, const char* name);
ssize_t Listxattr(const char* path, char* list, size_t size);
ssize_t Flistxattr(int fd, char* list, size_t size);
int Flock(int fd, int operation);
int Futimens(int fd, const struct timespec times[2]);
int Utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);
// socket(2), always with SOCK_CLOEXEC added to `type`.
int Socket(int domain, int type, int protocol);
int Bind(int fd, const struct sockaddr* addr, socklen_t len);
int Listen(int fd, int backlog);
int Connect(int fd, const struct sockaddr* addr, socklen_t len);
// accept4(2), always with SOCK_CLOEXEC added to `flags`.
int Accept(int fd, struct sockaddr* addr, socklen_t* len, int flags);
// sendmsg(2), always with MSG_NOSIGNAL added to `flags`: a peer that went
// away gives EPIPE, never SIGPIPE.
ssize_t Sendmsg(int fd, const struct msghdr* msg, int flags);
ssize_t Recvmsg(int fd, struct msghdr* msg, int flags);
int Poll(struct pollfd* fds, nfds_t n, int timeout_ms);
// statx(2): also gives the birth time, which tells a new item from an old one
// that had the same inode number.
int Statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st);
// opendir(3), readdir(3) and closedir(3). Readdir gives NULL at the end of
// the folder with errno unchanged, and NULL with errno set on an error: set
// errno to 0 before the call to tell them apart. The folder's descriptor is
// close-on-exec (opendir makes it so).
DIR* Opendir(const char* path);
struct dirent* Readdir(DIR* dir);
int Closedir(DIR* dir);
// inotify_init1(2), always with IN_CLOEXEC added to `flags`.
int InotifyInit1(int flags);
int InotifyAddWatch(int fd, const char* path, uint32_t mask);
// pidfd_open(2) (Linux 5.3): a handle on one process, not on a pid; ENOSYS
// on an older kernel. The pidfd is close-on-exec (the kernel makes it so).
int PidfdOpen(pid_t pid, unsigned flags);
ssize_t Readlink(const char* path, char* buf, size_t size);
// getcwd(3) and realpath(3); realpath's result (resolved == NULL) is freed
// by the caller with free().
char* Getcwd(char* buf, size_t size);
char* Realpath(const char* path, char* resolved);
int Chmod(const char* path, mode_t mode);
// faccessat2(2): AT_EMPTY_PATH with an empty path checks the open item `dirfd`.
int Faccessat(int dirfd, const char* path, int mode, int flags);
int Fstatvfs(int fd, struct statvfs* st);
int Statvfs(const char* path, struct statvfs* st);
// copy_file_range(2): copies within the kernel, and makes a reflink where the
// file system can.
ssize_t CopyFileRange(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t len, unsigned flags);
// renameat2(2): RENAME_NOREPLACE refuses an existing target (EEXIST),
// RENAME_EXCHANGE swaps two items.
int Renameat2(int oldDirfd, const char* oldPath, int newDirfd, const char* newPath, unsigned flags);
int Symlink(const char* target, const char* linkPath);
int Rmdir(const char* path);
// The l-forms of the attribute calls: a final symbolic link is not followed.
ssize_t Llistxattr(const char* path, char* list, size_t size);
ssize_t Lgetxattr(const char* path, const char* name, void* value, size_t size);
int Lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags);
int Fchmod(int fd, mode_t mode);
int Ftruncate(int fd, off_t length);
// utimensat(2) with AT_SYMLINK_NOFOLLOW: the times of a link itself.
int Lutimens(const char* path, const struct timespec times[2]);
// fork(2) and waitpid(2), for starting other programs.
pid_t Fork();
pid_t Waitpid(pid_t pid, int* status, int options);
// setsid(2), for a child that leaves its parent's session.
pid_t Setsid();
// posix_spawnp(3) with no file actions and no attributes. Like it, answers
// 0 or the error itself, an injected one too.
int PosixSpawnp(pid_t* pid, const char* file, char* const argv[], char* const envp[]);
// Anonymous private memory (mmap(2)): `n` bytes whose pages cost nothing
// until written; MAP_FAILED with errno on failure. RemapMemory (mremap(2)
// with MREMAP_MAYMOVE) resizes it by moving its pages, never copying bytes.
void* MapMemory(size_t n);
void* RemapMemory(void* p, size_t oldSize, size_t newSize);
int UnmapMemory(void* p, size_t n);
// The *at forms, for walking a tree by descriptors: each names an entry
// relative to the folder open at `dirfd`, so that no path is looked at
// twice. Openat is openat(2) with O_CLOEXEC added to `flags`.
int Openat(int dirfd, const char* path, int flags, mode_t mode = 0);
int Fstatat(int dirfd, const char* path, struct stat* st, int flags);
int Unlinkat(int dirfd, const char* path, int flags);
int Mkdirat(int dirfd, const char* path, mode_t mode);
// getdents64(2): the entries of the folder open at `fd`, as struct
// linux_dirent64 records (d_ino, d_off, d_reclen, d_type, d_name) packed in
// `buf`; 0 at the end of the folder.
ssize_t Getdents(int fd, void* buf, size_t n);
ssize_t Readlinkat(int dirfd, const char* path, char* buf, size_t size);
int Symlinkat(const char* target, int dirfd, const char* linkPath);
// listxattrat(2) and getxattrat(2) (Linux 6.13): the attributes of the entry
// `path` of the folder open at `dirfd`, without opening it; `atFlags` takes
// AT_SYMLINK_NOFOLLOW and AT_EMPTY_PATH. On an older kernel they answer
// ENOSYS and callers reach the entry through /proc/self/fd/DIRFD/NAME.
ssize_t Listxattrat(int dirfd, const char* path, unsigned atFlags, char* list, size_t size);
ssize_t Getxattrat(int dirfd, const char* path, unsigned atFlags, const char* name, void* value, size_t size);
// Whether the process holds capability `capability` (CAP_FOWNER, ...) in
// its effective set: 1 or 0, or -1 with errno when it cannot be told.
int HasEffectiveCapability(int capability);

// Makes `call` (a seam call that answers -1 with errno on failure) again
// while it is interrupted by a signal: the one place that retries EINTR.
template <typename F>
auto RetryInterrupted(F&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// Writes all of `n` bytes, retrying short writes and EINTR. Returns 0 or -1.
int WriteAll(int fd, const void* buf, size_t n);
// Writes a whole file atomically: a temporary file PATH.tmp.PID.RANDOM in the
// same folder (the end of a name too long for that cut away), fsync, rename over `path`, then fsync of the folder so that
// the rename itself survives a power cut (a folder that cannot be synced,
// EINVAL, is let be). The mode applies to the new file. Returns 0 or
// -1/errno; after a failed folder sync the new file is in place all the same.
int WriteFileAtomically(const char* path, const void* data, size_t n, mode_t mode);

// A temporary file of WriteFileAtomically is stale when it was last changed
// this long ago: a writer keeps it only for one write and one fsync, so only
// a writer that was killed leaves it behind for so long.
constexpr time_t kStaleTemporarySeconds = 10 * 60;

// Removes the stale temporary files (NAME.tmp.PID.RANDOM, regular files
// older than kStaleTemporarySeconds) from the folder `dir`. Best effort:
// returns how many it removed.
int RemoveStaleTemporaries(const char* dir);

}  // namespace macplatform::sys
