// AppleDouble.cpp — reading the AppleDouble header and replacing the
// resource fork entry while every other entry stays where it is.
#include "platform/core/ByteOrder.h"
#include "platform/files/AppleDouble.h"

#include <algorithm>

namespace macplatform::files {
namespace {

constexpr UInt32 kVersion = 0x00020000;
constexpr size_t kHeaderSize = 26;  // magic, version, filler, count
constexpr size_t kEntrySize = 12;
constexpr size_t kMaxEntries = 0xFFFF;  // the count is 16 bits
constexpr char kFiller[] = "Mac OS X        ";  // what macOS writes

UInt32 Get(std::string_view b, size_t at, size_t width) { return static_cast<UInt32>(ReadBigEndian(b, at, width)); }
void Put(std::string* b, size_t at, UInt32 v, size_t width) { WriteBigEndian(b, at, v, width); }

int ForkIndex(const std::vector<DoubleEntry>& entries) { return FindDoubleEntry(entries, kResourceForkEntry); }

// The entry table of `entries` written over the start of `out`.
// The caller has checked that their count fits.
void PutTable(std::string* out, const std::vector<DoubleEntry>& entries) {
  Put(out, 24, static_cast<UInt32>(entries.size()), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    Put(out, kHeaderSize + i * kEntrySize, entries[i].id, 4);
    Put(out, kHeaderSize + i * kEntrySize + 4, entries[i].offset, 4);
    Put(out, kHeaderSize + i * kEntrySize + 8, entries[i].length, 4);
  }
}

}  // namespace

int FindDoubleEntry(const std::vector<DoubleEntry>& entries, UInt32 id) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

bool ParseAppleDouble(std::string_view bytes, std::vector<DoubleEntry>* entries) {
  if (bytes.size() < kHeaderSize) return false;
  if (Get(bytes, 0, 4) != kAppleDoubleMagic || Get(bytes, 4, 4) != kVersion) return false;
  const size_t count = Get(bytes, 24, 2);
  if (kHeaderSize + count * kEntrySize > bytes.size()) return false;
  std::vector<DoubleEntry> list;
  bool haveFork = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kEntrySize;
    DoubleEntry e{Get(bytes, at, 4), Get(bytes, at + 4, 4), Get(bytes, at + 8, 4)};
    if (static_cast<UInt64>(e.offset) + e.length > bytes.size()) return false;
    if (e.id == kResourceForkEntry) {
      if (haveFork) return false;  // two forks: which one would be meant?
      haveFork = true;
    }
    list.push_back(e);
  }
  *entries = std::move(list);
  return true;
}

std::string_view ForkOfAppleDouble(std::string_view bytes, const std::vector<DoubleEntry>& entries) {
  int i = ForkIndex(entries);
  if (i < 0) return {};
  return bytes.substr(entries[i].offset, entries[i].length);
}

OSErr ReplaceForkInAppleDouble(std::string_view bytes, const std::vector<DoubleEntry>& entries,
                               std::string_view fork, std::string* out) {
  if (fork.size() > 0xFFFFFFFFu - bytes.size() - kEntrySize) return dskFulErr;
  // The count is 16 bits: a table of 65,535 entries has no room for one
  // more (65,536 would be stored as 0, and every entry lost).
  if (ForkIndex(entries) < 0 && entries.size() >= kMaxEntries) return dskFulErr;
  std::vector<DoubleEntry> list = entries;
  std::string result(bytes);
  int forkIndex = ForkIndex(list);
  if (forkIndex < 0) {
    // A new entry needs 12 more bytes of table before the first entry.
    const size_t tableEnd = kHeaderSize + (list.size() + 1) * kEntrySize;
    size_t firstData = result.size();
    for (const DoubleEntry& e : list) {
      if (e.length > 0) firstData = std::min<size_t>(firstData, e.offset);
    }
    if (firstData < tableEnd) {
      for (const DoubleEntry& e : list) {
        if (e.id == kFinderInfoEntry && e.length > 32) return errFSOperationNotSupported;
      }
      result.insert(kHeaderSize + list.size() * kEntrySize, kEntrySize, '\0');
      for (DoubleEntry& e : list) {
        if (e.offset >= kHeaderSize + list.size() * kEntrySize) e.offset += kEntrySize;
      }
    }
    size_t end = tableEnd;
    for (const DoubleEntry& e : list) end = std::max<size_t>(end, static_cast<size_t>(e.offset) + e.length);
    result.resize(std::max(result.size(), end));
    list.push_back({kResourceForkEntry, static_cast<UInt32>(end), 0});
    forkIndex = static_cast<int>(list.size() - 1);
  }
  DoubleEntry& f = list[forkIndex];
  size_t othersEnd = kHeaderSize + list.size() * kEntrySize;
  for (size_t i = 0; i < list.size(); ++i) {
    // Empty entries count too: the file must still reach their offsets.
    if (static_cast<int>(i) != forkIndex) {
      othersEnd = std::max<size_t>(othersEnd, static_cast<size_t>(list[i].offset) + list[i].length);
    }
  }
  if (f.offset < othersEnd) {
    // Not the last entry: it moves to the end, and its old bytes are cleared
    // unless they overlap the table or another entry (a malformed file).
    bool shared = f.offset < kHeaderSize + list.size() * kEntrySize;
    for (size_t i = 0; i < list.size(); ++i) {
      const DoubleEntry& e = list[i];
      if (static_cast<int>(i) != forkIndex && e.length > 0 && e.offset < f.offset + f.length &&
          f.offset < e.offset + e.length) {
        shared = true;
      }
    }
    if (!shared) std::fill(result.begin() + f.offset, result.begin() + f.offset + f.length, '\0');
    const size_t moved = std::max(othersEnd, result.size());
    if (moved > 0xFFFFFFFFu) return dskFulErr;
    f.offset = static_cast<UInt32>(moved);
  }
  // Every offset and length is 32 bits.
  if (fork.size() > 0xFFFFFFFFu - f.offset) return dskFulErr;
  result.resize(f.offset);
  result.append(fork);
  f.length = static_cast<UInt32>(fork.size());
  PutTable(&result, list);
  *out = std::move(result);
  return noErr;
}

std::string NewAppleDouble(std::string_view fork) {
  std::string out(kHeaderSize + kEntrySize, '\0');
  Put(&out, 0, kAppleDoubleMagic, 4);
  Put(&out, 4, kVersion, 4);
  out.replace(8, 16, kFiller, 16);
  PutTable(&out, {{kResourceForkEntry, static_cast<UInt32>(kHeaderSize + kEntrySize), static_cast<UInt32>(fork.size())}});
  out.append(fork);
  return out;
}

}  // namespace macplatform::files
