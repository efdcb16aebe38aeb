// Selection.cpp — the Finder selection: an ordered list of items, and the
// property 'sele' that reads and replaces it.
//
// The selection is kept as it was set: each item's path, and its FSRef,
// which records the item's identity (device, inode, birth time). An item
// deleted since still appears in it (its specifier is made from the stored
// path); asking for its alias then gives fnfErr, as for any item that has
// gone. So does an item whose path now leads to another item: replaced, or
// swapped for a symbolic link (or a folder on its path swapped for one) by
// whoever may write there. The selection is never redirected.
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/finderd/Finder.h"

namespace finderd {

namespace {

std::vector<FinderItem> gSelection;
// Each selected path and its place in gSelection: deduplication when the
// selection is set and the look-up of every alias request stay linear in
// the number of items, however many there are.
std::unordered_map<std::string, size_t> gPlaces;

}  // namespace

// A list of the selected items' specifiers, in selection order. A list is
// the value whatever the requested type: a client asks for each item's alias
// in a request of its own.
OSErr GetSelectionProperty(const PropertyRef&, DescType, AEDesc* value) {
  return MakeSpecifierList(gSelection, value);
}

// The selection becomes the items of `data`: one item, or a list of them (an
// empty list clears it). An item that cannot be found refuses the whole
// request and leaves the selection as it was. An item named twice is kept
// once, at its first place.
OSErr SetSelectionProperty(const PropertyRef&, const AEDesc* data) {
  std::vector<FinderItem> items;
  OSErr err = AppendItemsOfDesc(data, &items);
  if (err != noErr) return err;
  std::vector<FinderItem> unique;
  std::unordered_map<std::string, size_t> places;
  unique.reserve(items.size());
  places.reserve(items.size());
  for (FinderItem& item : items) {
    if (places.emplace(item.path, unique.size()).second) unique.push_back(std::move(item));
  }
  gSelection = std::move(unique);
  gPlaces = std::move(places);
  return noErr;
}

OSErr SelectionItems(const PropertyRef&, std::vector<FinderItem>* items) {
  items->insert(items->end(), gSelection.begin(), gSelection.end());
  return noErr;
}

const FinderItem* SelectedItemAtPath(const std::string& path) {
  auto it = gPlaces.find(path);
  return it == gPlaces.end() ? nullptr : &gSelection[it->second];
}

}  // namespace finderd
