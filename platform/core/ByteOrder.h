// ByteOrder.h — the big-endian fields of the Mac's formats (resource forks,
// AppleDouble files, icon families, aliases, scraps, binary property lists).
//
// One reader and one writer, so that no format keeps its own loop. Callers
// check the bounds before they read or write: these never do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace macplatform {

// The unsigned value of the `width` bytes (at most 8) at `p`, most
// significant first.
inline uint64_t ReadBigEndian(const unsigned char* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

inline uint64_t ReadBigEndian(std::string_view bytes, size_t at, size_t width) {
  return ReadBigEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at, width);
}

// Puts the low `width` bytes of `value` at `at`, most significant first.
inline void WriteBigEndian(std::string* bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

inline void AppendBigEndian(std::string* bytes, uint64_t value, size_t width) {
  bytes->append(width, '\0');
  WriteBigEndian(bytes, bytes->size() - width, value, width);
}

}  // namespace macplatform
