// FileHelpers.cpp — see FileHelpers.h. Every system call goes through the seam.
#include "platform/core/FileHelpers.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/core/SysCalls.h"

namespace macplatform {

// ---------------------------------------------------------------------------
// The parts of a path.

std::string PathParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root itself, so "/a" gives "/" and not the empty prefix that
  // substr(0, 0) would give.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathLeaf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathJoin(const std::string& folder, const std::string& name) {
  // Without the root case the result would be "//name".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string AppleDoublePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "._" + path;
  // Everything up to and including the last slash is kept, so "/x/f" becomes "/x/._f".
  return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

std::string NameStart(const std::string& name, size_t most) {
  if (name.size() <= most) return name;
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// With the usual NAME_MAX of 255, a 253-byte leaf fits and a 254-byte leaf does not.
bool AppleDoubleFits(const std::string& path) { return PathLeaf(path).size() + 2 <= NAME_MAX; }

// ---------------------------------------------------------------------------
// Extended attributes.

AttributeAccess AttributesOfFd(int fd) {
  // The descriptor is captured by value and must stay open for as long as the result is used.
  return {[fd](const char* name, void* value, size_t size) { return sys::Fgetxattr(fd, name, value, size); },
          [fd](char* list, size_t size) { return sys::Flistxattr(fd, list, size); }};
}

AttributeAccess AttributesOfPath(const std::string& path) {
  // Each lambda holds its own copy of the path, so the result outlives the caller's string.
  return {[path](const char* name, void* value, size_t size) { return sys::Getxattr(path.c_str(), name, value, size); },
          [path](char* list, size_t size) { return sys::Listxattr(path.c_str(), list, size); }};
}

namespace {

// The read of ReadWholeAttribute and ListAttributeNames: `get(buffer, size)`
// answers like getxattr (the size when the buffer is null).
AttributeRead ReadWhole(const std::function<ssize_t(void*, size_t)>& get, const AttributeBounds& how,
                        std::string* out) {
  std::string value(how.guess, '\0');
  bool sized = how.guess > 0;  // a buffer to read into; else ask the size
  // Only reads into a sized buffer count toward the three. A size query does not count, so up to
  // three queries can come between the reads.
  for (int reads = 0; reads < 3;) {
    if (!sized) {
      const ssize_t n = get(nullptr, 0);
      // ENODATA from the size query means the attribute is absent. Any other failure keeps its
      // errno for the caller.
      if (n < 0) return errno == ENODATA ? AttributeRead::kAbsent : AttributeRead::kUnreadable;
      if (static_cast<size_t>(n) > how.limit) return AttributeRead::kTooBig;
      if (n == 0) {  // nothing to read
        out->clear();
        return AttributeRead::kOk;
      }
      // `room` adds slack over the asked size, so a value that grew a little since the query still
      // fits in one read.
      value.assign(static_cast<size_t>(n) + how.room, '\0');
      sized = true;
      continue;
    }
    ++reads;
    const ssize_t n = get(value.data(), value.size());
    if (n >= 0) {
      // A read can succeed beyond the limit when the guess, or size plus room, is larger than the
      // limit.
      if (static_cast<size_t>(n) > how.limit) return AttributeRead::kTooBig;
      value.resize(static_cast<size_t>(n));
      *out = std::move(value);
      return AttributeRead::kOk;
    }
    if (errno == ENODATA) return AttributeRead::kAbsent;
    if (errno != ERANGE) return AttributeRead::kUnreadable;
    // A buffer already past the limit that still gets ERANGE means the value is larger yet: with
    // guess 100 and limit 64, the answer is kTooBig at once.
    if (value.size() > how.limit) return AttributeRead::kTooBig;
    // The value outgrew the buffer, so its size is asked again before the next read.
    sized = false;
  }
  // All three reads met ERANGE: the value kept growing past each new buffer.
  return AttributeRead::kChanging;
}

}  // namespace

AttributeRead ReadWholeAttribute(const AttributeAccess& item, const char* name, const AttributeBounds& how,
                                 std::string* value) {
  return ReadWhole([&](void* buffer, size_t size) { return item.get(name, buffer, size); }, how, value);
}

AttributeRead ListAttributeNames(const AttributeAccess& item, const AttributeBounds& how, std::string* names) {
  return ReadWhole([&](void* buffer, size_t size) { return item.list(static_cast<char*>(buffer), size); }, how,
                   names);
}

int CopyAttributes(const AttributeAccess& from, int to, bool (*mustKeep)(const char* name)) {
  // The kernel's own bounds: a list and a value are at most 64 KiB.
  constexpr AttributeBounds kWhole{64 * 1024, 0, 0};
  // The bounds are guess 0 and room 0, so each list and value is sized by a query before it is
  // read.
  std::string names;
  switch (ListAttributeNames(from, kWhole, &names)) {
    case AttributeRead::kOk:
      break;
    case AttributeRead::kAbsent:
      return 0;
    case AttributeRead::kUnreadable:
      // ENOTSUP means the file system has no user attributes. There is nothing to copy, so the
      // copy succeeds.
      return errno == ENOTSUP ? 0 : -1;
    case AttributeRead::kTooBig:
    case AttributeRead::kChanging:
      // Both kTooBig and kChanging become ERANGE, so the caller sees one errno for a list that
      // could not be read whole.
      errno = ERANGE;
      return -1;
  }
  std::string value;
  // `names` holds NUL-ended names end to end, and each step skips one name and its NUL: "a\0bc\0"
  // visits offsets 0 and 2.
  for (size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    switch (ReadWholeAttribute(from, name, kWhole, &value)) {
      case AttributeRead::kOk:
        break;
      case AttributeRead::kAbsent:  // removed since it was listed
        continue;
      case AttributeRead::kUnreadable:
        return -1;
      case AttributeRead::kTooBig:
      case AttributeRead::kChanging:
        errno = ERANGE;
        return -1;
    }
    // A failed set stops the copy only when the name must be kept. Otherwise the next name is
    // tried.
    if (sys::Fsetxattr(to, name, value.data(), value.size(), 0) != 0 && (mustKeep == nullptr || mustKeep(name)))
      return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The scoped descriptor.

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int ScopedFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void ScopedFd::Reset(int fd) {
  // The check fd_ != fd keeps Reset(get()) from closing the descriptor it is about to hold again.
  if (fd_ >= 0 && fd_ != fd) {
    // errno is saved around the close, so a caller that reports an earlier failure still sees that
    // failure's errno.
    int saved = errno;
    (void)sys::Close(fd_);  // see the header: the descriptor is gone either way
    errno = saved;
  }
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// The scoped flock.

int ScopedFlock::Acquire(const std::string& path, mode_t mode, Wait wait) {
  // The lock held before is dropped first, so after a failure nothing is held.
  fd_.Reset();
  // O_CLOEXEC keeps the lock's descriptor, and with it the lock, out of programs started by exec.
  ScopedFd fd(sys::Open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return -1;
  const int operation = wait == Wait::kBlock ? LOCK_EX : LOCK_EX | LOCK_NB;
  if (sys::RetryInterrupted([&] { return sys::Flock(fd.get(), operation); }) != 0) {
    // flock's errno is kept across the close, so the caller can still tell EWOULDBLOCK from other
    // errors.
    int saved = errno;
    fd.Reset();
    errno = saved;
    return -1;
  }
  fd_ = std::move(fd);
  return 0;
}

// ---------------------------------------------------------------------------
// The bounded whole-file read.

FileRead ReadBoundedFile(const std::string& path, const BoundedRead& how, std::string* data, struct stat* info,
                         ScopedFd* keep) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!how.followLink) flags |= O_NOFOLLOW;
  ScopedFd fd(sys::Open(path.c_str(), flags));
  if (!fd) {
    if (errno == ENOENT) return FileRead::kMissing;
    if (errno == ELOOP && !how.followLink) return FileRead::kForeign;
    return FileRead::kUnreadable;
  }
  struct stat st;
  // This fstat describes the very file that was opened, not whatever now stands at the path.
  if (sys::Fstat(fd.get(), &st) != 0) return FileRead::kUnreadable;
  if (!S_ISREG(st.st_mode) ||
      (how.privateOnly && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0))) {
    if (info != nullptr) *info = st;
    return FileRead::kForeign;
  }
  // A negative size is refused before it could be cast to a huge buffer size.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > how.limit) return FileRead::kTooBig;

  // Room for what fstat gave and one byte more, grown up to one byte past
  // the limit: a file that grows while it is read is caught.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  // Reading stops at limit + 1 bytes, because one byte past the limit is enough to prove the file
  // is too big.
  while (got < how.limit + 1) {
    // The buffer doubles, capped at limit + 1: a 10-byte stat with limit 100 grows it from 11 to
    // 22, 44, 88, then 101.
    if (got == bytes.size()) bytes.resize(std::min(bytes.size() * 2, how.limit + 1));
    const ssize_t n = sys::RetryInterrupted([&] { return sys::Read(fd.get(), bytes.data() + got, bytes.size() - got); });
    if (n < 0) return FileRead::kUnreadable;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > how.limit) return FileRead::kTooBig;
  bytes.resize(got);
  *data = std::move(bytes);
  if (info != nullptr) *info = st;
  // The descriptor is handed out only on success; on every other return it is closed here.
  if (keep != nullptr) *keep = std::move(fd);
  return FileRead::kOk;
}

// ---------------------------------------------------------------------------
// Listing a folder.

int ResolvedPath(const std::string& path, std::string* resolved) {
  // realpath with a null buffer allocates its result, which std::free releases when `real` goes
  // away.
  const std::unique_ptr<char, void (*)(void*)> real(sys::Realpath(path.c_str(), nullptr), std::free);
  if (real == nullptr) return -1;
  resolved->assign(real.get());
  return 0;
}

int ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* folder = sys::Opendir(path.c_str());
  if (folder == nullptr) return -1;
  int error = 0;
  for (;;) {
    errno = 0;  // Readdir leaves errno alone at the end of the folder
    struct dirent* item = sys::Readdir(folder);
    if (item == nullptr) {
      // errno is taken before Closedir, which could change it.
      error = errno;
      break;
    }
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names->emplace_back(item->d_name);
  }
  // Closing a folder that was only read loses nothing: what was read is whole.
  (void)sys::Closedir(folder);
  // A failed read empties the list, so a partial listing is never returned.
  if (error != 0) {
    names->clear();
    errno = error;
    return -1;
  }
  return 0;
}

int ListFolderAt(int fd, std::vector<std::string>* names) {
  names->clear();
  // Records of getdents64: d_ino (8), d_off (8), d_reclen (2), d_type (1),
  // then the name and its NUL, each record d_reclen bytes long.
  constexpr size_t kHeader = 19;
  // alignas(8) matches the 8-byte fields at the start of each record.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = sys::Getdents(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      const int error = errno;
      names->clear();
      errno = error;
      return -1;
    }
    // A record is read only while its header plus at least one name byte lies within the bytes
    // returned.
    for (size_t at = 0; at + kHeader < size_t(n);) {
      unsigned short length = 0;
      // d_reclen sits at offset 16; memcpy reads it without assuming that offset is aligned.
      std::memcpy(&length, buffer + at + 16, sizeof length);
      if (length <= kHeader || at + length > size_t(n)) break;  // never from the kernel
      const char* name = buffer + at + kHeader;
      // strnlen bounds the name by its record, so the name is read only up to its NUL or the
      // record's end.
      const size_t size = strnlen(name, length - kHeader);
      const std::string entry(name, size);
      if (entry != "." && entry != "..") names->push_back(entry);
      at += length;
    }
  }
}

// ---------------------------------------------------------------------------
// Setting a corrupt file aside.

int SetCorruptFileAside(const std::string& path, std::string* aside) {
  // The suffix is the wall-clock seconds at the call.
  const std::string base = path + ".corrupt-" + std::to_string(static_cast<long long>(::time(nullptr)));
  std::string target = base;
  struct stat st;
  // Never over an earlier one: each damaged version is kept.
  for (int n = 1; sys::Lstat(target.c_str(), &st) == 0; ++n) {
    // This fails once the bare name and the suffixes -1 to -999 are all taken.
    if (n == 1000) {
      errno = EEXIST;
      return -1;
    }
    target = base + "-" + std::to_string(n);
  }
  // When the rename fails, `aside` is left as it was.
  if (sys::Rename(path.c_str(), target.c_str()) != 0) return -1;
  if (aside != nullptr) *aside = target;
  return 0;
}

}  // namespace macplatform
