// Fixtures.h — resource forks and AppleDouble files written out byte by
// byte from the formats, for the tests of platform/resources.
#pragma once

#include <string>

namespace resfixtures {

// Appends big-endian numbers.
inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The 286 bytes of an empty fork as the Mac writes it: header, 240
// reserved bytes, no data, a 30-byte map with no types.
inline std::string EmptyForkBytes() {
  std::string f = B({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 30});
  f += std::string(240, '\0');
  f += B({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 30});  // header copy
  f += B({0, 0, 0, 0, 0, 0, 0, 0});                          // next map, file ref, attrs
  f += B({0, 28, 0, 30});                                    // type list, name list
  f += B({0xFF, 0xFF});                                      // no types
  return f;
}

// Two resources: 'ICN#' 128 named "Icon", purgeable (0x20), bytes "ABCD";
// 'scpt' 128 unnamed, bytes "xyz". 346 bytes.
inline std::string TwoResourceFork() {
  std::string f = B({0, 0, 1, 0, 0, 0, 1, 0x0F, 0, 0, 0, 15, 0, 0, 0, 0x4B});
  f += std::string(240, '\0');
  f += B({0, 0, 0, 4}) + "ABCD";  // data offset 0
  f += B({0, 0, 0, 3}) + "xyz";   // data offset 8
  f += B({0, 0, 1, 0, 0, 0, 1, 0x0F, 0, 0, 0, 15, 0, 0, 0, 0x4B});
  f += B({0, 0, 0, 0, 0, 0, 0, 0});
  f += B({0, 28, 0, 70});
  f += B({0, 1});                                  // two types
  f += std::string("ICN#") + B({0, 0, 0, 18});     // one resource, list at 18
  f += std::string("scpt") + B({0, 0, 0, 30});     // one resource, list at 30
  f += B({0, 0x80, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0});
  f += B({0, 0x80, 0xFF, 0xFF, 0, 0, 0, 8, 0, 0, 0, 0});
  f += B({4}) + "Icon";
  return f;
}

// An AppleDouble file as macOS writes it: Finder information (entry 9,
// 32 bytes at 50, with type 'TEXT' and a label) then the fork (entry 2).
inline std::string FinderInfoEntry() {
  std::string info = std::string("TEXTttxt") + B({0, 0x0C});
  info.resize(32, '\0');
  return info;
}
inline std::string AppleDoubleWith(const std::string& fork) {
  std::string f = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        " + B({0, 2});
  f += B({0, 0, 0, 9, 0, 0, 0, 50, 0, 0, 0, 32});
  const size_t n = fork.size();
  f += B({0, 0, 0, 2, 0, 0, 0, 82, int(n >> 24) & 255, int(n >> 16) & 255, int(n >> 8) & 255, int(n) & 255});
  f += FinderInfoEntry();
  f += fork;
  return f;
}

}  // namespace resfixtures
