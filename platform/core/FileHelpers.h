// FileHelpers.h — the platform's helpers for one chore each on files: the
// parts of a path, a path resolved through its links, a scoped descriptor,
// a scoped flock, a bounded whole-file read, reading, listing and copying extended attributes, listing a folder,
// and setting a corrupt file aside.
//
// They are built on the seam (SysCalls.h), so every call they make can be
// made to fail in a test. Like the seam's own helpers they answer 0 or -1
// with errno set (or a status and errno): the caller turns errno into a
// result code through the one table (Errno.h), and can still tell one errno
// from another where that matters (EWOULDBLOCK of a lock held elsewhere).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace macplatform {

// The parts of a path, by its text alone (no call is made, no link is
// followed). The last slash divides a path: "/a/b" is "/a" and "b"; "/a" is
// "/" and "a"; "/a/b/" is "/a/b" and "" (a trailing slash is not taken
// away). A path with no slash is a name in the current folder: its parent is
// "." and its leaf the whole of it ("" too). "/" is "/" and "".
std::string PathParent(const std::string& path);
std::string PathLeaf(const std::string& path);
// `name` in `folder`: "folder/name", or "/name" when the folder is "/".
std::string PathJoin(const std::string& folder, const std::string& name);
// The start of `name` in at most `most` bytes, cut before a UTF-8
// continuation byte so that no character is split (a name of other bytes is
// cut as near to `most` as that allows).
std::string NameStart(const std::string& name, size_t most);
// The "._NAME" path beside `path` ("._NAME" alone for a bare name), where an
// AppleDouble file keeps what the file system cannot.
std::string AppleDoublePath(const std::string& path);
// Whether "._NAME" can exist beside `path`: its leaf plus the two bytes of
// "._" within the file system's limit on a name (NAME_MAX). An item whose
// name is longer has no AppleDouble file; its metadata lives only in its
// attributes.
bool AppleDoubleFits(const std::string& path);

// Owns one descriptor and closes it when it goes away. Move-only.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { Reset(); }
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept;
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor out; the caller closes it.
  [[nodiscard]] int Release();
  // Closes the descriptor (if any) and holds `fd` instead. A failed close is
  // not reported: the descriptor is gone either way, and nothing written
  // through it waits on the close (writers that care fsync first).
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An exclusive flock on a lock file, held from Acquire until the object
// goes away (closing the descriptor drops the lock). The lock file is
// opened read-write, created with `mode` when missing, and never through a
// final symbolic link.
class ScopedFlock {
 public:
  enum class Wait { kBlock, kDontBlock };

  ScopedFlock() = default;
  ScopedFlock(const ScopedFlock&) = delete;
  ScopedFlock& operator=(const ScopedFlock&) = delete;

  // Takes the lock: kBlock waits for it (retrying EINTR); kDontBlock fails
  // at once with EWOULDBLOCK while another descriptor holds it. 0, or -1
  // with errno set and nothing held.
  [[nodiscard]] int Acquire(const std::string& path, mode_t mode, Wait wait = Wait::kBlock);
  bool held() const { return static_cast<bool>(fd_); }
  // The lock file's descriptor, for a caller that must keep it past fork.
  int fd() const { return fd_.get(); }

 private:
  ScopedFd fd_;
};

// How ReadBoundedFile treats the file it opens.
struct BoundedRead {
  size_t limit = 0;           // the most bytes accepted
  bool followLink = false;    // else a final symbolic link is kForeign
  bool privateOnly = false;   // else kForeign unless owned by this user and
                              // writable by nobody else
};

enum class FileRead {
  kOk,
  kMissing,     // no such file
  kForeign,     // not a regular file, a link, or (privateOnly) not ours
  kTooBig,      // more than `limit` bytes, by its size or by what was read
  kUnreadable,  // another error; errno tells which
};

// Reads a whole file of at most `how.limit` bytes into `data`: one open
// (non-blocking, so a FIFO put in its place does not hang the reader), one
// fstat, reads until end of file (retrying EINTR and short reads), one
// close. A file that grows past the limit while it is read is kTooBig.
// `info`, when given, receives the fstat taken before the read; `keep`,
// when given, receives the open descriptor instead of it being closed.
// Only kOk fills `data` and `keep`. `info` is filled on kOk, and on kForeign
// for a file that was opened (so a caller can tell a folder from a FIFO);
// a final symbolic link refused at the open leaves it as it was.
[[nodiscard]] FileRead ReadBoundedFile(const std::string& path, const BoundedRead& how, std::string* data,
                                       struct stat* info = nullptr, ScopedFd* keep = nullptr);

// Where extended attributes are read: a getxattr and a listxattr on one
// item (its descriptor, or its path).
struct AttributeAccess {
  std::function<ssize_t(const char* name, void* value, size_t size)> get;
  std::function<ssize_t(char* list, size_t size)> list;
};
// Through the descriptor `fd`; through `path`, following a final link.
[[nodiscard]] AttributeAccess AttributesOfFd(int fd);
[[nodiscard]] AttributeAccess AttributesOfPath(const std::string& path);

// How ReadWholeAttribute and ListAttributeNames size their buffer.
struct AttributeBounds {
  size_t limit = 0;  // the most bytes accepted
  size_t guess = 0;  // the first buffer; 0 asks the size first
  size_t room = 0;   // added to an asked size, for a value that grows meanwhile
};

enum class AttributeRead {
  kOk,
  kAbsent,      // no such attribute (ENODATA)
  kTooBig,      // more than `limit` bytes
  kChanging,    // still outgrowing its buffer after three reads
  kUnreadable,  // another error; errno tells which (ENOTSUP: no user
                // attributes on this file system)
};

// Reads the whole value of attribute `name` into `value`: a read into a
// buffer of `how.guess` bytes, and on ERANGE (or with no guess) the size
// asked and the read made again, three times at the most. A guess already
// larger than the limit that is still too small is kTooBig at once. Only
// kOk fills `value`.
[[nodiscard]] AttributeRead ReadWholeAttribute(const AttributeAccess& item, const char* name,
                                               const AttributeBounds& how, std::string* value);

// The item's attribute names, each ended by a NUL, read the same way.
[[nodiscard]] AttributeRead ListAttributeNames(const AttributeAccess& item, const AttributeBounds& how,
                                               std::string* names);

// Copies every attribute of `from` onto the descriptor `to`. An attribute
// removed between the listing and its read is passed over; a file system
// without attributes has none to copy. A failed set fails the copy only when
// `mustKeep` says so of the name (or `mustKeep` is null). 0, or -1 with
// errno set.
[[nodiscard]] int CopyAttributes(const AttributeAccess& from, int to, bool (*mustKeep)(const char* name) = nullptr);

// `path` resolved by the file system (realpath): absolute, through every
// symbolic link, with no "." or "..". The item must exist. 0, or -1 with
// errno set (ENOENT, ENOTDIR, ELOOP, EACCES ...) and `resolved` left alone:
// callers tell apart errnos that share a result code (ENOENT and ELOOP).
[[nodiscard]] int ResolvedPath(const std::string& path, std::string* resolved);

// The names in the folder at `path`, "." and ".." left out, in the order
// the file system gives them. 0, or -1 with errno set (from opening or from
// reading the folder) and `names` empty: a folder read in part is never
// taken for the whole.
[[nodiscard]] int ListFolder(const std::string& path, std::vector<std::string>* names);

// The same for the folder open at `fd` (opened just now: the listing starts
// where the descriptor stands), for a walk that never names a path twice.
[[nodiscard]] int ListFolderAt(int fd, std::vector<std::string>* names);

// Moves a file that does not parse out of the way, so that it can be looked
// at later and is never silently overwritten: PATH becomes
// PATH.corrupt-SECONDS (seconds since the epoch), or PATH.corrupt-SECONDS-N
// when that name is taken. `aside`, when given, receives the new path.
// 0, or -1 with errno set (ENOENT when PATH is already gone). Call it under
// the lock that writers of PATH take: otherwise a good file another process
// has just renamed into place could be moved instead.
[[nodiscard]] int SetCorruptFileAside(const std::string& path, std::string* aside = nullptr);

}  // namespace macplatform
