// Feeds arbitrary bytes to the icon family parser, to the family handle
// calls and to the Apple Event Manager's 'ifam' -> 'reco' coercion:
// malformed input must be refused with an error and never read past. A
// family that parses is written out again and must be the same bytes, and
// must come back the same through a record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/icons/Icons.h"
#include "platform/resourcetypes/IconFamilyFormat.h"

using namespace macplatform::resourcetypes;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HasDuplicateTypes(const std::vector<FamilyEntry>& entries) {
  std::vector<OSType> types;
  for (const FamilyEntry& e : entries) types.push_back(e.type);
  std::sort(types.begin(), types.end());
  return std::adjacent_find(types.begin(), types.end()) != types.end();
}

// The most entries one coercion converts (AEIconCoercion.cpp).
constexpr size_t kMaxCoercedEntries = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any overread is outside the block.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<FamilyEntry> entries;
  const bool parsed = ParseIconFamily(bytes, &entries);
  if (parsed) {
    std::string again;
    Check(WriteIconFamily(entries, &again));
    Check(again == bytes);
  }

  // Through a handle: the suite conversion and the entry calls.
  Handle family = NewHandle(Size(size));
  if (family == nullptr) return 0;
  if (size) std::memcpy(*family, data, size);
  IconSuiteRef suite = nullptr;
  OSErr err = IconFamilyToIconSuite(family, kSelectorAllAvailableData, &suite);
  Check((err == noErr) == parsed);
  if (err == noErr) {
    IconFamilyHandle back = nullptr;
    Check(IconSuiteToIconFamily(suite, kSelectorAllAvailableData, &back) == noErr);
    DisposeHandle(back);
    Check(DisposeIconSuite(suite, true) == noErr);
  }
  Handle h = NewHandle(0);
  if (h != nullptr) {
    err = GetIconFamilyData(family, 'ICN#', h);
    Check(parsed ? (err == noErr || err == noSuchIconErr) : err == paramErr);
    DisposeHandle(h);
  }
  DisposeHandle(family);

  // Through the Apple Event Manager: a family without repeated types comes
  // back byte for byte; one of too many entries is refused as such.
  AEDesc record = {typeNull, nullptr};
  err = AECoercePtr(typeIconFamily, data, Size(size), typeAERecord, &record);
  const bool tooMany = parsed && entries.size() > kMaxCoercedEntries;
  Check((err == errAEIndexTooLarge) == tooMany);
  Check((err == noErr) == (parsed && !tooMany && !HasDuplicateTypes(entries)));
  if (err == noErr) {
    AEDesc back = {typeNull, nullptr};
    Check(AECoerceDesc(&record, typeIconFamily, &back) == noErr);
    Check(AEGetDescDataSize(&back) == Size(size));
    std::string out(size, '\0');
    Check(AEGetDescData(&back, out.data(), Size(size)) == noErr);
    Check(out == bytes);
    AEDisposeDesc(&back);
  }
  AEDisposeDesc(&record);
  return 0;
}
