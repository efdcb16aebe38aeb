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

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/MacTypes.h"
#include "platform/files/Files.h"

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
// The colour of a tag as macOS writes one ("NAME\nN", N from 0 to 7),
// else -1. Most such tags are not labels: a colour alone says nothing.
int MacTagLabel(std::string_view tag);

// The names of "user.xdg.tags", split at each comma, kept as they are.
std::vector<std::string> ParseXdgTags(std::string_view value);
std::string EncodeXdgTags(const std::vector<std::string>& tags);

// The names a label's own tags go by. A write names label N `written[N]`
// (the name handed down, else the system's); the system's name ("Red" for
// 6, as macOS names its tags) is label N's as well, so that a tag another
// program or an earlier write gave under the other name is still found.
struct LabelTagNames {
  std::array<std::string, 8> written;
  // Whether `name` is a name of label `label` (1 to 7): the written one or
  // the system's.
  bool Names(int label, std::string_view name) const;
};
// `given` (UTF-8, index 0 unused) with each empty name the system's.
LabelTagNames LabelTagNamesOf(const std::array<std::string, 8>& given);
// The names of the policy in force (FinderInfoStore.h).
LabelTagNames CurrentLabelTagNames();

// The label (1 to 7) whose own tag `tag` is: "NAME\nN" with NAME a name of
// label N. Else 0: "Urgent\n6", "Red\n0" and "Later" are nobody's label.
int LabelOfMacTag(std::string_view tag, const LabelTagNames& names);

// `tags` with label `label`'s tag (its written name) and no other label's:
// the tags of labels, under either name, are removed, every other tag is
// kept in its order whatever its colour. The new tag keeps its place when
// it is there already, else it comes last; label 0 adds none.
std::vector<std::string> RelabelMacTags(const std::vector<std::string>& tags, int label,
                                        const LabelTagNames& names);
// The same for user.xdg.tags, where a tag is a bare name: every name of a
// label 1 to 7 is that label's tag. A name holding a comma cannot be
// written in this list and is left out.
std::vector<std::string> RelabelXdgTags(const std::vector<std::string>& tags, int label,
                                        const LabelTagNames& names);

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
// The labels the tags name (the policy's names and the system's): for the
// macOS list its labels' own tags, for the xdg list the labels' names.
std::vector<int> LabelsOfTags(const LabelTagsView& view);

// ---------------------------------------------------------------------------
// Tags as such, beside the label: what `macctl tag` lists, adds and removes.
// The same reader and writer as the label's (one read of each attribute,
// one write or removal of each list that changes).

struct ItemHandle;

// A change to an item's tags. A tag is "NAME" or, with a colour, "NAME\nN"
// (N from 0 to 7) as the macOS list keeps one. In the macOS list a name is
// one tag whatever its colour: adding a name that is there gives it the new
// colour in its place (a tag given without a colour keeps the one it has),
// else it comes last. user.xdg.tags holds bare names: a name is added when
// it is not there. Removing a name takes its tags from both lists; "NAME\nN"
// only the one of that colour from the macOS list (the xdg list has no
// colours: there the name goes). A list left empty is removed; a list that
// is absent is made only to hold an added tag.
struct TagEdit {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool removeAll = false;  // both attributes go, whatever they hold
  UInt32 lists = 3;        // kLabelTagMacOS | kLabelTagXdg (FinderInfoStore.h)
};

// Whether `tag` may be added or removed: a name that is not empty, holds no
// comma (user.xdg.tags could not keep it), no newline and no NUL, and is
// UTF-8, with an optional "\nN" colour.
bool ValidTag(std::string_view tag);

// Applies `edit` to the item's tag lists. paramErr for a tag that is not
// ValidTag (nothing written); ioErr when a list to be changed is damaged
// (not a list of UTF-8 strings, or larger than kMaxTagAttribute): nothing
// is written then either. Otherwise the first failed write's code; a list
// written before it keeps its change.
[[nodiscard]] OSErr EditItemTags(const ItemHandle& item, const TagEdit& edit);

// The same two calls for the item an FSRef names, checked to be that item
// and reached through a descriptor of it (for a walk by descriptors,
// FSOpenIterator): fnfErr when it is gone or was replaced.
[[nodiscard]] OSErr ReadTagsOfRef(const FSRef& ref, LabelTagsView* view);
[[nodiscard]] OSErr EditTagsOfRef(const FSRef& ref, const TagEdit& edit);

}  // namespace macplatform::files
