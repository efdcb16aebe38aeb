// AppleDouble.h — the AppleDouble version 2 layout: the "._NAME" file that
// macOS writes beside an item on volumes without forks (and Samba's vfs_fruit
// with `fruit:resource = file`), and the blob that netatalk and vfs_fruit keep
// in the attribute "user.org.netatalk.Metadata".
//
// Portable: no system call. Shared by the File Manager (the Finder
// information entry) and the Resource Manager (the resource fork entry).
//
// Layout, big-endian: magic 0x00051607, version 0x00020000, 16 filler
// bytes, entry count (2), then per entry: ID (4), offset (4), length (4).
// Entry 2 is the resource fork, entry 9 the Finder information (on macOS
// followed by the item's other extended attributes, whose offsets count
// from the start of the file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

inline constexpr UInt32 kAppleDoubleMagic = 0x00051607;
inline constexpr UInt32 kResourceForkEntry = 2;
inline constexpr UInt32 kFinderInfoEntry = 9;

struct DoubleEntry {
  UInt32 id = 0;
  UInt32 offset = 0;
  UInt32 length = 0;
};

// Checks the header and that every entry lies inside `bytes`. false for
// anything else (never reads past `bytes`).
[[nodiscard]] bool ParseAppleDouble(std::string_view bytes, std::vector<DoubleEntry>* entries);

// The index of the entry `id` in `entries`, or -1 when there is none.
int FindDoubleEntry(const std::vector<DoubleEntry>& entries, UInt32 id);

// The resource fork's bytes in a parsed file; empty when it has none.
std::string_view ForkOfAppleDouble(std::string_view bytes, const std::vector<DoubleEntry>& entries);

// The bytes of `bytes` (a parsed AppleDouble file) with its resource fork
// replaced by `fork`. Every other entry keeps its bytes and its offset: the
// fork is rewritten in place when it is the last entry, else moved to the
// end of the file (its old bytes zeroed). A file without a fork entry gets
// one when there is room after the entry table or every entry can move down
// 12 bytes; errFSOperationNotSupported when an entry holds offsets of its
// own (macOS's Finder information with extended attributes) and would have
// to move.
[[nodiscard]] OSErr ReplaceForkInAppleDouble(std::string_view bytes, const std::vector<DoubleEntry>& entries,
                                             std::string_view fork, std::string* out);

// A new AppleDouble file holding only `fork`.
std::string NewAppleDouble(std::string_view fork);

}  // namespace macplatform::files
