// LabelNames.cpp — see LabelNames.h.
#include "tools/macctl/LabelNames.h"

#include <strings.h>

#include "platform/core/SystemLabelNames.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/labels/Labels.h"

namespace macctl {

// The label's name in UTF-8, or "" when the label is negative, the lookup fails, or the name does
// not fit the 256-byte buffer; the copied CFString is released after conversion.
std::string LabelName(int label) {
  CFStringRef name = nullptr;
  if (label < 0 || CopyLabelColorAndName(UInt32(label), nullptr, &name) != noErr || name == nullptr) return "";
  char buffer[256] = "";
  if (!CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8)) buffer[0] = '\0';
  CFRelease(name);
  return buffer;
}

// A single digit from 0 to 7 is taken as the label number itself. Any other text is matched,
// ignoring case, first against the current policy's names for labels 1 to 7 and then against the
// system names for 0 to 7, so a renamed label matches its current name first. The result is -1 for
// empty text or no match.
int ParseLabel(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') return text[0] - '0';
  if (text.empty()) return -1;
  const auto policy = macplatform::files::CurrentFinderInfoPolicy();
  for (int label = 1; label <= 7; ++label) {
    const std::string& name = policy->labelNames[static_cast<size_t>(label)];
    if (!name.empty() && strcasecmp(text.c_str(), name.c_str()) == 0) return label;
  }
  for (int label = 0; label <= 7; ++label)
    if (strcasecmp(text.c_str(), macplatform::kSystemLabelNames[label]) == 0) return label;
  return -1;
}

}  // namespace macctl
