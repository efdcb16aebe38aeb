// Feeds arbitrary bytes to the readers of the tags beside a label: as a
// macOS tag list (a property list) and as user.xdg.tags. A list that parses
// must survive relabelling and writing: what is written parses again to the
// same tags, and the tags that are not a label's own are kept in order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/LabelTags.h"

using namespace macplatform::files;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int label = size > 0 ? data[0] % 8 : 0;

  std::array<std::string, 8> given;
  given[6] = "Rot";
  const LabelTagNames names = LabelTagNamesOf(given);

  std::vector<std::string> tags;
  if (ParseMacTags(bytes, &tags)) {
    const std::vector<std::string> now = RelabelMacTags(tags, label, names);
    std::vector<std::string> again;
    Check(ParseMacTags(EncodeMacTags(now), &again));
    Check(again == now);
    size_t kept = 0;
    for (const std::string& tag : tags)
      if (LabelOfMacTag(tag, names) == 0) Check(kept < now.size() && now[kept++] == tag);
    Check(now.size() == kept + (label != 0 ? 1 : 0));
  }

  const std::vector<std::string> xdg = ParseXdgTags(bytes);
  Check(EncodeXdgTags(xdg) == bytes);
  const std::vector<std::string> relabelled = RelabelXdgTags(xdg, label, names);
  (void)EncodeXdgTags(relabelled);
  return 0;
}
