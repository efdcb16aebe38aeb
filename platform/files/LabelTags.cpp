// LabelTags.cpp — keeping the macOS tag list and the freedesktop tags of an
// item in step with its label (LabelTags.h).
//
// Sections:
//   1. The two lists' formats: parsing and writing (portable).
//   2. The names, and which tags are a label's own: relabelling (portable).
//   3. The writer the File Manager calls after a Finder information write.
//   4. Reading, for display.
//   5. Tags as such: editing any tag beside the label.
//
// A list that is present is always updated: only the labels' own tags
// change (a tag named as a label, under the policy's name or the system's,
// with that label's colour); every other tag stays, whatever its colour.
// A list that is absent is made only when the policy's switch for it is on
// (FinderInfoPolicy: macTags, xdgTags; off unless the program sets them).
// A damaged list is kept as it is.
#include "platform/files/LabelTags.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/PlistCheck.h"
#include "platform/core/SystemLabelNames.h"
#include "platform/core/TextEncodings.h"
#include "platform/files/FilesInternal.h"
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

// ---------------------------------------------------------------------------
// 2. The names, and which tags are a label's own.

bool LabelTagNames::Names(int label, std::string_view name) const {
  if (label < 1 || label > 7) return false;
  return name == written[static_cast<size_t>(label)] || name == kSystemLabelNames[label];
}

LabelTagNames LabelTagNamesOf(const std::array<std::string, 8>& given) {
  LabelTagNames names;
  for (int label = 1; label <= 7; ++label) {
    const std::string& name = given[static_cast<size_t>(label)];
    names.written[static_cast<size_t>(label)] = name.empty() ? std::string(kSystemLabelNames[label]) : name;
  }
  return names;
}

LabelTagNames CurrentLabelTagNames() { return LabelTagNamesOf(CurrentFinderInfoPolicy()->labelNames); }

int LabelOfMacTag(std::string_view tag, const LabelTagNames& names) {
  const int colour = MacTagLabel(tag);
  return colour > 0 && names.Names(colour, tag.substr(0, tag.size() - 2)) ? colour : 0;
}

namespace {

// `tags` without the label tags `isLabelTag` finds, but for `want` (when
// not empty), which keeps its first place or else comes last.
template <typename IsLabelTag>
std::vector<std::string> Relabel(const std::vector<std::string>& tags, const std::string& want,
                                 IsLabelTag isLabelTag) {
  std::vector<std::string> out;
  bool placed = false;
  for (const std::string& tag : tags) {
    if (!isLabelTag(tag)) {
      out.push_back(tag);
    } else if (!placed && !want.empty() && tag == want) {
      out.push_back(tag);
      placed = true;
    }
  }
  if (!placed && !want.empty()) out.push_back(want);
  return out;
}

}  // namespace

std::vector<std::string> RelabelMacTags(const std::vector<std::string>& tags, int label,
                                        const LabelTagNames& names) {
  std::string want;
  if (label >= 1 && label <= 7) want = names.written[static_cast<size_t>(label)] + "\n" + char('0' + label);
  return Relabel(tags, want, [&names](const std::string& tag) { return LabelOfMacTag(tag, names) != 0; });
}

std::vector<std::string> RelabelXdgTags(const std::vector<std::string>& tags, int label,
                                        const LabelTagNames& names) {
  std::string want;
  if (label >= 1 && label <= 7) want = names.written[static_cast<size_t>(label)];
  if (want.find(',') != std::string::npos) want.clear();
  return Relabel(tags, want, [&names](const std::string& tag) {
    for (int n = 1; n <= 7; ++n)
      if (names.Names(n, tag)) return true;
    return false;
  });
}

// ---------------------------------------------------------------------------
// 3. The writer.

namespace {

// What one read of a tag attribute found.
enum class TagAttribute {
  kAbsent,   // no such attribute, or no user attributes on this file system
  kPresent,  // `value` holds it
  kDamaged,  // too large to be a tag list
};

// noErr with what was found; another code (errno left set) when the
// attribute could not be read. One read: a buffer past the limit that is too
// small is too large at once.
[[nodiscard]] OSErr ReadTagAttribute(const ItemHandle& item, const char* name, std::string* value,
                                     TagAttribute* found) {
  *found = TagAttribute::kAbsent;
  const AttributeAccess access{
      [&item](const char* n, void* buffer, size_t size) { return item.GetAttribute(n, buffer, size); }, nullptr};
  switch (ReadWholeAttribute(access, name, AttributeBounds{kMaxTagAttribute, kMaxTagAttribute + 1}, value)) {
    case AttributeRead::kOk:
      *found = TagAttribute::kPresent;
      return noErr;
    case AttributeRead::kAbsent:
      return noErr;
    case AttributeRead::kTooBig:
      *found = TagAttribute::kDamaged;
      return noErr;
    case AttributeRead::kChanging:  // not with a first buffer past the limit
      return ioErr;
    case AttributeRead::kUnreadable:
      break;
  }
  return errno == ENOTSUP ? OSErr(noErr) : OSErrFromErrno(errno);
}

// Writes the list `value`, or removes it when `empty`: noErr, or the code
// of the failed call (an attribute already gone is no failure).
[[nodiscard]] OSErr Store(const ItemHandle& item, const char* name, const std::string& value, bool empty) {
  if (empty) {
    if (item.RemoveAttribute(name) != 0 && errno != ENODATA) return OSErrFromErrno(errno);
    return noErr;
  }
  if (item.SetAttribute(name, value.data(), value.size(), 0) != 0) return OSErrFromErrno(errno);
  return noErr;
}

}  // namespace

void WriteLabelTags(const ItemHandle& item, UInt32 present, int label) {
  const bool hasMac = (present & kLabelTagMacOS) != 0;
  const bool hasXdg = (present & kLabelTagXdg) != 0;
  const std::shared_ptr<const FinderInfoPolicy> policy = CurrentFinderInfoPolicy();
  if (!hasMac && !hasXdg && (label == 0 || (!policy->macTags && !policy->xdgTags))) return;
  const LabelTagNames names = LabelTagNamesOf(policy->labelNames);

  if (hasMac || (label != 0 && policy->macTags)) {
    std::string bytes;
    std::vector<std::string> tags;
    TagAttribute found = TagAttribute::kAbsent;
    const OSErr err = hasMac ? ReadTagAttribute(item, kMacTagsAttribute, &bytes, &found) : OSErr(noErr);
    const bool absent = found == TagAttribute::kAbsent;
    // Damaged or unreadable: kept as it is.
    if (err == noErr && (absent || (found == TagAttribute::kPresent && ParseMacTags(bytes, &tags)))) {
      const std::vector<std::string> now = RelabelMacTags(tags, label, names);
      if (absent && now.empty()) {
        // Nothing to make.
      } else if (now != tags || absent) {
        // A failed tag write leaves the label written; the next write tries again.
        (void)Store(item, kMacTagsAttribute, EncodeMacTags(now), now.empty());
      }
    }
  }
  if (hasXdg || (label != 0 && policy->xdgTags)) {
    std::string value;
    TagAttribute found = TagAttribute::kAbsent;
    const OSErr err = hasXdg ? ReadTagAttribute(item, kXdgTagsAttribute, &value, &found) : OSErr(noErr);
    const bool absent = found == TagAttribute::kAbsent;
    // Damaged or unreadable: kept as it is.
    if (err == noErr && found != TagAttribute::kDamaged) {
      const std::vector<std::string> tags = ParseXdgTags(value);
      const std::vector<std::string> now = RelabelXdgTags(tags, label, names);
      if (absent && now.empty()) {
        // Nothing to make.
      } else if (now != tags || absent) {
        // As above: the label stands whatever becomes of its tag.
        (void)Store(item, kXdgTagsAttribute, EncodeXdgTags(now), now.empty());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// 4. Reading.

namespace {

bool ReadTagsOf(const ItemHandle& item, LabelTagsView* view) {
  *view = LabelTagsView{};
  std::string bytes;
  // false with errno as the failed read left it: the caller only reports it.
  TagAttribute found = TagAttribute::kAbsent;
  if (ReadTagAttribute(item, kMacTagsAttribute, &bytes, &found) != noErr) return false;
  if (found != TagAttribute::kAbsent)
    view->mac = found == TagAttribute::kPresent && ParseMacTags(bytes, &view->macTags)
                    ? LabelTagsView::State::kPresent
                    : LabelTagsView::State::kDamaged;
  if (ReadTagAttribute(item, kXdgTagsAttribute, &bytes, &found) != noErr) return false;
  if (found == TagAttribute::kPresent) {
    view->xdg = LabelTagsView::State::kPresent;
    view->xdgTags = ParseXdgTags(bytes);
  } else if (found == TagAttribute::kDamaged) {
    view->xdg = LabelTagsView::State::kDamaged;
  }
  return true;
}

}  // namespace

bool ReadLabelTags(const std::string& path, LabelTagsView* view) {
  ItemHandle item;
  item.path = path;
  return ReadTagsOf(item, view);
}

std::vector<int> LabelsOfTags(const LabelTagsView& view) {
  std::vector<int> labels;
  const LabelTagNames names = CurrentLabelTagNames();
  for (const std::string& tag : view.macTags)
    if (const int label = LabelOfMacTag(tag, names); label > 0) labels.push_back(label);
  for (const std::string& tag : view.xdgTags)
    for (int label = 1; label <= 7; ++label)
      if (names.Names(label, tag)) {
        labels.push_back(label);
        break;
      }
  return labels;
}

// ---------------------------------------------------------------------------
// 5. Tags as such.

bool ValidTag(std::string_view tag) {
  const std::string_view name = MacTagLabel(tag) >= 0 ? tag.substr(0, tag.size() - 2) : tag;
  if (name.empty() || name.find_first_of(std::string_view(",\n\0", 3)) != std::string_view::npos) return false;
  std::u16string utf16;
  return text::UTF8ToUTF16(reinterpret_cast<const UInt8*>(name.data()), name.size(), &utf16);
}

namespace {

std::string_view TagName(std::string_view tag) {
  return MacTagLabel(tag) >= 0 ? tag.substr(0, tag.size() - 2) : tag;
}

// Whether the macOS tag `tag` is what `wanted` removes: the same name, and
// the same colour when `wanted` has one.
bool RemovesMacTag(std::string_view wanted, std::string_view tag) {
  if (TagName(wanted) != TagName(tag)) return false;
  return MacTagLabel(wanted) < 0 || MacTagLabel(wanted) == MacTagLabel(tag);
}

std::vector<std::string> EditMacTags(std::vector<std::string> tags, const TagEdit& edit) {
  for (const std::string& gone : edit.remove)
    std::erase_if(tags, [&gone](const std::string& tag) { return RemovesMacTag(gone, tag); });
  for (const std::string& added : edit.add) {
    auto it = std::find_if(tags.begin(), tags.end(),
                           [&added](const std::string& tag) { return TagName(tag) == TagName(added); });
    if (it == tags.end())
      tags.push_back(added);
    else if (MacTagLabel(added) >= 0)
      *it = added;
  }
  return tags;
}

std::vector<std::string> EditXdgTags(std::vector<std::string> tags, const TagEdit& edit) {
  for (const std::string& gone : edit.remove)
    std::erase_if(tags, [&gone](const std::string& tag) { return tag == TagName(gone); });
  for (const std::string& added : edit.add) {
    const std::string name(TagName(added));
    if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
  }
  return tags;
}

}  // namespace

OSErr EditItemTags(const ItemHandle& item, const TagEdit& edit) {
  for (const std::vector<std::string>* list : {&edit.add, &edit.remove})
    for (const std::string& tag : *list)
      if (!ValidTag(tag)) return paramErr;
  const bool mac = (edit.lists & kLabelTagMacOS) != 0, xdg = (edit.lists & kLabelTagXdg) != 0;
  if (edit.removeAll) {
    OSErr err = mac ? Store(item, kMacTagsAttribute, "", true) : OSErr(noErr);
    if (err == noErr && xdg) err = Store(item, kXdgTagsAttribute, "", true);
    return err;
  }
  // Both lists are read and checked before either is written.
  std::string macBytes, xdgValue;
  TagAttribute macFound = TagAttribute::kAbsent, xdgFound = TagAttribute::kAbsent;
  std::vector<std::string> macTags, xdgTags;
  if (mac) {
    if (const OSErr err = ReadTagAttribute(item, kMacTagsAttribute, &macBytes, &macFound); err != noErr) return err;
    if (macFound == TagAttribute::kDamaged ||
        (macFound == TagAttribute::kPresent && !ParseMacTags(macBytes, &macTags)))
      return ioErr;
  }
  if (xdg) {
    if (const OSErr err = ReadTagAttribute(item, kXdgTagsAttribute, &xdgValue, &xdgFound); err != noErr) return err;
    if (xdgFound == TagAttribute::kDamaged) return ioErr;
    xdgTags = ParseXdgTags(xdgValue);
  }
  if (mac) {
    const std::vector<std::string> now = EditMacTags(macTags, edit);
    if (now != macTags) {
      if (const OSErr err = Store(item, kMacTagsAttribute, EncodeMacTags(now), now.empty()); err != noErr) return err;
    }
  }
  if (xdg) {
    const std::vector<std::string> now = EditXdgTags(xdgTags, edit);
    if (now != xdgTags) {
      if (const OSErr err = Store(item, kXdgTagsAttribute, EncodeXdgTags(now), now.empty()); err != noErr)
        return err;
    }
  }
  return noErr;
}

OSErr ReadTagsOfRef(const FSRef& ref, LabelTagsView* view) {
  CheckedItem item;
  if (const OSErr err = FindItem(&ref, ItemAccess::kDescriptor, &item); err != noErr) return err;
  return ReadTagsOf(item.handle, view) ? OSErr(noErr) : OSErrFromErrno(errno);
}

OSErr EditTagsOfRef(const FSRef& ref, const TagEdit& edit) {
  CheckedItem item;
  if (const OSErr err = FindItem(&ref, ItemAccess::kDescriptor, &item); err != noErr) return err;
  return EditItemTags(item.handle, edit);
}

}  // namespace macplatform::files
