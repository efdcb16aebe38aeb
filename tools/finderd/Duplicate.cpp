// Duplicate.cpp — 'core'/'clon' and 'core'/'move': items into a folder.
//
//   '----'  the items (an alias, as a rule; anything AppendItemsOfDesc takes)
//   'insh'  the destination folder (required)
//   'alrp'  replacing: 'true'/'fals' or a boolean (optional, false)
//   reply '----': the new item's specifier; a list of them for several items
//
// The file work is the platform's (platform/files/ItemCopy.h): a copy is
// whole before it has its name, an existing item is kept (dupFNErr) unless
// replacing, and then removed only once the new one is in place; a move
// across file systems removes its source only after the copy is whole. A
// copy into the item's own folder is named as the Finder names it ("a
// copy.txt", "a copy 2.txt", ...). The first item that fails ends the request;
// when the copy stopped at an item it cannot copy (a FIFO, a socket, a
// device), the reply's error text names that item. A move into the Trash's
// files/ folder is trashing ('core'/'delo', Trash.cpp): the item gets its
// information file and a free name there, and never crosses volumes.
#include <string>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/files/ItemCopy.h"
#include "platform/files/Trash.h"
#include "tools/finderd/Finder.h"

namespace finderd {

namespace {

[[nodiscard]] OSErr ReplacingOf(const AppleEvent* event, bool* replacing) {
  ScopedDesc flag;
  OSErr err = AEGetParamDesc(event, keyAEReplacing, typeWildCard, &flag);
  if (err == errAEDescNotFound) {
    *replacing = false;
    return noErr;
  }
  if (err != noErr) return err;
  if (flag.get()->descriptorType == typeTrue || flag.get()->descriptorType == typeFalse) {
    *replacing = flag.get()->descriptorType == typeTrue;
    return noErr;
  }
  ScopedDesc boolean;
  err = AECoerceDesc(flag.get(), typeBoolean, &boolean);
  Boolean value = false;
  if (err == noErr) err = AEGetDescData(boolean.get(), &value, sizeof value);
  *replacing = value != 0;
  return err;
}

[[nodiscard]] OSErr CopyOrMove(const AppleEvent* event, AppleEvent* reply, bool move) {
  ScopedDesc object, insertHere;
  std::vector<FinderItem> items, folders;
  bool replacing = false;
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) err = AEGetParamDesc(event, keyAEInsertHere, typeWildCard, &insertHere);
  if (err == noErr) err = ReplacingOf(event, &replacing);
  if (err == noErr) err = AppendItemsOfDesc(object.get(), &items);
  if (err == noErr) err = AppendItemsOfDesc(insertHere.get(), &folders);
  if (err != noErr) return err;
  if (folders.size() != 1 || !folders[0].isFolder) return errAENoSuchObject;
  const std::string& folder = folders[0].path;

  std::vector<FinderItem> made;
  bool intoTrash = false;
  if (move && (err = macplatform::files::IsTrashItemsFolder(folder, &intoTrash)) != noErr) return err;
  if (intoTrash) {
    // A move into the Trash is trashing: each item gets its information file.
    std::string problem;
    if (err = TrashItems(items, &made, &problem); err != noErr) return FailWithWords(reply, err, problem);
  }
  for (const FinderItem& item : intoTrash ? std::vector<FinderItem>{} : items) {
    std::string newPath, problem;
    if (move) {
      err = macplatform::files::MoveItem(item.path, folder, replacing, &newPath, &problem);
    } else {
      std::string name = macplatform::PathLeaf(item.path);
      if (macplatform::PathParent(item.path) == folder)
        err = macplatform::files::CopyNameInFolder(folder, name, item.isFolder, &name);
      if (err == noErr) err = macplatform::files::CopyItem(item.path, folder, name, replacing, &newPath, &problem);
    }
    if (err != noErr) return FailWithWords(reply, err, problem);
    made.push_back(FinderItem{newPath, item.isFolder, false, {}});
  }
  if (!WantsReply(reply)) return noErr;
  ScopedDesc value;
  err = made.size() == 1 ? MakeItemSpecifier(made[0], &value) : MakeSpecifierList(made, &value);
  if (err == noErr) err = AEPutParamDesc(reply, keyDirectObject, value.get());
  return err;
}

}  // namespace

OSErr HandleClone(const AppleEvent* event, AppleEvent* reply, SInt32) { return CopyOrMove(event, reply, false); }

OSErr HandleMove(const AppleEvent* event, AppleEvent* reply, SInt32) { return CopyOrMove(event, reply, true); }

}  // namespace finderd
