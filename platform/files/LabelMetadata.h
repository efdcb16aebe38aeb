// LabelMetadata.h — the label as file managers show it: the GVfs metadata
// that Thunar draws as a row's highlight ("thunar-highlight-color-background"
// and "-foreground") and that Nautilus-family file managers draw as emblems
// ("emblems", a list of icon names), kept in step with each label written.
//
// After the File Manager writes an item's label (FSSetCatalogInfo) it hands
// the item to WriteLabelMetadata, which does nothing unless the store's
// policy says so (FinderInfoPolicy::labelMetadata) and a session bus is
// named. What the user set by hand is never clobbered: beside the keys the
// item gets a record of what we set ("macplatform-label"), a highlight is
// changed only while it is still the one we set (or absent), our emblem is
// added to and taken from the list without touching the others, and
// clearing the label (None) removes only what the record says we set.
//
// The writes go through GIO (gvfsd-metadata on the session bus), on one
// thread of this library's own: a label write only queues its item and
// never waits for an answer. GIO's asynchronous calls pipeline the items;
// writes to one item are applied in order (a later label for an item whose
// write is under way replaces the one still waiting). Whether a GVfs
// metadata service is reachable is asked once, on that thread; when it is
// not, the queue is dropped. Before the process exits, what is queued is
// finished (atexit), as long as items keep finishing: a service that
// answers nothing for a few seconds is given up. After an item's metadata
// is written, file monitors are told that the item changed (its mode set
// to what it is), since file managers read the metadata again only then.
//
// Portable: the keys, the names, the colours and the decision
// (NextLabelMetadata). Linux only: the writer (GIO).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/FinderInfoStore.h"

namespace macplatform::files {

constexpr const char* kHighlightBackgroundKey = "metadata::thunar-highlight-color-background";
constexpr const char* kHighlightForegroundKey = "metadata::thunar-highlight-color-foreground";
constexpr const char* kEmblemsKey = "metadata::emblems";
// Our record: a list of "background=#rrggbb", "foreground=#rrggbb" and
// "emblem=NAME", one for each value we set that is still ours.
constexpr const char* kLabelRecordKey = "metadata::macplatform-label";

// The icon name of label `label`'s emblem: "tintwell-label-N" ("tintwell-
// label-6" for Red), the colour icon the install puts in the hicolor theme
// for the Label menus; by number, so that a rename in the label table keeps
// the icon. "" for 0 and for anything outside 1 to 7.
std::string LabelEmblemName(int label);
// "#rrggbb" of a colour (the high byte of each component).
std::string HighlightColor(const LabelRGB& color);
// The foreground that reads on `background`: "#000000" on a light colour,
// "#ffffff" on a dark one (relative luminance as WCAG defines it, the two
// meeting at 0.179).
std::string ContrastingForeground(const LabelRGB& background);

// What a label looks like in a file manager: all empty for None.
struct LabelLook {
  std::string background;
  std::string foreground;
  std::string emblem;
};
// Label `label`'s look with the given colours (a colour not given is the
// system's).
LabelLook LookOfLabel(int label, const std::array<LabelRGB, 8>& colors);

// The keys an item's metadata holds of ours to decide on (absent: nullopt).
struct LabelMetadataState {
  std::optional<std::string> background;
  std::optional<std::string> foreground;
  std::optional<std::vector<std::string>> emblems;
  std::optional<std::vector<std::string>> record;
  bool operator==(const LabelMetadataState& other) const;
  bool operator!=(const LabelMetadataState& other) const { return !(*this == other); }
};

// What the keys become when the label becomes `want`, from what they are
// (`now`):
// - a colour is free when it is absent or the one the record says we set;
//   when both are, the highlight becomes `want`'s (removed for None); when
//   one is the user's, a label writes neither, and None removes the other
//   if it is ours;
// - our recorded emblem is taken out of the list, then `want`'s is added at
//   the end unless the list has it already (then it is the user's, and not
//   recorded); an empty list is removed;
// - the record lists what is ours afterwards, and goes when nothing is.
LabelMetadataState NextLabelMetadata(const LabelMetadataState& now, const LabelLook& want);

// ---------------------------------------------------------------------------
// The writer (Linux only).

// Called by the File Manager after it wrote the label of the item at
// `path` (absolute): queues the item when the policy in force says so and a
// session bus is named (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus; a "unix:path=" address whose socket is not there
// counts as none). Costs one look at the policy when the switch is off.
void WriteLabelMetadata(const std::string& path, int label);

// Whether a GVfs metadata service is reachable: asked once per process
// (GIO's metadata namespace, and a ping of gvfsd-metadata, which starts it),
// and this call waits for that answer. false with no session bus named.
bool LabelMetadataReachable();

// Queues the item whatever the switch says, with the policy's colours (for
// a program asked to bring items in step). Dropped when no service is
// reachable.
void QueueLabelMetadata(const std::string& path, int label);

// What the writer did since the process started.
struct LabelMetadataCounts {
  unsigned long long looked = 0;   // items whose metadata was read
  unsigned long long changed = 0;  // items written
  unsigned long long failed = 0;   // items whose read or write failed
};
LabelMetadataCounts LabelMetadataDone();

// Waits until every queued item is done, for at most `seconds`; false when
// some were left.
[[nodiscard]] bool FlushLabelMetadata(double seconds);

}  // namespace macplatform::files
