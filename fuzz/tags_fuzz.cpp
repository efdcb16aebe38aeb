// Feeds arbitrary bytes to the readers of the tags beside a label: as a
// macOS tag list (a property list) and as user.xdg.tags. A list that parses
// must survive relabelling and writing: what is written parses again to the
// same tags, the tags that are not a label's own are kept in order, and
// the one label tag left is the new label's.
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
    // The others' tags keep their order; the label's own tag is the one
    // label tag left (kept in its place, or added), none for label 0.
    std::vector<std::string> othersBefore, othersAfter;
    for (const std::string& tag : tags)
      if (LabelOfMacTag(tag, names) == 0) othersBefore.push_back(tag);
    size_t labelTags = 0;
    for (const std::string& tag : now) {
      const int of = LabelOfMacTag(tag, names);
      if (of == 0) {
        othersAfter.push_back(tag);
      } else {
        Check(of == label);
        ++labelTags;
      }
    }
    Check(othersAfter == othersBefore);
    Check(labelTags == (label != 0 ? 1u : 0u));
  }

  const std::vector<std::string> xdg = ParseXdgTags(bytes);
  Check(EncodeXdgTags(xdg) == bytes);
  const std::vector<std::string> relabelled = RelabelXdgTags(xdg, label, names);
  (void)EncodeXdgTags(relabelled);
  return 0;
}
