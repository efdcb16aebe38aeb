// Catalog.cpp — catalog information of files and folders, and the clock.
//
// Sections:
//   1. Dates: UTCDateTime <-> timespec, GetUTCDateTime.
//   2. FSGetCatalogInfo: statx and the Finder information store.
//   3. FSSetCatalogInfo: Finder information and the content modification
//      date (the item's mtime), written so that a refused date leaves the
//      item as it was.
//   4. FSCanSetCatalogInfo: whether a Finder information write would be
//      accepted, asked of the kernel without writing.
//   5. FSGetFinderInfoForms: which forms hold the Finder information.
//   6. The held item: a read's item kept for the write that follows it.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/KeptUntilWait.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/LabelMetadata.h"

namespace macplatform::files {
namespace {

// ---------------------------------------------------------------------------
// 1. Dates.

constexpr SInt64 kSecondsFrom1904To1970 = 2082844800;
constexpr SInt64 kMaxUTCSeconds = (SInt64(1) << 48) - 1;

UTCDateTime UTCFromTime(SInt64 unixSeconds, SInt64 nanoseconds) {
  SInt64 s = unixSeconds + kSecondsFrom1904To1970;
  UTCDateTime d{};
  if (s < 0) return d;  // before 1904: the earliest date there is
  if (s > kMaxUTCSeconds) {
    s = kMaxUTCSeconds;
    nanoseconds = 999999999;
  }
  d.highSeconds = static_cast<UInt16>(s >> 32);
  d.lowSeconds = static_cast<UInt32>(s);
  d.fraction = static_cast<UInt16>((nanoseconds * 65536) / 1000000000);
  return d;
}

struct timespec TimeFromUTC(const UTCDateTime& d) {
  SInt64 s = (SInt64(d.highSeconds) << 32) | d.lowSeconds;
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(s - kSecondsFrom1904To1970);
  t.tv_nsec = static_cast<long>((SInt64(d.fraction) * 1000000000 + 32768) / 65536);
  if (t.tv_nsec > 999999999) t.tv_nsec = 999999999;
  return t;
}

UTCDateTime UTCFromStatx(const struct statx_timestamp& t) { return UTCFromTime(t.tv_sec, t.tv_nsec); }

// The name as UTF-16; a byte that is not part of valid UTF-8 becomes U+FFFD.
void NameToUnicode(const std::string& name, HFSUniStr255* out) {
  UInt16 n = 0;
  auto put = [&](UInt32 c) {
    if (c >= 0x10000) {
      if (n + 2 > 255) return;
      c -= 0x10000;
      out->unicode[n++] = static_cast<UniChar>(0xD800 + (c >> 10));
      out->unicode[n++] = static_cast<UniChar>(0xDC00 + (c & 0x3FF));
    } else if (n < 255) {
      out->unicode[n++] = static_cast<UniChar>(c);
    }
  };
  const auto* p = reinterpret_cast<const UInt8*>(name.data());
  size_t len = name.size(), i = 0;
  while (i < len) {
    UInt8 b = p[i];
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    UInt32 c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + extra < len;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    static const UInt32 kMin[] = {0, 0x80, 0x800, 0x10000};
    ok = ok && c >= kMin[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) {
      put(c);
      i += extra + 1;
    } else {
      put(0xFFFD);
      i += 1;
    }
  }
  out->length = n;
}

// The root's name is "/" (PathLeaf gives it none).
std::string LeafName(const std::string& path) { return path == "/" ? "/" : PathLeaf(path); }

[[nodiscard]] OSErr SetModificationTime(const ItemHandle& item, const struct timespec& mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // leave the access date alone
  times[1] = mtime;
  const int result = item.FullDescriptor() ? sys::Futimens(item.fd, times)
                                           : sys::Utimensat(AT_FDCWD, item.CallPath().c_str(), times, 0);
  return result == 0 ? OSErr(noErr) : OSErrFromErrno(errno);
}

// The dates a new netatalk blob records: the birth time (the modification
// time where the file system keeps none) and the modification time.
ItemDates DatesOf(const struct statx& st) {
  ItemDates dates;
  dates.modified = st.stx_mtime.tv_sec;
  dates.created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  return dates;
}

constexpr FSCatalogInfoBitmap kWritableInfo = kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoContentMod;

// Section 6.
void HoldItem(const FSRef& ref, std::unique_ptr<CheckedItem> item, FinderInfoState finder);
[[nodiscard]] bool TakeHeldItem(const FSRef& ref, std::unique_ptr<CheckedItem>* item, FinderInfoState* finder);

}  // namespace
}  // namespace macplatform::files

using namespace macplatform;
using namespace macplatform::files;

OSErr GetUTCDateTime(UTCDateTime* utcDateTime, UInt32 options) {
  if (utcDateTime == nullptr || options != kUTCDefaultOptions) return paramErr;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  *utcDateTime = UTCFromTime(now.tv_sec, now.tv_nsec);
  return noErr;
}

// ---------------------------------------------------------------------------
// 2. FSGetCatalogInfo.

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
  if (ref == nullptr || (whichInfo != kFSCatInfoNone && catalogInfo == nullptr)) return paramErr;
  // Only the Finder information is read through a descriptor.
  const bool readFinder = (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) != 0;
  auto held = std::make_unique<CheckedItem>();
  CheckedItem& item = *held;
  OSErr err = FindItem(ref, readFinder ? ItemAccess::kDescriptor : ItemAccess::kStatus, &item);
  if (err != noErr) return err;
  const struct statx& st = item.status;
  const std::string& path = item.handle.path;

  // Everything that can fail comes first, so that a failure leaves the
  // caller's records as they were.
  FinderInfoState finder;
  if (readFinder) {
    err = LoadFinderInfo(item.handle, FormSearch::kFirst, &finder);
    if (err != noErr) return err;
  }
  FSSpec spec{};
  if (fsSpec != nullptr) {
    err = SpecForPath(path, &spec);
    if (err != noErr) return err;
  }
  FSRef parent{};
  if (parentRef != nullptr && path != "/") {
    err = MakeFSRef(PathParent(path), &parent);
    if (err != noErr) return err;
  }
  UInt32 parentID = 0;
  if (whichInfo & kFSCatInfoParentDirID) {
    if (path == "/") {
      parentID = fsRtParID;
    } else {
      Identity folder;
      err = StatPath(PathParent(path), nullptr, &folder);
      if (err != noErr) return err;
      parentID = FolderID(PathParent(path), folder);
    }
  }

  if (catalogInfo != nullptr) {
    FSCatalogInfo& info = *catalogInfo;
    if (whichInfo & kFSCatInfoNodeFlags) {
      info.nodeFlags = item.isFolder() ? kFSNodeIsDirectoryMask : 0;
      if (st.stx_attributes & STATX_ATTR_IMMUTABLE) info.nodeFlags |= kFSNodeLockedMask;
    }
    if (whichInfo & kFSCatInfoVolume) {
      err = VolumeRefNum(item.identity.device, &info.volume);
      if (err != noErr) return err;
    }
    if (whichInfo & kFSCatInfoParentDirID) info.parentDirID = parentID;
    if (whichInfo & kFSCatInfoNodeID)
      info.nodeID = item.isFolder() ? FolderID(path, item.identity) : static_cast<UInt32>(st.stx_ino);
    if (whichInfo & kFSCatInfoCreateDate)
      info.createDate = (st.stx_mask & STATX_BTIME) ? UTCFromStatx(st.stx_btime) : UTCFromStatx(st.stx_mtime);
    if (whichInfo & kFSCatInfoContentMod) info.contentModDate = UTCFromStatx(st.stx_mtime);
    if (whichInfo & kFSCatInfoAttrMod) info.attributeModDate = UTCFromStatx(st.stx_ctime);
    if (whichInfo & kFSCatInfoAccessDate) info.accessDate = UTCFromStatx(st.stx_atime);
    if (whichInfo & kFSCatInfoBackupDate) info.backupDate = UTCDateTime{};
    if (whichInfo & kFSCatInfoPermissions) {
      info.permissions[0] = st.stx_uid;
      info.permissions[1] = st.stx_gid;
      info.permissions[2] = st.stx_mode;
      info.permissions[3] = 0;
    }
    if (whichInfo & kFSCatInfoFinderInfo) std::memcpy(info.finderInfo, finder.bytes.data(), 16);
    if (whichInfo & kFSCatInfoFinderXInfo) std::memcpy(info.extFinderInfo, finder.bytes.data() + 16, 16);
    if (whichInfo & kFSCatInfoDataSizes) {
      info.dataLogicalSize = item.isFolder() ? 0 : st.stx_size;
      info.dataPhysicalSize = item.isFolder() ? 0 : st.stx_blocks * 512;
      info.rsrcLogicalSize = 0;
      info.rsrcPhysicalSize = 0;
    }
    if (whichInfo & kFSCatInfoValence) {
      // A folder that cannot be read gives its error, never a count of 0.
      std::vector<std::string> names;
      if (item.isFolder() && ListFolder(path, &names) != 0) return OSErrFromErrno(errno);
      info.valence = static_cast<UInt32>(names.size());
    }
    if (whichInfo & kFSCatInfoTextEncoding) info.textEncodingHint = 0x08000100;  // UTF-8
  }
  if (outName != nullptr) NameToUnicode(LeafName(path), outName);
  if (fsSpec != nullptr) *fsSpec = spec;
  if (parentRef != nullptr) *parentRef = parent;
  // Only an item held by its descriptor is kept: one reached by its path
  // could be another one by the time a write comes.
  if (readFinder && item.handle.fd >= 0) HoldItem(*ref, std::move(held), std::move(finder));
  return noErr;
}

// ---------------------------------------------------------------------------
// 3. FSSetCatalogInfo.
//
// Order: read every form of the stored Finder information (a damaged one
// fails here, before anything changes), set the date (the step most often
// refused: by another owner's file, -5000), then write the Finder
// information into every form (FinderInfoStore.h). If that
// last write fails, the old date is put back. So a refused date leaves the
// item untouched, and a caller can retry with the Finder information alone.

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo) {
  if (ref == nullptr || (whichInfo != kFSCatInfoNone && catalogInfo == nullptr)) return paramErr;
  if (whichInfo & ~kWritableInfo) return errFSBadInfoBitmap;
  const bool writeFinder = (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) != 0;
  std::unique_ptr<CheckedItem> found;
  FinderInfoState stored;
  OSErr err = noErr;
  if (writeFinder && TakeHeldItem(*ref, &found, &stored)) {
    err = CompleteFinderInfo(found->handle, &stored);
  } else {
    found = std::make_unique<CheckedItem>();
    err = FindItem(ref, ItemAccess::kDescriptor, found.get());
    if (err == noErr && writeFinder) err = LoadFinderInfo(found->handle, FormSearch::kAll, &stored);
  }
  if (err != noErr) return err;
  CheckedItem& item = *found;

  FinderInfoBytes finder{};
  if (writeFinder) {
    finder = stored.bytes;
    if (whichInfo & kFSCatInfoFinderInfo) std::memcpy(finder.data(), catalogInfo->finderInfo, 16);
    if (whichInfo & kFSCatInfoFinderXInfo) std::memcpy(finder.data() + 16, catalogInfo->extFinderInfo, 16);
  }

  bool dateChanged = false;
  struct timespec oldDate {};
  if (whichInfo & kFSCatInfoContentMod) {
    oldDate.tv_sec = item.status.stx_mtime.tv_sec;
    oldDate.tv_nsec = item.status.stx_mtime.tv_nsec;
    err = SetModificationTime(item.handle, TimeFromUTC(catalogInfo->contentModDate));
    if (err != noErr) return err;
    dateChanged = true;
  }

  if (writeFinder) {
    err = StoreFinderInfo(item.handle, stored, finder, DatesOf(item.status));
    if (err != noErr) {
      if (dateChanged) {
        int saved = errno;
        // Putting back the date we just set, as we may: if even that fails, the
        // Finder write's error is still the one to report.
        (void)SetModificationTime(item.handle, oldDate);
        errno = saved;
      }
      return err;
    }
    // The tag lists follow the label (bits 1-3 of finderFlags, byte 9).
    // So do the file managers' highlight and emblem (LabelMetadata.h), when
    // the policy says so: queued, never waited for.
    if (whichInfo & kFSCatInfoFinderInfo) {
      const int label = (finder[9] >> 1) & 7;
      WriteLabelTags(item.handle, stored.tagAttributes, label);
      WriteLabelMetadata(item.handle.path, label);
    }
  }
  return noErr;
}

// ---------------------------------------------------------------------------
// 4. FSCanSetCatalogInfo.
//
// A write of the Finder information changes the forms FinderInfoStore would
// write (every form the item carries, else the default one), and the
// question is asked of each as the kernel would answer its call:
//
// - an attribute form is a setxattr (or removexattr) of the item. The
//   kernel refuses it, in this order: on a read-only mount (EROFS); on an
//   immutable or append-only item (EPERM); on an item that is neither file
//   nor folder (EPERM); on a sticky folder by a user who neither owns it nor
//   holds CAP_FOWNER (EPERM); without write permission, ACLs and
//   CAP_DAC_OVERRIDE counted (EACCES, asked with faccessat); on a file system
//   without user attributes (ENOTSUP).
// - "._NAME" is a new temporary file in the item's folder renamed over it
//   (or an unlink). Refused: on a read-only mount; in an immutable or
//   append-only folder; without write and search permission on the folder;
//   over an immutable or append-only "._NAME"; in a sticky folder, over a
//   "._NAME" when the user owns neither it nor the folder and lacks
//   CAP_FOWNER.
//
// The stored information is read first, as FSSetCatalogInfo does, so that a
// damaged form answers ioErr here too.

namespace {

[[nodiscard]] OSErr RefusedOnReadOnlyMount(const ItemHandle& h) {
  struct statvfs volume {};
  int rc = h.fd >= 0 ? sys::Fstatvfs(h.fd, &volume) : sys::Statvfs(h.path.c_str(), &volume);
  if (rc != 0) return OSErrFromErrno(errno);
  if (volume.f_flag & ST_RDONLY) return OSErrFromErrno(EROFS);
  return noErr;
}

// In a sticky folder, only the owner of an entry or of the folder (or a
// holder of CAP_FOWNER) may change the entry.
[[nodiscard]] OSErr StickyAllows(const struct statx& folder, uid_t entryOwner) {
  if (!(folder.stx_mode & S_ISVTX) || entryOwner == ::geteuid() || folder.stx_uid == ::geteuid()) return noErr;
  int capable = sys::HasEffectiveCapability(CAP_FOWNER);
  if (capable < 0) return OSErrFromErrno(errno);
  if (capable == 0) return OSErrFromErrno(EPERM);
  return noErr;
}

[[nodiscard]] OSErr CanChangeAttributes(const CheckedItem& item) {
  const ItemHandle& h = item.handle;
  OSErr err = RefusedOnReadOnlyMount(h);
  if (err != noErr) return err;
  const struct statx& st = item.status;
  if (st.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) return OSErrFromErrno(EPERM);
  if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return OSErrFromErrno(EPERM);
  // A user attribute of a sticky folder: the kernel asks for its owner.
  if (S_ISDIR(st.stx_mode) && (st.stx_mode & S_ISVTX) && st.stx_uid != ::geteuid()) {
    int capable = sys::HasEffectiveCapability(CAP_FOWNER);
    if (capable < 0) return OSErrFromErrno(errno);
    if (capable == 0) return OSErrFromErrno(EPERM);
  }
  int rc = h.fd >= 0 ? sys::Faccessat(h.fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS)
                     : sys::Faccessat(AT_FDCWD, h.path.c_str(), W_OK, AT_EACCESS);
  if (rc != 0) return OSErrFromErrno(errno);
  return noErr;
}

[[nodiscard]] OSErr CanReplaceAppleDouble(const std::string& path) {
  if (path == "/") return errFSOperationNotSupported;  // no folder to keep "._NAME" in
  if (!AppleDoubleFits(path)) return bdNamErr;           // no "._NAME" beside a name this long
  const std::string folderPath = PathParent(path);
  struct statx folder {};
  if (sys::Statx(AT_FDCWD, folderPath.c_str(), 0, STATX_BASIC_STATS, &folder) != 0) return OSErrFromErrno(errno);
  ItemHandle folderHandle;
  folderHandle.path = folderPath;
  OSErr err = RefusedOnReadOnlyMount(folderHandle);
  if (err != noErr) return err;
  if (folder.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) return OSErrFromErrno(EPERM);
  if (sys::Faccessat(AT_FDCWD, folderPath.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return OSErrFromErrno(errno);
  struct statx old {};
  if (sys::Statx(AT_FDCWD, AppleDoublePath(path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &old) != 0) {
    if (errno == ENOENT) return noErr;  // a new one: the folder decides
    return OSErrFromErrno(errno);
  }
  if (old.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) return OSErrFromErrno(EPERM);
  return StickyAllows(folder, old.stx_uid);
}

}  // namespace

OSErr FSCanSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo) {
  if (ref == nullptr) return paramErr;
  if (whichInfo & ~static_cast<FSCatalogInfoBitmap>(kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo))
    return errFSBadInfoBitmap;
  std::unique_ptr<CheckedItem> found;
  FinderInfoState stored;
  OSErr err = noErr;
  if (whichInfo != kFSCatInfoNone && TakeHeldItem(*ref, &found, &stored)) {
    err = CompleteFinderInfo(found->handle, &stored);
    if (err != noErr) return err;
  } else {
    found = std::make_unique<CheckedItem>();
    err = FindItem(ref, ItemAccess::kDescriptor, found.get());
    if (err != noErr || whichInfo == kFSCatInfoNone) return err;
    err = LoadFinderInfo(found->handle, FormSearch::kAll, &stored);
    if (err != noErr) return err;
  }
  const CheckedItem& item = *found;

  const std::vector<FinderInfoForm> forms = FormsToWrite(item.handle, stored);
  const bool appleDouble = std::find(forms.begin(), forms.end(), FinderInfoForm::kAppleDouble) != forms.end();
  const bool attributes = forms.size() > (appleDouble ? 1u : 0u);
  if (attributes) {
    if (!stored.attributesSupported) return errFSOperationNotSupported;
    err = CanChangeAttributes(item);
    // A new attribute: a file system may list none without keeping any.
    if (err == noErr && stored.forms.empty()) err = CheckAttributeSupport(item.handle, forms[0]);
    if (err != noErr) return err;
  }
  if (appleDouble) return CanReplaceAppleDouble(item.handle.path);
  return noErr;
}

// ---------------------------------------------------------------------------
// 5. FSGetFinderInfoForms.

OSErr FSGetFinderInfoForms(const FSRef* ref, UInt32* forms) {
  if (ref == nullptr || forms == nullptr) return paramErr;
  CheckedItem item;
  OSErr err = FindItem(ref, ItemAccess::kDescriptor, &item);
  if (err != noErr) return err;
  FinderInfoState stored;
  err = LoadFinderInfo(item.handle, FormSearch::kAll, &stored);
  if (err != noErr) return err;
  UInt32 bits = 0;
  for (const FoundForm& f : stored.forms) bits |= UInt32(1) << static_cast<int>(f.form);
  *forms = bits;
  return noErr;
}

// ---------------------------------------------------------------------------
// 6. The held item.
//
// A label is a read of the Finder information and then a write of it: two
// calls on the same FSRef, each of which would find the item (an O_PATH
// open and its check through the descriptor), list its attributes, read
// them and close it. The read keeps what it reached: the checked
// descriptor, the item's status and the forms found with the listing they
// came from. The next Finder information write (FSSetCatalogInfo) or the
// question whether one would be allowed (FSCanSetCatalogInfo) on the same
// FSRef, less than a tick (1/60 s, monotonic clock) after the read, takes
// it and goes on from there; it then goes to the item that was read,
// through its descriptor, never to whatever now lies at its path. Any other
// call that finds an item, on this item or another (FindItemAtPath,
// StatPath), drops it first, and a taker finds it gone after a tick, so
// nothing is kept across another item, another kind of call or longer than
// a tick. Kept per thread, in its KeptUntilWait slot: a thread that waits
// (its event loop, a reply) lets go of it first, so an idle process holds
// no descriptor that would keep a volume busy.

namespace macplatform::files {
namespace {

constexpr double kHeldFor = 1.0 / 60.0;

struct HeldItem {
  FSRef ref{};
  std::unique_ptr<CheckedItem> item;
  FinderInfoState finder;
  double at = 0;
};

// The item itself lives in the thread's KeptUntilWait slot, so that the
// thread lets go of it before it waits; this is how the File Manager finds
// it again.
std::weak_ptr<HeldItem>& Held() {
  thread_local std::weak_ptr<HeldItem> held;
  return held;
}

void HoldItem(const FSRef& ref, std::unique_ptr<CheckedItem> item, FinderInfoState finder) {
  auto held = std::make_shared<HeldItem>();
  held->ref = ref;
  held->item = std::move(item);
  held->finder = std::move(finder);
  held->at = MonotonicSeconds();
  Held() = held;
  KeepUntilWait(std::move(held));
}

bool TakeHeldItem(const FSRef& ref, std::unique_ptr<CheckedItem>* item, FinderInfoState* finder) {
  const std::shared_ptr<HeldItem> held = Held().lock();
  if (!held) return false;
  const bool fresh = MonotonicSeconds() - held->at < kHeldFor && std::memcmp(&held->ref, &ref, sizeof ref) == 0;
  if (fresh) {
    *item = std::move(held->item);
    *finder = std::move(held->finder);
  }
  DropHeldItem();
  return fresh;
}

}  // namespace

void DropHeldItem() {
  if (Held().expired()) return;
  Held().reset();
  ReleaseKept();  // closes the descriptor
}

}  // namespace macplatform::files
