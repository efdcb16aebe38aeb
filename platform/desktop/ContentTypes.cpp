// ContentTypes.cpp — an item's content type and its description from the
// shared-mime-info database (GIO): GIO guesses the type from the name and
// the first 4 KiB. The type's icon is ThemeIcons.cpp's. GIO keeps caches of
// its own for the life of the process.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/GFreeString.h"

namespace macplatform::desktop {

namespace {

constexpr size_t kSniffSize = 4096;

// GIO's guess from the name and the first bytes (none: the name alone), as
// a MIME type where the type has one.
[[nodiscard]] OSErr GuessContentType(const std::string& path, const guchar* head, size_t have, std::string* contentType) {
  const std::string name = PathLeaf(path);
  gboolean uncertain = FALSE;
  GFreeString type{g_content_type_guess(name.c_str(), head, have, &uncertain)};
  if (type.s == nullptr) return memFullErr;
  GFreeString mime{g_content_type_get_mime_type(type.s)};
  *contentType = mime.s != nullptr ? mime.s : type.s;
  return noErr;
}

}  // namespace

// What GIO answers for the items it does not sniff is answered here too: a
// symbolic link whose target is missing is "inode/symlink", an empty file
// "text/plain" whatever its name (it is never read: files of /proc and /sys
// look empty), and a file that may not be read is named from its name.
OSErr GetItemContentType(const std::string& path, std::string* contentType) {
  if (contentType == nullptr) return paramErr;
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    const int error = errno;
    struct stat link;
    if (sys::Lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      *contentType = "inode/symlink";
      return noErr;
    }
    return OSErrFromErrno(error);
  }
  if (S_ISDIR(st.st_mode)) {
    *contentType = "inode/directory";
    return noErr;
  }
  if (!S_ISREG(st.st_mode)) {
    // Never opened: a FIFO would block, a device has no content to look at.
    *contentType = S_ISFIFO(st.st_mode)  ? "inode/fifo"
                   : S_ISCHR(st.st_mode) ? "inode/chardevice"
                   : S_ISBLK(st.st_mode) ? "inode/blockdevice"
                                         : "inode/socket";
    return noErr;
  }
  if (st.st_size == 0) {
    *contentType = "text/plain";
    return noErr;
  }
  ScopedFd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    if (errno == EACCES || errno == EPERM) return GuessContentType(path, nullptr, 0, contentType);
    return OSErrFromErrno(errno);
  }
  std::vector<guchar> head(kSniffSize);
  size_t have = 0;
  while (have < head.size()) {
    const ssize_t n =
        sys::RetryInterrupted([&] { return sys::Read(fd.get(), head.data() + have, head.size() - have); });
    if (n < 0) return OSErrFromErrno(errno);
    if (n == 0) break;
    have += size_t(n);
  }
  return GuessContentType(path, head.data(), have, contentType);
}

OSErr GetItemKind(const std::string& path, std::string* kind) {
  if (kind == nullptr) return paramErr;
  std::string type;
  OSErr err = GetItemContentType(path, &type);
  if (err != noErr) return err;
  GFreeString description{g_content_type_get_description(type.c_str())};
  if (description.s == nullptr) return memFullErr;
  *kind = description.s;
  return noErr;
}

// GIO's description lookup keeps a few bytes of the mime database it parsed
// (about 100, once per process) where the leak checker cannot see them;
// they are GIO's, not ours, so sanitizer builds are told to look past them.
// GIO is built without frame pointers, so the checker's stacks end inside
// it: the library is named, not the call. Every string GIO hands us is
// freed by GFreeString.
#if defined(__SANITIZE_ADDRESS__)
#define TW_DESKTOP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_DESKTOP_LSAN 1
#endif
#endif
#ifdef TW_DESKTOP_LSAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
#endif

}  // namespace macplatform::desktop
