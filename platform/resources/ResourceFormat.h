// ResourceFormat.h — the classic resource file format: parsing a fork's
// bytes into a map and writing a map and its data back into bytes.
//
// Portable: no system call. Internal to platform/resources.
//
// Layout, all numbers big-endian:
//   header (16)     data offset, map offset, data length, map length
//   reserved (240)  system and application bytes, kept as they are
//   data            per resource: length (4) then its bytes
//   map             header copy (16), next map (4), file ref (2),
//                   file attributes (2), type list offset (2), name list
//                   offset (2); type list: count-1 (2) then per type: type
//                   (4), count-1 (2), reference list offset from the type
//                   list (2); reference lists: per resource: ID (2), name
//                   offset from the name list or -1 (2), attributes (1),
//                   data offset from the data (3), reserved (4); name list:
//                   Pascal strings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macplatform::resources {

// The most bytes a fork may have to be read: 16 MiB of data offsets plus
// the last resource and a map.
inline constexpr size_t kMaxForkSize = 40u << 20;

// One reference as the fork holds it. `name` points into the bytes given to
// ParseFork, which must outlive it.
struct RefEntry {
  SInt16 id = 0;
  bool named = false;
  std::string_view name;   // at most 255 bytes
  UInt8 attrs = 0;
  UInt32 dataOffset = 0;   // of the resource's bytes in the fork
  UInt32 dataLength = 0;
};

// A type's entry: its references are `count` 12-byte entries from `refList`
// (a position in the fork's bytes). Nothing is copied per reference, so a
// parsed map costs 12 bytes per type whatever the references hold; DecodeRef
// reads one reference when it is wanted.
struct TypeEntry {
  ResType type = 0;
  UInt32 refList = 0;
  UInt32 count = 0;
};

struct ForkMap {
  std::array<UInt8, 240> reserved{};  // header bytes 16..255
  bool mapHeaderZero = false;         // the map's header copy was zeros
  UInt16 fileAttrs = 0;
  UInt32 dataStart = 0;               // position of the data in the fork
  UInt32 nameList = 0;                // position of the name list in the fork
  std::vector<TypeEntry> types;
};

// Parses `bytes`. eofErr for an empty fork; mapReadErr for anything
// malformed (every offset and count is checked before it is used; nothing
// is read past `bytes`). The work is linear in the size of `bytes`.
[[nodiscard]] OSErr ParseFork(std::string_view bytes, ForkMap* map);

// The reference whose 12-byte entry is at `at` in `bytes`, a fork that
// ParseFork accepted into `map` (`at` one of a type's entries).
RefEntry DecodeRef(std::string_view bytes, const ForkMap& map, UInt32 at);

// The references of `type`, decoded.
std::vector<RefEntry> RefsOf(std::string_view bytes, const ForkMap& map, const TypeEntry& type);

// Whether a map of `typeCount` types (each with at least one resource) and
// `refCount` references in all fits the format: the type count is stored as
// count-1 in 16 bits and the name list's offset in 16 bits, so the type and
// reference lists end before 64 KiB.
bool MapFits(size_t typeCount, size_t refCount);

// What WriteFork lays out: the map's entries, with each resource's bytes.
struct OutRef {
  SInt16 id = 0;
  bool named = false;
  std::string_view name;
  UInt8 attrs = 0;
  std::string_view data;
};
struct OutType {
  ResType type = 0;
  std::vector<OutRef> refs;
};

// The bytes of a fork holding `types` in this order, laid out as the Mac
// does: data from offset 256, map after the data. dskFulErr when it does not
// fit the format (a data offset past 16 MiB, type and reference lists past
// 64 KiB, names past 64 KiB, a size past 4 GiB); nothing is stored then.
[[nodiscard]] OSErr WriteFork(const std::array<UInt8, 240>& reserved, bool mapHeaderZero, UInt16 fileAttrs,
                              const std::vector<OutType>& types, std::string* bytes);

// The 286 bytes of an empty resource fork.
std::string EmptyFork();

}  // namespace macplatform::resources
