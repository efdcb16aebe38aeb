// ThemeIcons.cpp — an item's type's icon from the installed icon theme: the
// type's icon names (GIO), looked up in the theme's own directories
// (index.theme), PNG files only, bounded before decoding (PNGDecoding.cpp).
//
// One lookup looks for and decodes a bounded number of files, and a file
// that failed to decode is not decoded again until it changes. Only files
// of an icon theme ever reach the image decoder: never the item's own
// bytes.
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/GFreeString.h"
#include "platform/desktop/ThemeFiles.h"

namespace macplatform::desktop {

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

}  // namespace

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
