// Fixtures.h — resource forks and AppleDouble files written out byte by
// byte from the formats, for the tests of platform/resources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace resfixtures {

// Appends `v` big-endian in `width` bytes.
inline void Put(std::string* s, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A fork laid out from its parts: `data` at 256, then a map whose type list
// is at 28 and whose name list is at `nameListOffset`, holding `body` (the
// type list onwards), padded with zeros to `mapLength` when that is longer.
inline std::string ForkFromParts(const std::string& data, const std::string& body, uint32_t nameListOffset,
                                 size_t mapLength = 0) {
  const size_t mapLen = std::max<size_t>(28 + body.size(), mapLength);
  std::string header;
  Put(&header, 256, 4);
  Put(&header, 256 + data.size(), 4);
  Put(&header, data.size(), 4);
  Put(&header, mapLen, 4);
  std::string f = header + std::string(240, '\0') + data + header;
  Put(&f, 0, 8);                // next map, file ref, attributes
  Put(&f, 28, 2);               // type list
  Put(&f, nameListOffset, 2);
  f += body;
  f.resize(256 + data.size() + mapLen, '\0');
  return f;
}

// `typeCount` types that share one reference list of `refsPerType`
// references (1..65536), every one naming the same `name` (unnamed when
// empty) and the same 4-byte resource "data"; the map padded so that its
// size allows that many references. The references cost 12 bytes each in
// the map however long the name is: what memory a reader spends per
// reference shows against the fork's size.
inline std::string SharedReferencesFork(size_t typeCount, size_t refsPerType, const std::string& name) {
  const std::string data = std::string("\0\0\0\4", 4) + "data";
  const size_t typeListSize = 2 + typeCount * 8;
  const size_t nameList = 28 + typeListSize;
  const size_t refList = typeListSize + (name.empty() ? 0 : 1 + name.size());  // from the type list
  std::string body;
  Put(&body, typeCount - 1, 2);
  for (size_t t = 0; t < typeCount; ++t) {
    Put(&body, 0x52000000u + static_cast<uint32_t>(t), 4);  // 'R' then the index
    Put(&body, refsPerType - 1, 2);
    Put(&body, refList, 2);
  }
  if (!name.empty()) {
    body.push_back(static_cast<char>(name.size()));
    body += name;
  }
  for (size_t r = 0; r < refsPerType; ++r) {
    Put(&body, r & 0x7FFF, 2);
    Put(&body, name.empty() ? 0xFFFF : 0, 2);
    Put(&body, 0, 4);  // attributes, data offset 0
    Put(&body, 0, 4);
  }
  return ForkFromParts(data, body, static_cast<uint32_t>(nameList), 28 + typeCount * refsPerType * 12 + 64);
}

// `typeCount` types (at most 65535) of one unnamed, empty resource of ID 0
// each. Type offsets count only 16 bits from the type list, which is longer
// than that, so the one reference list lies in the type list itself: every
// type is (index << 16) | 0xFFFF, with one reference, its list at 2, so the
// first type entry read as a reference is ID 0, no name (0xFFFF), data
// offset 2, where the data holds a length of 0.
inline std::string ManyTypesFork(size_t typeCount) {
  const std::string data(8, '\0');
  std::string body;
  Put(&body, typeCount - 1, 2);
  for (size_t t = 0; t < typeCount; ++t) {
    Put(&body, (static_cast<uint32_t>(t) << 16) | 0xFFFFu, 4);
    Put(&body, 0, 2);
    Put(&body, 2, 2);
  }
  // No names: the name list's offset only has to lie in the map. The map is
  // padded to allow a 12-byte reference per type.
  return ForkFromParts(data, body, 28, 28 + typeCount * 12 + 64);
}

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

// An AppleDouble file of `count` entries and no fork: the Finder information
// (entry 9, FinderInfoEntry()) right after the table, then `count` - 1 empty
// entries 3 (the real name) at its end.
inline std::string AppleDoubleWithEntries(size_t count) {
  std::string f = B({0, 5, 0x16, 0x07, 0, 2, 0, 0}) + "Mac OS X        ";
  Put(&f, count, 2);
  const size_t infoAt = 26 + count * 12;
  Put(&f, 9, 4);
  Put(&f, infoAt, 4);
  Put(&f, 32, 4);
  for (size_t i = 1; i < count; ++i) {
    Put(&f, 3, 4);
    Put(&f, infoAt + 32, 4);
    Put(&f, 0, 4);
  }
  return f + FinderInfoEntry();
}

}  // namespace resfixtures
