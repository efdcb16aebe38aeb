// IconFamilyFormat.cpp — reading and writing the 'icns' format (portable).
//
// Reading checks every length against what is left before it is used, so
// hostile bytes give false and are never read past; the walk advances by at
// least 8 bytes per entry, which bounds it by the size.
#include <cstdint>

#include "platform/resourcetypes/IconFamilyFormat.h"

#include "platform/core/ByteOrder.h"
#include "platform/resourcetypes/IconTypes.h"

namespace macplatform::resourcetypes {

namespace {

constexpr size_t kHeader = 8;

UInt32 GetBE32(const char* p) { return static_cast<UInt32>(ReadBigEndian(reinterpret_cast<const unsigned char*>(p), 4)); }

void PutBE32(std::string* out, UInt32 v) { AppendBigEndian(out, v, 4); }

}  // namespace

FamilyParse ParseIconFamilyAtMost(std::string_view bytes, size_t maxEntries, std::vector<FamilyEntry>* entries) {
  entries->clear();
  if (bytes.size() < kHeader || bytes.size() > kMaxIconFamilySize) return FamilyParse::kMalformed;
  if (GetBE32(bytes.data()) != kIconFamilyType || GetBE32(bytes.data() + 4) != bytes.size())
    return FamilyParse::kMalformed;
  std::vector<FamilyEntry> found;
  size_t at = kHeader;
  while (at < bytes.size()) {
    if (bytes.size() - at < kHeader) return FamilyParse::kMalformed;
    const UInt32 length = GetBE32(bytes.data() + at + 4);
    if (length < kHeader || length > bytes.size() - at) return FamilyParse::kMalformed;
    if (found.size() == maxEntries) return FamilyParse::kTooManyEntries;
    found.push_back({GetBE32(bytes.data() + at), bytes.substr(at + kHeader, length - kHeader)});
    at += length;
  }
  *entries = std::move(found);
  return FamilyParse::kOk;
}

bool ParseIconFamily(std::string_view bytes, std::vector<FamilyEntry>* entries) {
  return ParseIconFamilyAtMost(bytes, SIZE_MAX, entries) == FamilyParse::kOk;
}

bool WriteIconFamily(const std::vector<FamilyEntry>& entries, std::string* out) {
  size_t total = kHeader;
  for (const FamilyEntry& e : entries) {
    if (e.data.size() > kMaxIconFamilySize - kHeader) return false;
    total += kHeader + e.data.size();
    if (total > kMaxIconFamilySize) return false;
  }
  std::string bytes;
  bytes.reserve(total);
  PutBE32(&bytes, kIconFamilyType);
  PutBE32(&bytes, UInt32(total));
  for (const FamilyEntry& e : entries) {
    PutBE32(&bytes, e.type);
    PutBE32(&bytes, UInt32(kHeader + e.data.size()));
    bytes.append(e.data);
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace macplatform::resourcetypes
