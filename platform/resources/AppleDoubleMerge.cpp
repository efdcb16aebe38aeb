// AppleDoubleMerge.cpp — see AppleDoubleMerge.h. Linux only; every system
// call goes through the seam.
#include "platform/resources/AppleDoubleMerge.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FileRefs.h"
#include "platform/files/FinderInfoForms.h"
#include "platform/files/Files.h"
#include "platform/files/AppleDouble.h"
#include "platform/resources/ForkStore.h"
#include "platform/resources/ResourceFormat.h"

namespace macplatform::resources {

namespace {

constexpr size_t kFinderInfoSize = 32;
// The largest "._NAME" read: a whole fork and room for the rest.
constexpr size_t kMaxDoubleFile = kMaxForkSize + 64 * 1024;

// The parts of a parsed "._NAME" that can be merged, and whether it holds
// anything else.
struct Parts {
  std::string finderInfo;  // 32 bytes, or empty when it has none
  std::string fork;
  bool other = false;
};

// Reads the two bytes at `at` and `at + 1` as one big-endian number, so bytes 0x01 0x02 give 258;
// the caller must make sure both bytes exist.
UInt16 BigEndian16(const std::string& bytes, size_t at) {
  return static_cast<UInt16>((static_cast<UInt8>(bytes[at]) << 8) | static_cast<UInt8>(bytes[at + 1]));
}

// After the 32 bytes of Finder information macOS keeps the item's other
// extended attributes: two bytes of padding, then a header "ATTR" whose
// attribute count is at 34. None kept, or only zeros: nothing else.
bool HoldsMacAttributes(const std::string& tail) {
  // An empty tail or one of only zeros holds nothing, since all_of is true on an empty range.
  if (std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; })) return false;
  // The count's place within the tail, 36, is the 2 bytes of padding plus the 34 it sits at in the
  // header.
  constexpr size_t kCountAt = 2 + 34;
  // A tail too short to hold the count, or without "ATTR" after the padding, is not understood, so
  // it counts as something else and the file is never merged away.
  if (tail.size() < kCountAt + 2 || tail.compare(2, 4, "ATTR") != 0) return true;
  return BigEndian16(tail, kCountAt) != 0;
}

// Skips empty entries and leaves the fork entry to ForkOfAppleDouble. Any other entry, or a Finder
// information entry under 32 bytes, marks the file as holding something else.
Parts Split(const std::string& bytes, const std::vector<files::DoubleEntry>& entries) {
  Parts parts;
  for (const files::DoubleEntry& e : entries) {
    if (e.length == 0) continue;
    if (e.id == files::kResourceForkEntry) continue;  // read below
    if (e.id != files::kFinderInfoEntry || e.length < kFinderInfoSize) {
      parts.other = true;
      continue;
    }
    parts.finderInfo = bytes.substr(e.offset, kFinderInfoSize);
    if (HoldsMacAttributes(bytes.substr(e.offset + kFinderInfoSize, e.length - kFinderInfoSize))) parts.other = true;
  }
  parts.fork = std::string(files::ForkOfAppleDouble(bytes, entries));
  // All-zero Finder information is dropped, so it neither counts as present nor gets written, as
  // in a "._NAME" that only carries a fork.
  if (std::all_of(parts.finderInfo.begin(), parts.finderInfo.end(), [](char c) { return c == 0; }))
    parts.finderInfo.clear();
  return parts;
}

// These errors mean the attribute cannot take the value, and they become an outcome; any other
// errno is returned as a failure.
bool TooLargeForAttribute(int error) { return error == E2BIG || error == ENOSPC || error == ENOTSUP; }

void Say(std::string* why, const char* words) {
  if (why != nullptr) *why = words;
}

// The item of "FOLDER/._NAME": "FOLDER/NAME"; false for a path of another form.
bool ItemOf(const std::string& doublePath, std::string* item) {
  // The leaf must be "._" with at least one more character: "._" alone is refused, and
  // "FOLDER/._a" gives "FOLDER/a".
  const std::string leaf = PathLeaf(doublePath);
  if (leaf.size() < 3 || leaf.compare(0, 2, "._") != 0) return false;
  *item = PathJoin(PathParent(doublePath), leaf.substr(2));
  return true;
}

// Writes the Finder information `bytes` (32) into the item's attribute
// forms: user.com.apple.FinderInfo when it has none, else, when "._NAME"
// wins, every form through the File Manager.
[[nodiscard]] OSErr MergeFinderInfo(const std::string& item, const std::string& bytes, DoubleKeep keep,
                                    bool* refused) {
  *refused = false;
  FSRef ref;
  OSErr err = files::MakeFSRef(item, &ref);
  UInt32 forms = 0;
  if (err == noErr) err = FSGetFinderInfoForms(&ref, &forms);
  if (err != noErr) return err;
  // When the item has no Finder information form apart from the AppleDouble one, the attribute is
  // written with XATTR_CREATE, so a value that appeared since the check is never overwritten.
  if ((forms & ~UInt32(kFinderInfoFormAppleDouble)) == 0) {
    const char* name = files::FinderInfoFormAttribute(files::FinderInfoForm::kFinderInfo);
    if (sys::Setxattr(item.c_str(), name, bytes.data(), bytes.size(), XATTR_CREATE) == 0) return noErr;
    if (errno == EEXIST) return noErr;  // written meanwhile: the item's own wins
    // A file system without extended attributes is reported through `refused`, not as an error.
    if (errno == ENOTSUP) {
      *refused = true;
      return noErr;
    }
    return OSErrFromErrno(errno);
  }
  // The item keeps its own Finder information; the copy in "._NAME" is dropped when the caller
  // unlinks it.
  if (keep == DoubleKeep::kNative) return noErr;
  FSCatalogInfo info{};
  // The 32 bytes fill finderInfo and then extFinderInfo, in that order, before FSSetCatalogInfo
  // writes them.
  std::memcpy(info.finderInfo, bytes.data(), sizeof info.finderInfo);
  std::memcpy(info.extFinderInfo, bytes.data() + sizeof info.finderInfo, sizeof info.extFinderInfo);
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info);
}

}  // namespace

OSErr ReadAppleDoubleContents(const std::string& path, AppleDoubleContents* contents) {
  if (contents == nullptr) return paramErr;
  *contents = AppleDoubleContents{};
  // "/" has no parent folder to hold a "._NAME", and a name too long for one cannot have it;
  // either way the cleared contents report nothing present.
  if (path == "/" || !AppleDoubleFits(path)) return noErr;
  BoundedRead how;
  how.limit = kMaxDoubleFile;
  std::string bytes;
  switch (ReadBoundedFile(AppleDoublePath(path), how, &bytes)) {
    case FileRead::kOk: break;
    case FileRead::kMissing: return noErr;
    case FileRead::kForeign:
    // The file is there but cannot be read as AppleDouble, so it is present and `parsed` stays
    // false.
    case FileRead::kTooBig: contents->present = true; return noErr;
    case FileRead::kUnreadable: return OSErrFromErrno(errno);
  }
  contents->present = true;
  std::vector<files::DoubleEntry> entries;
  if (!files::ParseAppleDouble(bytes, &entries)) return noErr;
  contents->parsed = true;
  const Parts parts = Split(bytes, entries);
  contents->finderInfo = !parts.finderInfo.empty();
  contents->fork = !parts.fork.empty();
  contents->other = parts.other;
  return noErr;
}

// Every check that can leave the file as it is runs before the first write: read, parse, item
// lookup, item type, then the entries.
OSErr MergeAppleDouble(const std::string& doublePath, DoubleKeep keep, DoubleMerge* outcome, std::string* why) {
  if (outcome == nullptr) return paramErr;
  std::string item;
  if (!ItemOf(doublePath, &item)) return paramErr;
  BoundedRead how;
  how.limit = kMaxDoubleFile;
  std::string bytes;
  struct stat read {};
  switch (ReadBoundedFile(doublePath, how, &bytes, &read)) {
    case FileRead::kOk: break;
    case FileRead::kMissing: return fnfErr;
    case FileRead::kForeign: *outcome = DoubleMerge::kLeft; Say(why, "not a plain file"); return noErr;
    case FileRead::kTooBig: *outcome = DoubleMerge::kLeft; Say(why, "too large for an AppleDouble file"); return noErr;
    case FileRead::kUnreadable: return OSErrFromErrno(errno);
  }
  std::vector<files::DoubleEntry> entries;
  if (!files::ParseAppleDouble(bytes, &entries)) {
    *outcome = DoubleMerge::kLeft;
    Say(why, "not an AppleDouble file");
    return noErr;
  }
  struct stat st {};
  // Lstat follows no link, so an item that is a symbolic link reaches the S_ISREG/S_ISDIR test and
  // is left; only ENOENT makes an orphan.
  if (sys::Lstat(item.c_str(), &st) != 0) {
    if (errno != ENOENT) return OSErrFromErrno(errno);
    *outcome = DoubleMerge::kOrphan;
    return noErr;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    *outcome = DoubleMerge::kLeft;
    Say(why, "its item is a symbolic link or a special file, which keeps no attributes");
    return noErr;
  }
  const Parts parts = Split(bytes, entries);
  if (parts.other) {
    *outcome = DoubleMerge::kLeft;
    Say(why, "it holds more than Finder information and a resource fork");
    return noErr;
  }

  // The fork first: the attribute a file system is most likely to refuse.
  if (!parts.fork.empty()) {
    // A size of 0 only asks whether the attribute exists. ENODATA means none; ENOTSUP falls
    // through to Setxattr, whose failure then yields kRefused.
    const bool present = sys::Getxattr(item.c_str(), kResourceForkAttribute, nullptr, 0) >= 0;
    if (!present && errno != ENODATA && errno != ENOTSUP) return OSErrFromErrno(errno);
    // Under kNative an existing fork attribute is kept and the fork in "._NAME" is lost with the
    // unlink below.
    if (!present || keep == DoubleKeep::kAppleDouble) {
      if (sys::Setxattr(item.c_str(), kResourceForkAttribute, parts.fork.data(), parts.fork.size(), 0) != 0) {
        if (!TooLargeForAttribute(errno)) return OSErrFromErrno(errno);
        *outcome = DoubleMerge::kRefused;
        Say(why, "the file system takes no resource fork of this size as an attribute");
        return noErr;
      }
    }
  }
  // If the fork was already written and the Finder information is then refused, the fork stays in
  // the attribute while "._NAME" also stays.
  if (!parts.finderInfo.empty()) {
    bool refused = false;
    if (OSErr err = MergeFinderInfo(item, parts.finderInfo, keep, &refused); err != noErr) return err;
    if (refused) {
      *outcome = DoubleMerge::kRefused;
      Say(why, "the file system keeps no extended attributes");
      return noErr;
    }
  }
  // The file goes only after both parts are in attributes; ENOENT means it vanished meanwhile,
  // which still counts as merged.
  if (sys::Unlink(doublePath.c_str()) != 0 && errno != ENOENT) return OSErrFromErrno(errno);
  *outcome = DoubleMerge::kMerged;
  return noErr;
}

// The read, the parse and the item check are repeated at call time, so a file that changed since
// it was listed is not removed by mistake.
OSErr RemoveOrphanAppleDouble(const std::string& doublePath, bool* removed) {
  if (removed == nullptr) return paramErr;
  *removed = false;
  std::string item;
  if (!ItemOf(doublePath, &item)) return paramErr;
  BoundedRead how;
  how.limit = kMaxDoubleFile;
  std::string bytes;
  switch (ReadBoundedFile(doublePath, how, &bytes)) {
    case FileRead::kOk: break;
    case FileRead::kMissing: return noErr;
    case FileRead::kForeign:
    case FileRead::kTooBig: return noErr;  // not ours to remove
    case FileRead::kUnreadable: return OSErrFromErrno(errno);
  }
  std::vector<files::DoubleEntry> entries;
  if (!files::ParseAppleDouble(bytes, &entries)) return noErr;
  struct stat st {};
  // Lstat counts a dangling symbolic link as the item, so "._NAME" beside such a link is kept.
  if (sys::Lstat(item.c_str(), &st) == 0) return noErr;  // its item came back
  if (errno != ENOENT) return OSErrFromErrno(errno);
  if (sys::Unlink(doublePath.c_str()) != 0) {
    // Removed by someone else meanwhile: noErr, with `*removed` still false.
    if (errno == ENOENT) return noErr;
    return OSErrFromErrno(errno);
  }
  *removed = true;
  return noErr;
}

}  // namespace macplatform::resources
