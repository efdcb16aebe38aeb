// ResourceFormat.cpp — parsing and writing the classic resource file format.
//
// Sections:
//   1. Big-endian fields.
//   2. Parsing: every offset and count is checked against the bytes before
//      it is used, so a malformed map is refused, never read past.
//   3. Writing: the Mac's layout (data at 256, map after the data).
#include "platform/core/ByteOrder.h"
#include "platform/resources/ResourceFormat.h"

#include <cstring>

namespace macplatform::resources {
namespace {

// ---------------------------------------------------------------------------
// 1. Big-endian fields.

UInt32 Get(std::string_view b, size_t at, size_t width) { return static_cast<UInt32>(ReadBigEndian(b, at, width)); }
void Append(std::string* b, UInt32 v, size_t width) { AppendBigEndian(b, v, width); }

constexpr size_t kHeaderSize = 16;
constexpr size_t kDataStart = 256;
constexpr size_t kMapHeaderSize = 28;  // header copy, next map, file ref, attrs, two offsets
constexpr size_t kTypeEntrySize = 8;
constexpr size_t kRefEntrySize = 12;
constexpr UInt32 kMaxDataOffset = 0xFFFFFF;  // 3 bytes

}  // namespace

// ---------------------------------------------------------------------------
// 2. Parsing.

OSErr ParseFork(std::string_view bytes, ForkMap* out) {
  const size_t n = bytes.size();
  if (n == 0) return eofErr;
  if (n < kHeaderSize || n > kMaxForkSize) return mapReadErr;
  const UInt64 dataOff = Get(bytes, 0, 4), mapOff = Get(bytes, 4, 4);
  const UInt64 dataLen = Get(bytes, 8, 4), mapLen = Get(bytes, 12, 4);
  if (dataOff < kHeaderSize || dataOff + dataLen > n) return mapReadErr;
  if (mapOff < kHeaderSize || mapOff + mapLen > n || mapLen < kMapHeaderSize + 2) return mapReadErr;

  ForkMap map;
  if (dataOff >= kDataStart && mapOff >= kDataStart) {
    std::memcpy(map.reserved.data(), bytes.data() + kHeaderSize, map.reserved.size());
  }
  const std::string_view m = bytes.substr(mapOff, mapLen);
  const std::string_view data = bytes.substr(dataOff, dataLen);
  map.mapHeaderZero = m.substr(0, kHeaderSize).find_first_not_of('\0') == std::string_view::npos;
  map.fileAttrs = static_cast<UInt16>(Get(m, 22, 2));
  const size_t typeList = Get(m, 24, 2), nameList = Get(m, 26, 2);
  if (typeList < kMapHeaderSize || typeList + 2 > mapLen || nameList > mapLen) return mapReadErr;
  map.dataStart = static_cast<UInt32>(dataOff);
  map.nameList = static_cast<UInt32>(mapOff + nameList);

  const size_t typeCount = (Get(m, typeList, 2) + 1) & 0xFFFF;
  if (typeList + 2 + typeCount * kTypeEntrySize > mapLen) return mapReadErr;
  // Reference lists of a well-formed map do not overlap, so all of them
  // together fit in the map: this bounds the work whatever the counts say.
  size_t totalRefs = 0;
  for (size_t t = 0; t < typeCount; ++t) totalRefs += Get(m, typeList + 2 + t * kTypeEntrySize + 4, 2) + 1;
  if (totalRefs * kRefEntrySize > mapLen) return mapReadErr;

  // Every reference is checked here, once, so that DecodeRef needs no check;
  // nothing is kept per reference.
  map.types.reserve(typeCount);
  for (size_t t = 0; t < typeCount; ++t) {
    const size_t at = typeList + 2 + t * kTypeEntrySize;
    const size_t refCount = Get(m, at + 4, 2) + 1;
    const size_t refList = typeList + Get(m, at + 6, 2);
    if (refList + refCount * kRefEntrySize > mapLen) return mapReadErr;
    for (size_t r = 0; r < refCount; ++r) {
      const size_t e = refList + r * kRefEntrySize;
      const UInt32 nameOff = Get(m, e + 2, 2);
      const UInt64 off = Get(m, e + 5, 3);
      if (nameOff != 0xFFFF) {
        const size_t p = nameList + nameOff;
        if (p >= mapLen) return mapReadErr;
        const size_t len = static_cast<UInt8>(m[p]);
        if (p + 1 + len > mapLen) return mapReadErr;
      }
      if (off + 4 > dataLen) return mapReadErr;
      const UInt64 len = Get(data, off, 4);
      if (off + 4 + len > dataLen) return mapReadErr;
    }
    map.types.push_back(TypeEntry{Get(m, at, 4), static_cast<UInt32>(mapOff + refList), static_cast<UInt32>(refCount)});
  }
  *out = std::move(map);
  return noErr;
}

RefEntry DecodeRef(std::string_view bytes, const ForkMap& map, UInt32 at) {
  RefEntry ref;
  ref.id = static_cast<SInt16>(Get(bytes, at, 2));
  const UInt32 nameOff = Get(bytes, at + 2, 2);
  ref.attrs = static_cast<UInt8>(Get(bytes, at + 4, 1));
  const UInt32 off = Get(bytes, at + 5, 3);
  if (nameOff != 0xFFFF) {
    const size_t p = static_cast<size_t>(map.nameList) + nameOff;
    ref.named = true;
    ref.name = bytes.substr(p + 1, static_cast<UInt8>(bytes[p]));
  }
  ref.dataLength = Get(bytes, static_cast<size_t>(map.dataStart) + off, 4);
  ref.dataOffset = map.dataStart + off + 4;
  return ref;
}

std::vector<RefEntry> RefsOf(std::string_view bytes, const ForkMap& map, const TypeEntry& type) {
  std::vector<RefEntry> refs;
  refs.reserve(type.count);
  for (UInt32 i = 0; i < type.count; ++i) {
    refs.push_back(DecodeRef(bytes, map, type.refList + i * static_cast<UInt32>(kRefEntrySize)));
  }
  return refs;
}

bool MapFits(size_t typeCount, size_t refCount) {
  // A count of 65536 types would be stored as the 0xFFFF of "no types".
  if (typeCount > 0xFFFF) return false;
  return kMapHeaderSize + 2 + typeCount * kTypeEntrySize + refCount * kRefEntrySize <= 0xFFFF;
}

// ---------------------------------------------------------------------------
// 3. Writing.

OSErr WriteFork(const std::array<UInt8, 240>& reserved, bool mapHeaderZero, UInt16 fileAttrs,
                const std::vector<OutType>& types, std::string* bytes) {
  size_t typeCount = 0, refCount = 0;
  for (const OutType& t : types) {
    if (t.refs.empty()) continue;
    ++typeCount;
    refCount += t.refs.size();
  }
  // Checked before anything is laid out: every count, offset and size below
  // then fits its field (a type's count-1 and its list's offset in 16 bits).
  if (!MapFits(typeCount, refCount)) return dskFulErr;
  const size_t typeListSize = 2 + typeCount * kTypeEntrySize + refCount * kRefEntrySize;
  const size_t nameList = kMapHeaderSize + typeListSize;

  std::string data;
  std::string refs;
  std::string names;
  std::string typeList;
  Append(&typeList, static_cast<UInt32>(typeCount - 1) & 0xFFFF, 2);
  size_t refListOffset = 2 + typeCount * kTypeEntrySize;
  for (const OutType& t : types) {
    if (t.refs.empty()) continue;
    Append(&typeList, t.type, 4);
    Append(&typeList, static_cast<UInt32>(t.refs.size() - 1), 2);
    Append(&typeList, static_cast<UInt32>(refListOffset), 2);
    refListOffset += t.refs.size() * kRefEntrySize;
    for (const OutRef& r : t.refs) {
      if (data.size() > kMaxDataOffset || r.data.size() > 0xFFFFFFFFu - data.size() - 4) return dskFulErr;
      if (r.named && (names.size() > 0xFFFE || r.name.size() > 255)) return dskFulErr;
      Append(&refs, static_cast<UInt16>(r.id), 2);
      Append(&refs, r.named ? static_cast<UInt32>(names.size()) : 0xFFFF, 2);
      Append(&refs, r.attrs, 1);
      Append(&refs, static_cast<UInt32>(data.size()), 3);
      Append(&refs, 0, 4);
      if (r.named) {
        names.push_back(static_cast<char>(r.name.size()));
        names.append(r.name);
      }
      Append(&data, static_cast<UInt32>(r.data.size()), 4);
      data.append(r.data);
    }
  }
  if (kDataStart + data.size() > 0xFFFFFFFFu - nameList - names.size()) return dskFulErr;
  const size_t mapLen = nameList + names.size();

  std::string out;
  out.reserve(kDataStart + data.size() + mapLen);
  Append(&out, kDataStart, 4);
  Append(&out, static_cast<UInt32>(kDataStart + data.size()), 4);
  Append(&out, static_cast<UInt32>(data.size()), 4);
  Append(&out, static_cast<UInt32>(mapLen), 4);
  const std::string header = out;
  out.append(reinterpret_cast<const char*>(reserved.data()), reserved.size());
  out.append(data);
  out.append(mapHeaderZero ? std::string(kHeaderSize, '\0') : header);
  Append(&out, 0, 4);  // next map (a handle in memory)
  Append(&out, 0, 2);  // file reference number (in memory)
  Append(&out, fileAttrs, 2);
  Append(&out, kMapHeaderSize, 2);
  Append(&out, static_cast<UInt32>(nameList), 2);
  out.append(typeList);
  out.append(refs);
  out.append(names);
  *bytes = std::move(out);
  return noErr;
}

std::string EmptyFork() {
  std::string bytes;
  // An empty fork always fits the format.
  (void)WriteFork({}, false, 0, {}, &bytes);
  return bytes;
}

}  // namespace macplatform::resources
