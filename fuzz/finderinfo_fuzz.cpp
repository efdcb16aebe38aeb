// Feeds arbitrary bytes to the Finder information forms as the blob of each
// form: a damaged blob must be refused and never read past. Where the 32
// bytes are found, they must lie inside the blob, and writing them in place
// must leave a blob in which they are found at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/FinderInfoForms.h"

using namespace macplatform::files;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < kFinderInfoFormCount; ++i) {
    const auto form = static_cast<FinderInfoForm>(i);
    size_t offset = 0;
    if (FindFinderInfoInBlob(form, bytes, &offset) != BlobFinding::kFound) continue;
    Check(offset + 32 <= bytes.size());
    (void)BlobHoldsNothingElse(form, bytes, offset);
    std::string written = bytes;
    std::memset(written.data() + offset, 0x5A, 32);
    size_t again = 0;
    Check(FindFinderInfoInBlob(form, written, &again) == BlobFinding::kFound && again == offset);
  }
  // A new blob of each form holds the bytes where a reader finds them.
  if (size >= 32) {
    FinderInfoBytes info{};
    std::memcpy(info.data(), data, 32);
    for (int i = 0; i < kFinderInfoFormCount; ++i) {
      const auto form = static_cast<FinderInfoForm>(i);
      const std::string blob = NewFinderInfoBlob(form, info, ItemDates{});
      size_t offset = 0;
      Check(FindFinderInfoInBlob(form, blob, &offset) == BlobFinding::kFound);
      Check(std::memcmp(blob.data() + offset, info.data(), 32) == 0);
    }
  }
  return 0;
}
