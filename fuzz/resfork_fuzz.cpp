// Feeds arbitrary bytes to the resource fork parser, as a fork and as an
// AppleDouble file: malformed input must be refused with an error and never
// read past. A fork that parses is written out again and must parse to the
// same resources.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/AppleDouble.h"
#include "platform/resources/ResourceFormat.h"

using namespace macplatform::files;
using namespace macplatform::resources;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Fork(const std::string& bytes) {
  ForkMap map;
  if (ParseFork(bytes, &map) != noErr) return;
  std::vector<OutType> out;
  for (const TypeEntry& t : map.types) {
    OutType o{t.type, {}};
    for (const RefEntry& r : RefsOf(bytes, map, t)) {
      o.refs.push_back({r.id, r.named, r.name, r.attrs, std::string_view(bytes).substr(r.dataOffset, r.dataLength)});
    }
    out.push_back(std::move(o));
  }
  std::string again;
  if (WriteFork(map.reserved, map.mapHeaderZero, map.fileAttrs, out, &again) != noErr) return;
  ForkMap second;
  Check(ParseFork(again, &second) == noErr);
  Check(second.types.size() == map.types.size());
  for (size_t t = 0; t < map.types.size(); ++t) {
    const std::vector<RefEntry> first = RefsOf(bytes, map, map.types[t]);
    const std::vector<RefEntry> written = RefsOf(again, second, second.types[t]);
    Check(written.size() == first.size());
    for (size_t r = 0; r < first.size(); ++r) {
      const RefEntry& a = first[r];
      const RefEntry& b = written[r];
      Check(a.id == b.id && a.name == b.name && a.dataLength == b.dataLength);
      Check(bytes.compare(a.dataOffset, a.dataLength, again, b.dataOffset, b.dataLength) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any overread is outside the block.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Fork(bytes);
  std::vector<DoubleEntry> entries;
  if (ParseAppleDouble(bytes, &entries)) {
    Fork(std::string(ForkOfAppleDouble(bytes, entries)));
    std::string out;
    if (ReplaceForkInAppleDouble(bytes, entries, "fork", &out) == noErr) {
      std::vector<DoubleEntry> again;
      Check(ParseAppleDouble(out, &again));
      Check(ForkOfAppleDouble(out, again) == "fork");
    }
  }
  return 0;
}
