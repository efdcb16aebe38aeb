// DomainFile.cpp — see DomainFile.h. The Linux part of the preferences.
//
// Sections: names and folders; reading (and setting a corrupt file aside);
// merging under the lock.
#include "platform/preferences/DomainFile.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/MacErrors.h"
#include "platform/core/SysCalls.h"

namespace macplatform::prefs {

// ---------------------------------------------------------------------------
// Names and folders.

bool ValidApplicationID(const std::string& appID) {
  if (appID.empty() || appID == "." || appID == "..") return false;
  return appID.find('/') == std::string::npos && appID.find('\0') == std::string::npos;
}

namespace {

std::string ReadHostID() {
  std::string id;
  int fd = sys::Open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[128];
    ssize_t n = sys::Read(fd, buffer, sizeof buffer - 1);
    sys::Close(fd);
    if (n > 0) {
      id.assign(buffer, static_cast<size_t>(n));
      id = id.substr(0, id.find('\n'));
    }
  }
  if (id.empty() || !ValidApplicationID(id)) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) id = name;
  }
  if (id.empty() || !ValidApplicationID(id)) id = "localhost";
  return id;
}

}  // namespace

// Read once: the host does not change under a running process.
std::string HostID() {
  static const std::string id = ReadHostID();
  return id;
}

namespace {

std::string UserPreferencesDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/macplatform/Preferences";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else {
    struct passwd* pw = ::getpwuid(::geteuid());
    base = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
  }
  return base + "/.config/macplatform/Preferences";
}

std::string SystemPreferencesDir() {
  const char* system = std::getenv("MACPLATFORM_SYSTEM_DIR");
  if (system != nullptr && system[0] != '\0') return std::string(system) + "/Preferences";
  return "/var/lib/macplatform/Preferences";
}

// mkdir -p of the folder that holds `path`.
[[nodiscard]] OSErr MakeParents(const std::string& path, mode_t mode) {
  std::string dir = PathParent(path);
  struct stat st;
  if (sys::Stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? OSErr(noErr) : OSErrFromErrno(ENOTDIR);
  if (errno != ENOENT) return OSErrFromErrno(errno);
  OSErr err = MakeParents(dir, mode);
  if (err != noErr) return err;
  if (sys::Mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace

std::string DomainPath(const std::string& appID, UserScope user, HostScope host) {
  std::string dir = user == UserScope::Current ? UserPreferencesDir() : SystemPreferencesDir();
  if (host == HostScope::Current) return dir + "/ByHost/" + appID + "." + HostID() + ".plist";
  return dir + "/" + appID + ".plist";
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

// Reads and parses the file. A missing or empty file (one just created and
// not yet written) reads as an empty dictionary. A file that is no domain
// file (it does not parse, its root is no dictionary, it is too big, or it
// is a FIFO, socket or device) sets `*corrupt` and reads empty too. A
// folder in the file's place is an error: it cannot be set aside as a file.
[[nodiscard]] OSErr ReadAndParse(const std::string& path, PlistPtr* contents, bool* corrupt) {
  *corrupt = false;
  std::string bytes;
  struct stat st {};
  // ReadBoundedFile opens without blocking, so a FIFO (or a device) put in
  // the file's place does not hold the open or the read for ever; the type
  // is checked on the descriptor before anything is read.
  switch (ReadBoundedFile(path, BoundedRead{plist::kMaxPlistBytes, /*followLink=*/true}, &bytes, &st)) {
    case FileRead::kOk:
      break;
    case FileRead::kMissing:
      break;
    case FileRead::kForeign:
      if (S_ISDIR(st.st_mode)) return OSErrFromErrno(EISDIR);
      *corrupt = true;
      break;
    case FileRead::kTooBig:
      *corrupt = true;
      break;
    case FileRead::kUnreadable:
      return OSErrFromErrno(errno);
  }
  PlistPtr root;
  if (!bytes.empty()) {
    root = ParsePlist(bytes.data(), bytes.size());
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
      root.reset();
      *corrupt = true;
    }
  }
  if (!root) root.reset(plist_new_dict());
  *contents = std::move(root);
  return noErr;
}

// Where each domain file of this process was last set aside, so that a
// program can say why a domain it reads is empty.
std::mutex& SetAsideLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::string>& SetAsidePaths() {
  static std::map<std::string, std::string> paths;
  return paths;
}

// Under the lock (PATH.lock): reads the file, setting a corrupt one aside.
// Only under the lock: otherwise a good file that another process has just
// renamed into place could be moved instead.
[[nodiscard]] OSErr ReadLocked(const std::string& path, PlistPtr* contents) {
  bool corrupt = false;
  OSErr err = ReadAndParse(path, contents, &corrupt);
  if (err != noErr || !corrupt) return err;
  std::string aside;
  if (SetCorruptFileAside(path, &aside) != 0) return errno == ENOENT ? OSErr(noErr) : OSErrFromErrno(errno);
  std::lock_guard<std::mutex> guard(SetAsideLock());
  SetAsidePaths()[path] = aside;
  return noErr;
}

// A new dictionary: the file's entries in their order, each replaced or
// dropped as `changes` say, then the keys the file lacked. Built afresh
// because libplist replaces or removes a key of a dictionary in time that
// grows with its size, which made a write of many keys quadratic.
PlistPtr Merge(plist_t contents, const Changes& changes) {
  PlistPtr result(plist_new_dict());
  ForEachEntry(contents, [&](const std::string& key, plist_t node) {
    auto change = changes.find(key);
    if (change == changes.end())
      plist_dict_set_item(result.get(), key.c_str(), plist_copy(node));
    else if (change->second)
      plist_dict_set_item(result.get(), key.c_str(), plist_copy(change->second.get()));
  });
  for (const auto& [key, node] : changes) {
    if (node && plist_dict_get_item(result.get(), key.c_str()) == nullptr)
      plist_dict_set_item(result.get(), key.c_str(), plist_copy(node.get()));
  }
  return result;
}

mode_t FileMode(UserScope user) { return user == UserScope::Current ? 0600 : 0644; }
mode_t DirMode(UserScope user) { return user == UserScope::Current ? 0700 : 0755; }

}  // namespace

std::string LastSetAside(const std::string& path) {
  std::lock_guard<std::mutex> guard(SetAsideLock());
  auto found = SetAsidePaths().find(path);
  return found != SetAsidePaths().end() ? found->second : std::string();
}

OSErr ReadDomainFile(const std::string& path, PlistPtr* contents) {
  bool corrupt = false;
  OSErr err = ReadAndParse(path, contents, &corrupt);
  if (err != noErr || !corrupt) return err;
  // Look again under the lock before moving anything. A reader that may not
  // create the lock file could not rename the file either: it reads empty.
  ScopedFlock lock;
  if (lock.Acquire(path + ".lock", 0600) != 0) return noErr;
  return ReadLocked(path, contents);
}

// ---------------------------------------------------------------------------
// Merging under the lock.

OSErr MergeDomainFile(const std::string& path, UserScope user, const Changes& changes,
                      PlistPtr* merged) {
  // Deleting keys the file does not hold changes nothing: no folder, lock or
  // file is made for it (a domain never written stays absent).
  bool onlyDeletions = true;
  for (const auto& change : changes) onlyDeletions = onlyDeletions && !change.second;
  if (onlyDeletions) {
    PlistPtr current;
    OSErr err = ReadDomainFile(path, &current);
    if (err != noErr) return err;
    bool holdsAny = false;
    for (const auto& change : changes)
      holdsAny = holdsAny || plist_dict_get_item(current.get(), change.first.c_str()) != nullptr;
    if (!holdsAny) {
      *merged = std::move(current);
      return noErr;
    }
  }
  OSErr err = MakeParents(path, DirMode(user));
  if (err != noErr) return err;
  ScopedFlock lock;
  if (lock.Acquire(path + ".lock", FileMode(user)) != 0) return OSErrFromErrno(errno);
  PlistPtr contents;
  err = ReadLocked(path, &contents);
  if (err != noErr) return err;
  PlistPtr result = Merge(contents.get(), changes);
  std::string xml = WriteXML(result.get());
  if (xml.empty()) return ioErr;
  // Temporary files that killed writers left in the folder go now.
  sys::RemoveStaleTemporaries(PathParent(path).c_str());
  if (sys::WriteFileAtomically(path.c_str(), xml.data(), xml.size(), FileMode(user)) != 0)
    return OSErrFromErrno(errno);
  *merged = std::move(result);
  return noErr;
}

}  // namespace macplatform::prefs
