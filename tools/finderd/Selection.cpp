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
//
// A selection may hold a million items, so each is kept once and small: the
// paths end to end in an arena, a row per item with its FSRef, and an index
// of row numbers by path (deduplication when the selection is set, and the
// look-up of every alias request, stay linear in the number of items).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/CompactTables.h"
#include "tools/finderd/Finder.h"

namespace finderd {

namespace {

using macplatform::IndexSet;
using macplatform::StringArena;

struct SelectedRow {
  StringArena::Ref path;
  FSRef ref{};
  bool isFolder = false;
  bool hasRef = false;
};

class Selection {
 public:
  size_t size() const { return rows_.size(); }
  void Reserve(size_t count) {
    rows_.reserve(count);
    index_.Reserve(count, [this](UInt32 i) { return HashOfRow(i); });
  }

  FinderItem ItemAt(size_t i) const {
    const SelectedRow& row = rows_[i];
    return FinderItem{std::string(paths_.View(row.path)), row.isFolder, row.hasRef, row.ref};
  }

  // The row of `path`, or IndexSet::kNone.
  UInt32 Find(std::string_view path) const {
    return index_.Find(Hash(path), [&](UInt32 i) { return paths_.View(rows_[i].path) == path; });
  }

  // Keeps `item` at the end, unless an item with its path is kept already.
  void Add(const FinderItem& item) {
    const size_t hash = Hash(item.path);
    if (index_.Find(hash, [&](UInt32 i) { return paths_.View(rows_[i].path) == item.path; }) != IndexSet::kNone)
      return;
    rows_.push_back(SelectedRow{paths_.Add(item.path), item.ref, item.isFolder, item.hasRef});
    index_.Insert(UInt32(rows_.size() - 1), hash, [this](UInt32 i) { return HashOfRow(i); });
  }

 private:
  static size_t Hash(std::string_view path) { return std::hash<std::string_view>()(path); }
  size_t HashOfRow(UInt32 i) const { return Hash(paths_.View(rows_[i].path)); }

  std::vector<SelectedRow> rows_;
  StringArena paths_;
  IndexSet index_;
};

Selection gSelection;

}  // namespace

// A list of the selected items' specifiers, in selection order. A list is
// the value whatever the requested type: a client asks for each item's alias
// in a request of its own.
OSErr GetSelectionProperty(const PropertyRef&, DescType, AEDesc* value) {
  AEDesc result = {typeNull, nullptr};
  OSErr err = AECreateList(nullptr, 0, false, &result);
  for (size_t i = 0; err == noErr && i < gSelection.size(); ++i) {
    ScopedDesc specifier;
    err = MakeItemSpecifier(gSelection.ItemAt(i), &specifier);
    if (err == noErr) err = AEPutDesc(&result, 0, specifier.get());
  }
  if (err != noErr) {
    AEDisposeDesc(&result);
    return err;
  }
  *value = result;
  return noErr;
}

// The selection becomes the items of `data`: one item, or a list of them (an
// empty list clears it). An item that cannot be found refuses the whole
// request and leaves the selection as it was. An item named twice is kept
// once, at its first place.
OSErr SetSelectionProperty(const PropertyRef&, const AEDesc* data) {
  Selection fresh;
  long count = 0;
  if (data != nullptr && data->descriptorType == typeAEList && AECountItems(data, &count) == noErr && count > 0)
    fresh.Reserve(size_t(count));
  OSErr err = TakeItemsOfDesc(data, [&fresh](FinderItem& item) {
    fresh.Add(item);
    return OSErr(noErr);
  });
  if (err != noErr) return err;
  gSelection = std::move(fresh);
  return noErr;
}

OSErr SelectionItems(const PropertyRef&, std::vector<FinderItem>* items) {
  items->reserve(items->size() + gSelection.size());
  for (size_t i = 0; i < gSelection.size(); ++i) items->push_back(gSelection.ItemAt(i));
  return noErr;
}

bool SelectedItemAtPath(const std::string& path, FinderItem* item) {
  const UInt32 row = gSelection.Find(path);
  if (row == IndexSet::kNone) return false;
  *item = gSelection.ItemAt(row);
  return true;
}

}  // namespace finderd
