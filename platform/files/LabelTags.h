// LabelTags.h — the label as the tags other programs show: the macOS tag
// list (attribute "user.com.apple.metadata:_kMDItemUserTags", a binary
// property list: an array of strings, a colour tag being "NAME\nN") and the
// freedesktop tags ("user.xdg.tags", comma-separated names).
//
// After the File Manager writes an item's Finder information it calls the
// writer (FinderInfoStore.h, WriteLabelTags) with the tag attributes its one
// listing saw. What the writer makes and which names it writes is the
// store's policy (FinderInfoPolicy): the switches and the names the program
// handed down, the label database's names when it has handed its table's
// down, else the system's ("Gray" ... "Orange", as macOS names its tags).
// An item without either list, with both switches off, costs no further
// system call.
//
// Linux only for the writer and the reader (attributes through the seam);
// the formats are portable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace macplatform::files {

constexpr const char* kMacTagsAttribute = "user.com.apple.metadata:_kMDItemUserTags";
constexpr const char* kXdgTagsAttribute = "user.xdg.tags";
// The largest tag attribute read; a larger one is damaged.
constexpr size_t kMaxTagAttribute = 64 * 1024;

// The macOS tags of a property list: false (damaged) unless it is an array
// of strings that are UTF-8.
[[nodiscard]] bool ParseMacTags(std::string_view bytes, std::vector<std::string>* tags);
// The binary property list of `tags`.
std::string EncodeMacTags(const std::vector<std::string>& tags);
// The label number of a colour tag ("NAME\nN", N from 0 to 7), else -1.
int MacTagLabel(std::string_view tag);

// The names of "user.xdg.tags", split at each comma, kept as they are.
std::vector<std::string> ParseXdgTags(std::string_view value);
std::string EncodeXdgTags(const std::vector<std::string>& tags);

// `tags` with every colour tag removed and, for labels 1 to 7, "NAME\nN"
// added at the end; the other tags keep their order. Also collects the
// names of the colour tags removed.
std::vector<std::string> RelabelMacTags(const std::vector<std::string>& tags, int label, const std::string& name,
                                        std::vector<std::string>* removedNames);
// `tags` without the names in `colourNames`, and with `name` at the end for
// labels 1 to 7. A name holding a comma cannot be written in this list and
// is left out.
std::vector<std::string> RelabelXdgTags(const std::vector<std::string>& tags, int label, const std::string& name,
                                        const std::vector<std::string>& colourNames);

// What an item's tags say, for display.
struct LabelTagsView {
  enum class State { kNone, kPresent, kDamaged };
  State mac = State::kNone;
  State xdg = State::kNone;
  std::vector<std::string> macTags;
  std::vector<std::string> xdgTags;
};
// Reads both attributes of the item at `path` (following links). false
// only when they could not be read at all (errno set).
[[nodiscard]] bool ReadLabelTags(const std::string& path, LabelTagsView* view);
// The labels the tags name: for the macOS list the numbers of its colour
// tags; for the xdg list the labels whose names (the policy's, else the
// system's) it holds.
std::vector<int> LabelsOfTags(const LabelTagsView& view);

}  // namespace macplatform::files
