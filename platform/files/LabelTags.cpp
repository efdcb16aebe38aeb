// LabelTags.cpp — keeping the macOS tag list and the freedesktop tags of an
// item in step with its label (LabelTags.h).
//
// Sections:
//   1. The two lists' formats: parsing, writing, relabelling (portable).
//   2. The names.
//   3. The writer the File Manager calls after a Finder information write.
//   4. Reading, for display.
//
// A list that is present is always updated: only its colour tags change.
// A list that is absent is made only when the policy's switch for it is on
// (FinderInfoPolicy: macTags, xdgTags; off unless the program sets them).
// A damaged list is kept as it is.
#include "platform/files/LabelTags.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/FileHelpers.h"
#include "platform/core/PlistCheck.h"
#include "platform/core/SystemLabelNames.h"
#include "platform/core/TextEncodings.h"
#include "platform/files/FinderInfoStore.h"

namespace macplatform::files {

// ---------------------------------------------------------------------------
// 1. Formats.

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// What an element of the array is to the tag list: a tag, left out (as the
// preferences' reader leaves out what it cannot hand out whole: strings
// holding a NUL, UIDs), or damage (any other kind of value).
enum class Element { kTag, kLeftOut, kDamaged };

Element TagOf(plist_t item, std::string* tag) {
  if (item == nullptr) return Element::kDamaged;
  switch (plist_get_node_type(item)) {
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      if (text == nullptr || std::memchr(text, 0, length) != nullptr) return Element::kLeftOut;
      tag->assign(text, length);
      return Element::kTag;
    }
    case PLIST_BOOLEAN:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_DATE:
    case PLIST_DATA:
    case PLIST_ARRAY:
    case PLIST_DICT:
      return Element::kDamaged;
    default:
      return Element::kLeftOut;
  }
}

}  // namespace

bool ParseMacTags(std::string_view bytes, std::vector<std::string>* tags) {
  tags->clear();
  if (bytes.empty() || bytes.size() > kMaxTagAttribute) return false;
  // libplist sees only bytes that pass the checks, from a private
  // NUL-terminated copy (its XML reader then never reads past it).
  if (!plist::PlistBytesAcceptable(bytes.data(), bytes.size())) return false;
  const std::string copy(bytes);
  plist_t parsed = nullptr;
  plist_from_memory(copy.c_str(), static_cast<uint32_t>(copy.size()), &parsed);
  PlistPtr root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return false;
  const uint32_t n = plist_array_get_size(root.get());
  for (uint32_t i = 0; i < n; ++i) {
    std::string tag;
    const Element element = TagOf(plist_array_get_item(root.get(), i), &tag);
    if (element == Element::kDamaged) return false;
    if (element == Element::kLeftOut) continue;
    // A name that is not UTF-8 would not come back whole from a rewrite.
    std::u16string utf16;
    if (!text::UTF8ToUTF16(reinterpret_cast<const UInt8*>(tag.data()), tag.size(), &utf16)) return false;
    tags->push_back(std::move(tag));
  }
  return true;
}

std::string EncodeMacTags(const std::vector<std::string>& tags) {
  PlistPtr root(plist_new_array());
  for (const std::string& tag : tags) plist_array_append_item(root.get(), plist_new_string(tag.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  std::string out = bytes != nullptr ? std::string(bytes, length) : std::string();
  if (bytes != nullptr) plist_to_bin_free(bytes);
  return out;
}

int MacTagLabel(std::string_view tag) {
  if (tag.size() < 2 || tag[tag.size() - 2] != '\n') return -1;
  const char digit = tag.back();
  return digit >= '0' && digit <= '7' ? digit - '0' : -1;
}

std::vector<std::string> ParseXdgTags(std::string_view value) {
  std::vector<std::string> tags;
  if (value.empty()) return tags;
  size_t at = 0;
  for (;;) {
    const size_t comma = value.find(',', at);
    tags.emplace_back(value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return tags;
}

std::string EncodeXdgTags(const std::vector<std::string>& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    out += tags[i];
  }
  return out;
}

std::vector<std::string> RelabelMacTags(const std::vector<std::string>& tags, int label, const std::string& name,
                                        std::vector<std::string>* removedNames) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    if (MacTagLabel(tag) >= 0) {
      if (removedNames != nullptr) removedNames->push_back(tag.substr(0, tag.size() - 2));
      continue;
    }
    out.push_back(tag);
  }
  if (label >= 1 && label <= 7 && !name.empty()) out.push_back(name + "\n" + char('0' + label));
  return out;
}

std::vector<std::string> RelabelXdgTags(const std::vector<std::string>& tags, int label, const std::string& name,
                                        const std::vector<std::string>& colourNames) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    bool colour = false;
    for (const std::string& c : colourNames) colour = colour || (!c.empty() && tag == c);
    if (!colour) out.push_back(tag);
  }
  if (label >= 1 && label <= 7 && !name.empty() && name.find(',') == std::string::npos) out.push_back(name);
  return out;
}

// ---------------------------------------------------------------------------
// 2. The names.

namespace {

bool NameOf(const FinderInfoPolicy& policy, int label, std::string* name) {
  if (label < 1 || label > 7) return false;
  const std::string& given = policy.labelNames[static_cast<size_t>(label)];
  *name = given.empty() ? std::string(kSystemLabelNames[label]) : given;
  return true;
}

// The names of labels 1 to 7, for finding colour tags in the xdg list.
std::vector<std::string> ColourNames(const FinderInfoPolicy& policy) {
  std::vector<std::string> names;
  for (int label = 1; label <= 7; ++label) {
    std::string name;
    if (NameOf(policy, label, &name)) names.push_back(name);
  }
  return names;
}

// ---------------------------------------------------------------------------
// 3. The writer.

// 1: read, 0: absent (or no user attributes here), -1: unreadable (errno),
// -2: too large to be a tag list (damaged). One read: a buffer past the
// limit that is too small is too large at once.
int ReadAttribute(const ItemHandle& item, const char* name, std::string* value) {
  const AttributeAccess access{
      [&item](const char* n, void* buffer, size_t size) { return item.GetAttribute(n, buffer, size); }, nullptr};
  switch (ReadWholeAttribute(access, name, AttributeBounds{kMaxTagAttribute, kMaxTagAttribute + 1}, value)) {
    case AttributeRead::kOk:
      return 1;
    case AttributeRead::kAbsent:
      return 0;
    case AttributeRead::kTooBig:
      return -2;
    case AttributeRead::kChanging:  // not with a first buffer past the limit
      return -1;
    case AttributeRead::kUnreadable:
      break;
  }
  return errno == ENOTSUP ? 0 : -1;
}

void Store(const ItemHandle& item, const char* name, const std::string& value, bool empty) {
  // A failed tag write leaves the label written; the next write tries again.
  if (empty) {
    (void)item.RemoveAttribute(name);
    return;
  }
  (void)item.SetAttribute(name, value.data(), value.size(), 0);
}

}  // namespace

void WriteLabelTags(const ItemHandle& item, UInt32 present, int label) {
  const bool hasMac = (present & kLabelTagMacOS) != 0;
  const bool hasXdg = (present & kLabelTagXdg) != 0;
  const std::shared_ptr<const FinderInfoPolicy> policy = CurrentFinderInfoPolicy();
  if (!hasMac && !hasXdg && (label == 0 || (!policy->macTags && !policy->xdgTags))) return;
  std::string name;
  if (label != 0 && !NameOf(*policy, label, &name)) return;  // no names: nothing to write

  std::vector<std::string> removed;
  if (hasMac || (label != 0 && policy->macTags)) {
    std::string bytes;
    std::vector<std::string> tags;
    const int read = hasMac ? ReadAttribute(item, kMacTagsAttribute, &bytes) : 0;
    // Damaged or unreadable: kept as it is.
    if (read == 0 || (read == 1 && ParseMacTags(bytes, &tags))) {
      const std::vector<std::string> now = RelabelMacTags(tags, label, name, &removed);
      if (read == 0 && now.empty()) {
        // Nothing to make.
      } else if (now != tags || read == 0) {
        Store(item, kMacTagsAttribute, EncodeMacTags(now), now.empty());
      }
    }
  }
  if (hasXdg || (label != 0 && policy->xdgTags)) {
    std::string value;
    const int read = hasXdg ? ReadAttribute(item, kXdgTagsAttribute, &value) : 0;
    if (read >= 0) {
      const std::vector<std::string> tags = ParseXdgTags(value);
      std::vector<std::string> colours = ColourNames(*policy);
      colours.insert(colours.end(), removed.begin(), removed.end());
      const std::vector<std::string> now = RelabelXdgTags(tags, label, name, colours);
      if (read == 0 && now.empty()) {
        // Nothing to make.
      } else if (now != tags || read == 0) {
        Store(item, kXdgTagsAttribute, EncodeXdgTags(now), now.empty());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// 4. Reading.

bool ReadLabelTags(const std::string& path, LabelTagsView* view) {
  *view = LabelTagsView{};
  ItemHandle item;
  item.path = path;
  std::string bytes;
  int read = ReadAttribute(item, kMacTagsAttribute, &bytes);
  if (read == -1) return false;
  if (read != 0)
    view->mac = read == 1 && ParseMacTags(bytes, &view->macTags) ? LabelTagsView::State::kPresent
                                                                 : LabelTagsView::State::kDamaged;
  read = ReadAttribute(item, kXdgTagsAttribute, &bytes);
  if (read == -1) return false;
  if (read == 1) {
    view->xdg = LabelTagsView::State::kPresent;
    view->xdgTags = ParseXdgTags(bytes);
  } else if (read == -2) {
    view->xdg = LabelTagsView::State::kDamaged;
  }
  return true;
}

std::vector<int> LabelsOfTags(const LabelTagsView& view) {
  std::vector<int> labels;
  for (const std::string& tag : view.macTags) {
    const int label = MacTagLabel(tag);
    if (label > 0) labels.push_back(label);
  }
  const std::shared_ptr<const FinderInfoPolicy> policy = CurrentFinderInfoPolicy();
  for (int label = 1; label <= 7; ++label) {
    std::string name;
    if (!NameOf(*policy, label, &name)) continue;
    for (const std::string& tag : view.xdgTags)
      if (tag == name) labels.push_back(label);
  }
  return labels;
}

}  // namespace macplatform::files
