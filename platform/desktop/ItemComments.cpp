// ItemComments.cpp — an item's comment in the freedesktop attribute
// "user.xdg.comment", which file managers and `setfattr` share.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/core/TextEncodings.h"
#include "platform/desktop/Desktop.h"

namespace macplatform::desktop {

namespace {

// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUTF8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// setxattr's ENOSPC says the disk is full, or (ext4) that the value does
// not fit the item's attribute block: the latter when the volume still has
// room for many such values. E2BIG: larger than the file system allows.
[[nodiscard]] OSErr AttributeWriteError(const std::string& path, size_t size, int error) {
  if (error == E2BIG) return errFSAttributeTooBig;
  if (error != ENOSPC) return OSErrFromErrno(error);
  struct statvfs fs{};
  if (sys::Statvfs(path.c_str(), &fs) != 0) return dskFulErr;  // cannot tell: as the kernel says
  const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  return room > 2 * (size + kMaxCommentSize) ? OSErr(errFSAttributeTooBig) : OSErr(dskFulErr);
}

}  // namespace

OSErr GetItemComment(const std::string& path, std::string* comment) {
  if (comment == nullptr) return paramErr;
  std::string value;
  switch (ReadWholeAttribute(AttributesOfPath(path), kCommentAttribute, AttributeBounds{kMaxCommentSize}, &value)) {
    case AttributeRead::kOk:
      break;
    case AttributeRead::kAbsent:
      comment->clear();
      return noErr;
    case AttributeRead::kTooBig:    // no Linux file system keeps one this long
    case AttributeRead::kChanging:  // still changing after three reads
      return ioErr;
    case AttributeRead::kUnreadable:
      return OSErrFromErrno(errno);
  }
  // Some writers end the value with a NUL; it is not part of the text. A
  // NUL inside is kept, and bytes that are not UTF-8 (another program's
  // Latin-1, say) are read as Windows-1252 rather than refused.
  while (!value.empty() && value.back() == '\0') value.pop_back();
  *comment = text::UTF8FromAnyBytes(value);
  return noErr;
}

OSErr SetItemComment(const std::string& path, const std::string& comment) {
  if (comment.size() > kMaxCommentSize || !IsUTF8(comment)) return paramErr;
  if (comment.empty()) {
    if (sys::Removexattr(path.c_str(), kCommentAttribute) == 0 || errno == ENODATA) {
      // An item that is not there has no attribute to remove either.
      struct stat st;
      return sys::Stat(path.c_str(), &st) == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
    }
    return OSErrFromErrno(errno);
  }
  if (sys::Setxattr(path.c_str(), kCommentAttribute, comment.data(), comment.size(), 0) != 0)
    return AttributeWriteError(path, comment.size(), errno);
  return noErr;
}

}  // namespace macplatform::desktop
