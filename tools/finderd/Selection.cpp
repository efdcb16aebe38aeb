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
// A selection may hold a million items, so each is kept in 12 bytes: the
// File Manager keeps every path and identity it met for the life of the
// process anyway, and names them by number (FileRefs.h), so a row holds the
// number of its path as selected and the row of its identity, from which
// its FSRef is made again. An index of rows by path number makes
// deduplication when the selection is set, and the look-up of every alias
// request, linear in the number of items.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/CompactTables.h"
#include "platform/files/FileRefs.h"
#include "tools/finderd/Finder.h"

namespace finderd {

namespace {

namespace files = macplatform::files;
using macplatform::IndexSet;

struct SelectedRow {
  UInt32 path;  // the path number of the item as selected
  UInt32 item;  // the File Manager's row of its identity, when hasRef
  bool isFolder;
  bool hasRef;
};

class Selection {
 public:
  size_t size() const { return rows_.size(); }
  void Reserve(size_t count) {
    rows_.reserve(count);
    index_.Reserve(count, [this](UInt32 i) { return Hash(rows_[i].path); });
  }

  // The item of row `i`: its path as selected, and its FSRef. A row number
  // of the File Manager stays valid for the life of the process, so the
  // FSRef can always be made; were it not, the item keeps an FSRef of zeros
  // (every use of it fails) and is never looked up by its path alone.
  OSErr ItemAt(size_t i, FinderItem* item) const {
    const SelectedRow& row = rows_[i];
    item->path = files::PathOfNumber(row.path);
    item->isFolder = row.isFolder;
    item->hasRef = row.hasRef;
    item->ref = FSRef{};
    return row.hasRef ? files::FSRefOfRow(row.item, &item->ref) : OSErr(noErr);
  }
  // The path and kind of row `i`, all a specifier needs.
  FinderItem NamedAt(size_t i) const {
    return FinderItem{files::PathOfNumber(rows_[i].path), rows_[i].isFolder, false, FSRef{}};
  }

  // The row of `path`, or IndexSet::kNone.
  UInt32 Find(std::string_view path) const {
    const UInt32 number = files::FindPathNumber(path);
    if (number == files::kNoPathNumber) return IndexSet::kNone;
    return index_.Find(Hash(number), [&](UInt32 i) { return rows_[i].path == number; });
  }

  // Keeps `item` at the end, unless an item with its path is kept already.
  [[nodiscard]] OSErr Add(const FinderItem& item) {
    SelectedRow row{files::PathNumber(item.path), 0, item.isFolder, item.hasRef};
    if (row.path == files::kNoPathNumber) return memFullErr;
    if (item.hasRef) {
      OSErr err = files::RowOfFSRef(item.ref, &row.item);
      if (err != noErr) return err;
    }
    const size_t hash = Hash(row.path);
    if (index_.Find(hash, [&](UInt32 i) { return rows_[i].path == row.path; }) != IndexSet::kNone) return noErr;
    rows_.push_back(row);
    index_.Insert(UInt32(rows_.size() - 1), hash, [this](UInt32 i) { return Hash(rows_[i].path); });
    return noErr;
  }

 private:
  static size_t Hash(UInt32 number) {
    UInt64 h = (UInt64(number) + 1) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32));
  }

  std::vector<SelectedRow> rows_;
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
    err = MakeItemSpecifier(gSelection.NamedAt(i), &specifier);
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
  OSErr err = TakeItemsOfDesc(data, [&fresh](FinderItem& item) { return fresh.Add(item); });
  if (err != noErr) return err;
  gSelection = std::move(fresh);
  return noErr;
}

OSErr SelectionItems(const PropertyRef&, std::vector<FinderItem>* items) {
  items->reserve(items->size() + gSelection.size());
  for (size_t i = 0; i < gSelection.size(); ++i) {
    FinderItem item;
    OSErr err = gSelection.ItemAt(i, &item);
    if (err != noErr) return err;
    items->push_back(std::move(item));
  }
  return noErr;
}

bool SelectedItemAtPath(const std::string& path, FinderItem* item) {
  const UInt32 row = gSelection.Find(path);
  if (row == IndexSet::kNone) return false;
  // Ignored on purpose: on failure the item's FSRef is zeros, so every use
  // of it fails rather than reaching whatever its path leads to now.
  (void)gSelection.ItemAt(row, item);
  return true;
}

}  // namespace finderd
