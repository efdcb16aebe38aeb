// IconFamilyFormat.h — the icon family ('icns') format, for the Icon
// Utilities, the Apple Event Manager's 'ifam' coercions, the desktop's
// icons and macctl.
//
// An icon family is 'icns', a big-endian 32-bit total length (the whole
// family, header included), then entries: type, big-endian 32-bit length
// (the entry's 8-byte header included), data. Every entry type is carried
// as it is, the classic ones and the modern ones ('ic08', 'TOC ', 'info',
// ...) alike; nothing is decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macplatform::resourcetypes {

// The largest family read or written: a resource's data stays below 16 MiB.
constexpr size_t kMaxIconFamilySize = 16u << 20;

struct FamilyEntry {
  OSType type = 0;
  std::string_view data;  // inside the bytes that were parsed
};

// Reads a family of exactly `bytes.size()` bytes: the magic, a total length
// equal to the size, entries that tile the rest with lengths of at least 8.
// Duplicate types are allowed (the format does not forbid them). Anything
// else, or more than kMaxIconFamilySize bytes: false, `entries` empty.
[[nodiscard]] bool ParseIconFamily(std::string_view bytes, std::vector<FamilyEntry>* entries);

// The same for a reader that bounds its work by the number of entries: the
// walk stops at the entry after the `maxEntries`th, so a family of 16 MiB of
// empty entries costs no more than one of `maxEntries`.
enum class FamilyParse { kOk, kMalformed, kTooManyEntries };
[[nodiscard]] FamilyParse ParseIconFamilyAtMost(std::string_view bytes, size_t maxEntries,
                                                std::vector<FamilyEntry>* entries);

// Writes the entries as a family, in their order. False (and `out` left
// alone) when the result would pass kMaxIconFamilySize.
[[nodiscard]] bool WriteIconFamily(const std::vector<FamilyEntry>& entries, std::string* out);

}  // namespace macplatform::resourcetypes
