// FileRefs.cpp — FSRef and FSSpec on Linux.
//
// Sections:
//   1. Paths and identities: statx, normalised absolute paths.
//   2. The process-wide tables: item paths (FSRef), volumes and folders
//      (FSSpec). Each is keyed by identity, so naming the same items again and
//      again does not grow them.
//   3. FSRef bytes: what is in the 80 bytes and how they are checked.
//   4. The Mac calls.
#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/CompactTables.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FilesInternal.h"

namespace macplatform::files {

// ---------------------------------------------------------------------------
// 1. Paths and identities.

OSErr StatAt(int dirfd, const char* path, int flags, struct statx* status, Identity* identity) {
  struct statx st {};
  if (sys::Statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return OSErrFromErrno(errno);
  if (status != nullptr) *status = st;
  if (identity != nullptr) {
    identity->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity->inode = st.stx_ino;
    bool birth = (st.stx_mask & STATX_BTIME) != 0;
    identity->birthSeconds = birth ? st.stx_btime.tv_sec : 0;
    identity->birthNanoseconds = birth ? st.stx_btime.tv_nsec : 0;
  }
  return noErr;
}

namespace {

OSErr StatFd(int fd, struct statx* status, Identity* identity) {
  return StatAt(fd, "", AT_EMPTY_PATH, status, identity);
}

}  // namespace

OSErr StatPath(const std::string& path, struct statx* status, Identity* identity) {
  DropHeldItem();
  return StatAt(AT_FDCWD, path.c_str(), 0, status, identity);
}

namespace {

// `path` (absolute) without empty and "." components, appended to `out`;
// whether a ".." component was met.
bool AppendTidy(std::string_view path, std::string* out) {
  bool dotdot = false;
  for (size_t i = 0; i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      dotdot = dotdot || part == "..";
      out->push_back('/');
      out->append(part);
    }
    i = j + 1;
  }
  if (out->empty()) out->push_back('/');
  return dotdot;
}

}  // namespace

OSErr AbsolutePath(const std::string& path, std::string* absolute) {
  if (path.empty()) return fnfErr;
  if (path.find('\0') != std::string::npos) return bdNamErr;
  std::string full;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (sys::Getcwd(cwd, sizeof cwd) == nullptr) return OSErrFromErrno(errno);
    full.append(cwd).append("/").append(path);
  }
  const std::string& whole = path[0] == '/' ? path : full;
  std::string out;
  out.reserve(whole.size());
  if (AppendTidy(whole, &out)) {
    // ".." means the parent of what the previous components reach, through
    // links: only the file system can say. The item exists (or nothing works).
    std::string real;
    if (ResolvedPath(whole, &real) != 0) return OSErrFromErrno(errno);
    out.clear();
    AppendTidy(real, &out);
  }
  if (out.size() >= PATH_MAX) return bdNamErr;
  *absolute = std::move(out);
  return noErr;
}

// ---------------------------------------------------------------------------
// 2. The process-wide tables.
//
// Items: one row per identity with the last path it was seen at. A new path
// for a known item (a hard link, or the item named again after a move)
// replaces the old one, so references made earlier follow it. An inode number
// met again with another birth time is another item, with a row of its own:
// a row's identity never changes, so an FSRef is its row number. Volumes:
// one number per device. Folders: one ID per folder identity, with its path.
//
// A process may name a million items (a large Finder selection), so a row
// costs little more than its name: paths are kept once for the whole
// process as (parent, name) nodes, which the item and folder rows share and
// name by number (a million files of one folder cost their names), rows are
// kept in blocks (never copied while the table grows), and the index by
// identity holds row numbers only. A path once met stays in the table.

namespace {

// 32 bytes: the identity's fields without the padding of Identity.
struct ItemRow {
  UInt64 device;
  UInt64 inode;
  SInt64 birthSeconds;
  UInt32 birthNanoseconds;
  UInt32 path;  // in Tables::paths
  Identity identity() const { return Identity{dev_t(device), ino_t(inode), birthSeconds, birthNanoseconds}; }
  bool Is(const Identity& i) const {
    return device == i.device && inode == i.inode && birthSeconds == i.birthSeconds &&
           birthNanoseconds == i.birthNanoseconds;
  }
};

size_t HashOfIdentity(const Identity& i) {
  UInt64 h = UInt64(i.inode) * 0x9E3779B97F4A7C15ull ^ (UInt64(i.device) + 0x632BE59BD9B4E019ull);
  h ^= UInt64(i.birthSeconds) * 0xD6E8FEB86659FD93ull + i.birthNanoseconds;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h ^ (h >> 32));
}

struct RowTable {
  std::deque<ItemRow> rows;
  IndexSet index;

  size_t size() const { return rows.size(); }

  // Records the item with `identity` at path number `path`; returns its row.
  UInt32 Record(UInt32 path, const Identity& identity) {
    const size_t hash = HashOfIdentity(identity);
    const UInt32 found = index.Find(hash, [&](UInt32 i) { return rows[i].Is(identity); });
    if (found != IndexSet::kNone) {
      rows[found].path = path;  // the newest path
      return found;
    }
    rows.push_back(ItemRow{UInt64(identity.device), UInt64(identity.inode), identity.birthSeconds,
                           identity.birthNanoseconds, path});
    const UInt32 i = static_cast<UInt32>(rows.size() - 1);
    index.Insert(i, hash, [&](UInt32 r) { return HashOfIdentity(rows[r].identity()); });
    return i;
  }
};

struct Tables {
  std::mutex mutex;
  PathTable paths;  // of items and folders
  RowTable items;
  std::vector<dev_t> volumes;
  RowTable folders;  // folder ID = kFirstFolderID + index
  UInt64 token = 0;  // tells this process's FSRefs from any other's
};

constexpr UInt32 kFirstFolderID = 16;  // 1 and 2 are the classic root IDs

Tables& TheTables() {
  static Tables* tables = [] {
    auto* t = new Tables;  // never destroyed: refs may be used during exit
    std::random_device rd;
    while (t->token == 0) t->token = (UInt64(rd()) << 32) ^ rd() ^ UInt64(::getpid());
    return t;
  }();
  return *tables;
}

}  // namespace

OSErr VolumeRefNum(dev_t device, SInt16* vRefNum) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (size_t i = 0; i < t.volumes.size(); ++i) {
    if (t.volumes[i] == device) {
      *vRefNum = static_cast<SInt16>(-1 - static_cast<int>(i));
      return noErr;
    }
  }
  if (t.volumes.size() >= 32768) return tmfoErr;
  t.volumes.push_back(device);
  *vRefNum = static_cast<SInt16>(-static_cast<int>(t.volumes.size()));
  return noErr;
}

UInt32 FolderID(const std::string& path, const Identity& identity) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return kFirstFolderID + t.folders.Record(t.paths.Add(path), identity);
}

namespace {

// The path and identity of a folder ID; false when unknown.
bool FolderByID(UInt32 id, std::string* path, Identity* identity) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (id < kFirstFolderID || id - kFirstFolderID >= t.folders.size()) return false;
  const ItemRow& row = t.folders.rows[id - kFirstFolderID];
  *path = t.paths.Path(row.path);
  *identity = row.identity();
  return true;
}

bool DeviceOfVolume(SInt16 vRefNum, dev_t* device) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  int i = -1 - vRefNum;
  if (vRefNum >= 0 || static_cast<size_t>(i) >= t.volumes.size()) return false;
  *device = t.volumes[i];
  return true;
}

// ---------------------------------------------------------------------------
// 3. FSRef bytes.
//
// Big or little endian does not matter: the bytes never leave the process.
// The check word mixes every field with the process token, so that garbage
// or a reference of another process is refused before any table lookup.

constexpr UInt32 kRefMagic = 'TwFr';

struct RefBytes {
  UInt32 magic;
  UInt32 index;
  UInt64 token;
  UInt64 device;
  UInt64 inode;
  SInt64 birthSeconds;
  UInt32 birthNanoseconds;
  UInt32 check;
};
static_assert(sizeof(RefBytes) <= sizeof(FSRef::hidden));

UInt32 CheckWord(const RefBytes& r) {
  UInt64 h = 0x9E3779B97F4A7C15ull ^ r.token;
  for (UInt64 v : {UInt64(r.magic), UInt64(r.index), r.device, r.inode, UInt64(r.birthSeconds),
                   UInt64(r.birthNanoseconds)}) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
  }
  return static_cast<UInt32>(h ^ (h >> 32));
}

// The row a reference names; errFSBadFSRef when the bytes are not a
// reference of this process. Call with the tables locked.
OSErr RowOf(const Tables& t, const FSRef& ref, UInt32* index) {
  RefBytes r;
  std::memcpy(&r, ref.hidden, sizeof r);
  for (size_t i = sizeof r; i < sizeof ref.hidden; ++i)
    if (ref.hidden[i] != 0) return errFSBadFSRef;
  if (r.magic != kRefMagic || r.token != t.token || r.check != CheckWord(r)) return errFSBadFSRef;
  if (r.index >= t.items.size()) return errFSBadFSRef;
  const Identity identity{dev_t(r.device), ino_t(r.inode), r.birthSeconds, r.birthNanoseconds};
  if (!t.items.rows[r.index].Is(identity)) return errFSBadFSRef;
  *index = r.index;
  return noErr;
}

// The bytes of the reference to row `index`. Call with the tables locked.
void FillRef(const Tables& t, UInt32 index, FSRef* ref) {
  const ItemRow& row = t.items.rows[index];
  RefBytes r{};
  r.magic = kRefMagic;
  r.index = index;
  r.token = t.token;
  r.device = row.device;
  r.inode = row.inode;
  r.birthSeconds = row.birthSeconds;
  r.birthNanoseconds = row.birthNanoseconds;
  r.check = CheckWord(r);
  std::memset(ref->hidden, 0, sizeof ref->hidden);
  std::memcpy(ref->hidden, &r, sizeof r);
}

// The path and identity recorded for a reference; errFSBadFSRef when the
// bytes are not a reference of this process.
OSErr Lookup(const FSRef& ref, std::string* path, Identity* identity) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  UInt32 index = 0;
  OSErr err = RowOf(t, ref, &index);
  if (err != noErr) return err;
  const ItemRow& row = t.items.rows[index];
  *path = t.paths.Path(row.path);
  *identity = row.identity();
  return noErr;
}

}  // namespace

void MakeRefFor(const std::string& path, const Identity& identity, FSRef* ref) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  FillRef(t, t.items.Record(t.paths.Add(path), identity), ref);
}

OSErr RowOfFSRef(const FSRef& ref, UInt32* row) {
  if (row == nullptr) return paramErr;
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return RowOf(t, ref, row);
}

OSErr FSRefOfRow(UInt32 row, FSRef* ref) {
  if (ref == nullptr) return paramErr;
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (row >= t.items.size()) return errFSBadFSRef;
  FillRef(t, row, ref);
  return noErr;
}

UInt32 PathNumber(std::string_view path) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.paths.Add(path);
}

UInt32 FindPathNumber(std::string_view path) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.paths.Find(path);
}

std::string PathOfNumber(UInt32 number) {
  Tables& t = TheTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return number < t.paths.size() ? t.paths.Path(number) : std::string();
}

CheckedItem::~CheckedItem() {
  if (handle.fd >= 0) sys::Close(handle.fd);
}

namespace {

// Whether /proc/self/fd leads to what a descriptor holds here (asked once).
bool ProcFdAvailable() {
  static const bool available = [] {
    struct statx st {};
    return sys::Statx(AT_FDCWD, "/proc/self/fd", AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) == 0 &&
           S_ISDIR(st.stx_mode);
  }();
  return available;
}

}  // namespace

OSErr FindItemAtPath(const std::string& path, const Identity& identity, ItemAccess access, CheckedItem* item) {
  DropHeldItem();
  Identity now;
  if (access == ItemAccess::kDescriptor && ProcFdAvailable()) {
    // Opened with O_PATH, which opens nothing (a device or a pipe is never
    // opened, so this has no effect on it) and asks for no permission on the
    // item; the type and identity are then checked through the descriptor,
    // so the item cannot be swapped between the check and the use, and what
    // the descriptor does not take goes through /proc/self/fd/N. Only files
    // and folders keep it; anything else is used by path, as checked.
    int fd = sys::Open(path.c_str(), O_PATH);
    if (fd < 0) return OSErrFromErrno(errno);
    item->handle.path = path;
    item->handle.fd = fd;
    OSErr err = StatFd(fd, &item->status, &now);
    if (err != noErr) return err;
    if (!(now == identity)) return fnfErr;  // deleted and replaced by another item
    item->identity = now;
    if (S_ISREG(item->status.stx_mode) || S_ISDIR(item->status.stx_mode)) {
      item->handle.procPath = "/proc/self/fd/" + std::to_string(fd);
    } else {
      sys::Close(fd);
      item->handle.fd = -1;
    }
    return noErr;
  }
  OSErr err = StatPath(path, &item->status, &now);
  if (err != noErr) return err;
  if (!(now == identity)) return fnfErr;  // deleted and replaced by another item
  item->handle.path = path;
  item->identity = now;
  if (access == ItemAccess::kStatus) return noErr;
  // Without /proc: files and folders are opened (never devices or pipes:
  // opening them can have effects), then checked again through the
  // descriptor. An item we may not open for reading is used by path.
  if (S_ISREG(item->status.stx_mode) || S_ISDIR(item->status.stx_mode)) {
    int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      item->handle.fd = fd;
      err = StatFd(fd, &item->status, &now);
      if (err != noErr) return err;
      if (!(now == identity)) return fnfErr;
    }
  }
  return noErr;
}

OSErr LookupRef(const FSRef& ref, std::string* path, Identity* identity) { return Lookup(ref, path, identity); }

OSErr FindItem(const FSRef* ref, ItemAccess access, CheckedItem* item) {
  if (ref == nullptr || item == nullptr) return paramErr;
  std::string path;
  Identity identity;
  OSErr err = Lookup(*ref, &path, &identity);
  if (err != noErr) return err;
  err = FindItemAtPath(path, identity, access, item);
  // A path that now leads nowhere, or through something that is no folder,
  // means the item is gone from where it was.
  if (err == dirNFErr) err = fnfErr;
  return err;
}

OSErr MakeFSRef(const std::string& path, FSRef* ref, bool* isDirectory) {
  if (ref == nullptr) return paramErr;
  std::string absolute;
  OSErr err = AbsolutePath(path, &absolute);
  if (err != noErr) return err;
  struct statx st;
  Identity identity;
  err = StatPath(absolute, &st, &identity);
  if (err != noErr) return err;
  MakeRefFor(absolute, identity, ref);
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(st.stx_mode);
  return noErr;
}

OSErr PathOfFSRef(const FSRef& ref, std::string* path, bool* isFolder) {
  if (path == nullptr) return paramErr;
  CheckedItem item;
  OSErr err = FindItem(&ref, ItemAccess::kStatus, &item);
  if (err != noErr) return err;
  *path = item.handle.path;
  if (isFolder != nullptr) *isFolder = item.isFolder();
  return noErr;
}

// ---------------------------------------------------------------------------
// FSSpec.

namespace {

OSErr FillSpec(SInt16 vRefNum, UInt32 parID, const std::string& name, FSSpec* spec) {
  if (name.size() > kSpecNameMax) return bdNamErr;
  spec->vRefNum = vRefNum;
  spec->parID = static_cast<SInt32>(parID);
  spec->name[0] = static_cast<unsigned char>(name.size());
  std::memcpy(spec->name + 1, name.data(), name.size());
  std::memset(spec->name + 1 + name.size(), 0, sizeof spec->name - 1 - name.size());
  return noErr;
}

bool ValidLeaf(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A shortened name's parts: the name it stands for starts with `prefix`,
// ends with `extension`, and is the entry with inode `id`.
struct ShortenedParts {
  std::string prefix, extension;
  UInt64 id = 0;
};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Every way `name` reads as a shortened name: a '#', 1 to 16 upper-case hex
// digits, then the end or a '.' that starts the extension (which holds no
// other '.'). The prefix may itself hold a '#', so each '#' is tried.
std::vector<ShortenedParts> ReadShortenedName(const std::string& name) {
  std::vector<ShortenedParts> found;
  for (size_t hash = name.find('#'); hash != std::string::npos; hash = name.find('#', hash + 1)) {
    size_t end = hash + 1;
    while (end < name.size() && IsUpperHex(name[end])) ++end;
    const size_t digits = end - hash - 1;
    if (digits == 0 || digits > 16) continue;
    if (end != name.size() && (name[end] != '.' || name.find('.', end + 1) != std::string::npos)) continue;
    ShortenedParts parts;
    parts.prefix = name.substr(0, hash);
    parts.extension = name.substr(end);
    parts.id = std::strtoull(name.substr(hash + 1, digits).c_str(), nullptr, 16);
    found.push_back(std::move(parts));
  }
  return found;
}

// The entry of the folder `folderPath` that the shortened `name` stands
// for, or "" when none does. Only names too long for an FSSpec are
// shortened, so only they are looked at.
[[nodiscard]] std::string FindShortenedEntry(const std::string& folderPath, const std::string& name) {
  const std::vector<ShortenedParts> readings = ReadShortenedName(name);
  if (readings.empty()) return "";
  std::vector<std::string> entries;
  if (ListFolder(folderPath, &entries) != 0) return "";
  for (const std::string& entry : entries) {
    if (entry.size() <= kSpecNameMax) continue;
    for (const ShortenedParts& parts : readings) {
      if (entry.compare(0, parts.prefix.size(), parts.prefix) != 0 || entry.size() < parts.extension.size() ||
          entry.compare(entry.size() - parts.extension.size(), parts.extension.size(), parts.extension) != 0)
        continue;
      Identity identity;
      if (StatAt(AT_FDCWD, PathJoin(folderPath, entry).c_str(), AT_SYMLINK_NOFOLLOW, nullptr, &identity) == noErr &&
          identity.inode == parts.id)
        return entry;
    }
  }
  return "";
}

}  // namespace

std::string ShortenedName(const std::string& name, UInt64 id) {
  if (name.size() <= kSpecNameMax) return name;
  char hex[20];
  std::snprintf(hex, sizeof hex, "#%llX", static_cast<unsigned long long>(id));
  const std::string tag = hex;
  // The extension is kept when at least kMinPrefix bytes of the start (one
  // character of any length) still fit beside it.
  constexpr size_t kMinPrefix = 4;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot + tag.size() + kMinPrefix <= kSpecNameMax)
    extension = name.substr(dot);
  return NameStart(name, kSpecNameMax - tag.size() - extension.size()) + tag + extension;
}

OSErr SpecForPath(const std::string& path, FSSpec* spec) {
  if (path == "/") {
    Identity root;
    OSErr err = StatPath("/", nullptr, &root);
    if (err != noErr) return err;
    SInt16 volume = 0;
    err = VolumeRefNum(root.device, &volume);
    if (err != noErr) return err;
    return FillSpec(volume, fsRtParID, "/", spec);
  }
  const std::string parent = PathParent(path);
  std::string leaf = PathLeaf(path);
  struct statx st;
  Identity folder;
  OSErr err = StatPath(parent, &st, &folder);
  if (err == fnfErr) err = dirNFErr;
  if (err != noErr) return err;
  if (!S_ISDIR(st.stx_mode)) return dirNFErr;
  if (leaf.size() > kSpecNameMax) {
    // Too long to hold: the item's shortened name, which needs the item.
    Identity item;
    err = StatAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, nullptr, &item);
    if (err == fnfErr) return bdNamErr;  // nothing there to name by its ID
    if (err != noErr) return err;
    leaf = ShortenedName(leaf, item.inode);
  }
  SInt16 volume = 0;
  err = VolumeRefNum(folder.device, &volume);
  if (err != noErr) return err;
  return FillSpec(volume, FolderID(parent, folder), leaf, spec);
}

OSErr PathForSpec(const FSSpec& spec, std::string* path) {
  std::string name(reinterpret_cast<const char*>(spec.name + 1), std::min<size_t>(spec.name[0], kSpecNameMax));
  if (spec.parID == fsRtParID) {
    if (name != "/") return fnfErr;
    *path = "/";
    return noErr;
  }
  if (!ValidLeaf(name)) return bdNamErr;
  std::string folderPath;
  Identity folderIdentity;
  if (spec.parID <= 0 || !FolderByID(static_cast<UInt32>(spec.parID), &folderPath, &folderIdentity))
    return dirNFErr;
  if (spec.vRefNum != 0) {
    dev_t device;
    if (!DeviceOfVolume(spec.vRefNum, &device)) return nsvErr;
    if (device != folderIdentity.device) return nsvErr;
  }
  Identity now;
  OSErr err = StatPath(folderPath, nullptr, &now);
  if (err != noErr || !(now == folderIdentity)) return dirNFErr;  // the folder is gone
  if (name.empty()) {
    *path = folderPath;
    return noErr;
  }
  *path = PathJoin(folderPath, name);
  // A shortened name stands for its item unless an entry has that very name.
  if (!ReadShortenedName(name).empty() &&
      StatAt(AT_FDCWD, path->c_str(), AT_SYMLINK_NOFOLLOW, nullptr, nullptr) == fnfErr) {
    const std::string entry = FindShortenedEntry(folderPath, name);
    if (!entry.empty()) *path = PathJoin(folderPath, entry);
  }
  return noErr;
}

}  // namespace macplatform::files

// ---------------------------------------------------------------------------
// 4. The Mac calls.

using namespace macplatform::files;

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (path == nullptr || ref == nullptr) return paramErr;
  bool folder = false;
  OSErr err = MakeFSRef(reinterpret_cast<const char*>(path), ref, &folder);
  if (err == noErr && isDirectory != nullptr) *isDirectory = folder;
  return err;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  if (ref == nullptr || path == nullptr || maxPathSize == 0) return paramErr;
  std::string p;
  OSErr err = PathOfFSRef(*ref, &p);
  if (err != noErr) return err;
  if (p.size() + 1 > maxPathSize) return errFSNameTooLong;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return noErr;
}

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (spec == nullptr) return paramErr;
  std::string name;
  if (fileName != nullptr) name.assign(reinterpret_cast<const char*>(fileName + 1), fileName[0]);
  std::string path;
  if (vRefNum == 0 && dirID == 0 && !name.empty() && name[0] == '/') {
    OSErr err = AbsolutePath(name, &path);
    if (err != noErr) return err;
  } else {
    if (!name.empty() && !ValidLeaf(name)) return bdNamErr;
    // A name that fits is looked up as an FSSpec's (a shortened name finds
    // its item); a longer one is the item's whole name.
    FSSpec named{};
    named.vRefNum = vRefNum;
    named.parID = dirID;
    const bool fits = name.size() <= kSpecNameMax;
    if (fits) {
      named.name[0] = static_cast<unsigned char>(name.size());
      std::memcpy(named.name + 1, name.data(), name.size());
    }
    OSErr err = PathForSpec(named, &path);
    if (err != noErr) return err;
    if (!fits) path = macplatform::PathJoin(path, name);
  }
  FSSpec made{};
  OSErr err = SpecForPath(path, &made);
  if (err != noErr) return err;
  *spec = made;
  // A missing leaf in an existing folder: the FSSpec is good for creating it.
  return StatPath(path, nullptr, nullptr);
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
  if (source == nullptr || newRef == nullptr) return paramErr;
  std::string path;
  OSErr err = PathForSpec(*source, &path);
  if (err != noErr) return err;
  return MakeFSRef(path, newRef);
}
