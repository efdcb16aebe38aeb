// ContentTypes.cpp — an item's content type and its description from the
// shared-mime-info database (GIO), and its type's icon from the installed
// icon theme (decoded by gdk-pixbuf).
//
// Sections:
//   1. The content type: GIO guesses it from the name and the first 4 KiB.
//   2. Theme icons: the type's icon names, looked up in the theme's own
//      directories (index.theme), PNG files only, bounded before decoding;
//      one lookup looks for and decodes a bounded number of files, and a
//      file that failed to decode is not decoded again until it changes.
//
// Only files of an icon theme ever reach the image decoder: never the item's
// own bytes. GIO and gdk-pixbuf keep caches of their own for the life of the
// process.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/ThemeFiles.h"

namespace macplatform::desktop {

// ---------------------------------------------------------------------------
// 1. The content type.

namespace {

constexpr size_t kSniffSize = 4096;

// g_free on leaving the scope.
struct GFreeString {
  gchar* s = nullptr;
  ~GFreeString() { g_free(s); }
};

// GIO's guess from the name and the first bytes (none: the name alone), as
// a MIME type where the type has one.
OSErr GuessContentType(const std::string& path, const guchar* head, size_t have, std::string* contentType) {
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

// ---------------------------------------------------------------------------
// 2. Theme icons.

namespace {

// Themes looked in, in order: the desktop's default theme, then the theme
// every other one inherits from.
const char* const kThemes[] = {"Adwaita", "hicolor"};
constexpr size_t kMaxIndexSize = 256 * 1024;

// The icon names of a content type, most specific first; symbolic (one
// colour, for toolbars) names are left out.
std::vector<std::string> IconNamesOf(const std::string& contentType) {
  std::vector<std::string> names;
  auto add = [&names](const char* name) {
    if (name == nullptr) return;
    std::string n(name);
    const std::string symbolic = "-symbolic";
    if (n.size() >= symbolic.size() && n.compare(n.size() - symbolic.size(), symbolic.size(), symbolic) == 0) return;
    for (const std::string& have : names)
      if (have == n) return;
    names.push_back(n);
  };
  GIcon* icon = g_content_type_get_icon(contentType.c_str());
  if (icon != nullptr && G_IS_THEMED_ICON(icon)) {
    const gchar* const* themed = g_themed_icon_get_names(G_THEMED_ICON(icon));
    for (size_t i = 0; themed != nullptr && themed[i] != nullptr; ++i) add(themed[i]);
  }
  if (icon != nullptr) g_object_unref(icon);
  GFreeString generic{g_content_type_get_generic_icon_name(contentType.c_str())};
  add(generic.s);
  return names;
}

// The pixel size of a theme directory named "NxN/..."; 0 for any other
// (scalable, scaled "NxN@2" ones).
int DirectorySize(const std::string& dir) {
  int w = 0, h = 0;
  size_t i = 0;
  while (i < dir.size() && dir[i] >= '0' && dir[i] <= '9' && w < 100000) w = w * 10 + (dir[i++] - '0');
  if (i >= dir.size() || dir[i] != 'x') return 0;
  ++i;
  while (i < dir.size() && dir[i] >= '0' && dir[i] <= '9' && h < 100000) h = h * 10 + (dir[i++] - '0');
  if (i >= dir.size() || dir[i] != '/' || w != h) return 0;
  return w;
}

}  // namespace

std::vector<std::string> ThemeDirectoriesOfIndex(const std::string& index, int size) {
  const std::string key = "\nDirectories=";
  size_t at = index.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  const size_t end = index.find('\n', at);
  const std::string list = index.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::vector<std::pair<int, std::string>> dirs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string dir = list.substr(start, comma - start);
    while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\r')) dir.pop_back();
    const int dirSize = DirectorySize(dir);
    if (dirSize > 0 && dir.find("..") == std::string::npos) {
      const int rank = dirSize == size ? 0 : dirSize > size ? dirSize - size : 100000 + (size - dirSize);
      dirs.emplace_back(rank, dir);
    }
    start = comma + 1;
  }
  std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ordered;
  for (auto& d : dirs) ordered.push_back(std::move(d.second));
  return ordered;
}

namespace {

// The directories of the theme at `root` holding icons of fixed size, in
// the order to look at them for `size`.
std::vector<std::string> ThemeDirectories(const std::string& root, int size) {
  std::string index;
  BoundedRead how;
  how.limit = kMaxIndexSize;
  how.followLink = true;
  if (ReadBoundedFile(root + "/index.theme", how, &index) != FileRead::kOk) return {};
  return ThemeDirectoriesOfIndex(index, size);
}

// The folders that may hold icon themes: the user's data folder, then the
// system's (XDG base directories).
std::vector<std::string> IconRoots() {
  std::vector<std::string> roots;
  if (const gchar* user = g_get_user_data_dir(); user != nullptr && user[0] == '/')
    roots.push_back(std::string(user) + "/icons");
  for (const gchar* const* dirs = g_get_system_data_dirs(); dirs != nullptr && *dirs != nullptr; ++dirs)
    if ((*dirs)[0] == '/') roots.push_back(std::string(*dirs) + "/icons");
  return roots;
}

// Width and height from a PNG's header, before anything is decoded.
bool PNGSize(const std::string& bytes, UInt32* width, UInt32* height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [&bytes](size_t at) {
    return UInt32(UInt8(bytes[at])) << 24 | UInt32(UInt8(bytes[at + 1])) << 16 | UInt32(UInt8(bytes[at + 2])) << 8 |
           UInt32(UInt8(bytes[at + 3]));
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

}  // namespace

namespace {
std::atomic<unsigned long> gDecodes{0};
}  // namespace

unsigned long ThemePNGDecodeCount() { return gDecodes.load(std::memory_order_relaxed); }

// Decodes a PNG of the theme and scales it to `size` x `size`. False for
// anything that is not a PNG within the bounds, or does not decode.
bool DecodeThemePNG(const std::string& bytes, int size, IconImage* image) {
  gDecodes.fetch_add(1, std::memory_order_relaxed);
  UInt32 width = 0, height = 0;
  if (!PNGSize(bytes, &width, &height) || width == 0 || height == 0 || width > UInt32(kMaxThemeIconSide) ||
      height > UInt32(kMaxThemeIconSide))
    return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return false;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* scaled = nullptr;
  if (decoded != nullptr && gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(decoded) == 8)
    scaled = gdk_pixbuf_scale_simple(decoded, size, size, GDK_INTERP_HYPER);
  g_object_unref(loader);  // also lets go of `decoded`
  if (scaled == nullptr) return false;
  const int channels = gdk_pixbuf_get_n_channels(scaled);
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  ok = (channels == 3 && !alpha) || (channels == 4 && alpha);
  if (ok) {
    image->size = size;
    image->rgba.assign(size_t(size) * size * 4, 0);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        UInt8* q = &image->rgba[(size_t(y) * size + x) * 4];
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        q[3] = alpha ? p[3] : 0xFF;
      }
  }
  g_object_unref(scaled);
  return ok;
}

namespace {

// The theme files that failed to decode, by identity, so that a theme that
// names one bad PNG from many directories (through links) costs one decode.
// A changed file has another identity and is tried again. Bounded: emptied
// when full.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  time_t seconds;
  long nanoseconds;
  off_t size;
  bool operator<(const FileIdentity& o) const {
    return std::tie(device, inode, seconds, nanoseconds, size) <
           std::tie(o.device, o.inode, o.seconds, o.nanoseconds, o.size);
  }
};
constexpr size_t kMaxRememberedFailures = 4096;

struct FailedFiles {
  std::mutex lock;
  std::set<FileIdentity> identities;  // under `lock`
};

FailedFiles& Failed() {
  static FailedFiles failed;
  return failed;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

bool FailedBefore(const struct stat& st) {
  FailedFiles& failed = Failed();
  std::lock_guard<std::mutex> guard(failed.lock);
  return failed.identities.count(IdentityOf(st)) != 0;
}

void RememberFailure(const struct stat& st) {
  FailedFiles& failed = Failed();
  std::lock_guard<std::mutex> guard(failed.lock);
  if (failed.identities.size() >= kMaxRememberedFailures) failed.identities.clear();
  try {
    failed.identities.insert(IdentityOf(st));
  } catch (const std::bad_alloc&) {
    // Not remembered: the file is only decoded again.
  }
}

}  // namespace

OSErr LookUpThemeIcon(const std::vector<std::string>& names, const std::vector<ThemeRoot>& themes, int size,
                      IconImage* image) {
  size_t looked = 0, decoded = 0;
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') continue;
    for (const ThemeRoot& theme : themes)
      for (const std::string& dir : theme.directories) {
        if (looked == kMaxThemeIconCandidates) return resNotFound;
        ++looked;
        const std::string file = theme.root + "/" + dir + "/" + name + ".png";
        // Looked at before it is opened: most names are missing from most
        // directories, and a file that failed is known by its identity.
        struct stat st;
        if (sys::Stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kMaxThemeIconFileSize) ||
            FailedBefore(st))
          continue;
        if (decoded == kMaxThemeIconDecodes) return resNotFound;
        ++decoded;
        std::string bytes;
        BoundedRead how;
        how.limit = kMaxThemeIconFileSize;
        how.followLink = true;
        struct stat read;  // the identity of the bytes read, which may differ from `st`
        if (ReadBoundedFile(file, how, &bytes, &read) != FileRead::kOk) continue;
        if (DecodeThemePNG(bytes, size, image)) return noErr;
        RememberFailure(read);
      }
  }
  return resNotFound;
}

OSErr GetThemeIconImage(const std::string& path, int size, IconImage* image) {
  if (image == nullptr || size <= 0 || size > kMaxThemeIconSide) return paramErr;
  std::string type;
  OSErr err = GetItemContentType(path, &type);
  if (err != noErr) return err;
  // Each theme found, with its directories in the order to look at them.
  std::vector<ThemeRoot> themes;
  for (const char* theme : kThemes)
    for (const std::string& root : IconRoots()) {
      ThemeRoot found{root + "/" + theme, {}};
      found.directories = ThemeDirectories(found.root, size);
      if (!found.directories.empty()) themes.push_back(std::move(found));
    }
  return LookUpThemeIcon(IconNamesOf(type), themes, size, image);
}

}  // namespace macplatform::desktop
