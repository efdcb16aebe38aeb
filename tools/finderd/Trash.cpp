// Trash.cpp — the Trash: the property 'trsh' of the application,
// 'core'/'delo', which moves items into it, and 'fndr'/'empt', which empties
// it.
//
//   'core'/'delo'  '----': the items; reply '----': each item's specifier
//                  in the Trash (a list for several)
//   'fndr'/'empt'  '----': property 'trsh' of the application (optional)
//
// The Trash is the user's freedesktop Trash ($XDG_DATA_HOME/Trash, its
// files/ and info/ and the directorysizes cache), and for an item on
// another volume that volume's own; the file work is the platform's
// (platform/files/Trash.h): an item goes in with its information file, so
// that GLib's tools list it and put it back. 'getd' of 'trsh' answers its
// files/ folder as an item. A Trash folder that is a symbolic link or
// another user's is refused, and the reply's error text names it; so is an
// item left when the Trash is emptied.
#include <string>
#include <vector>

#include "platform/files/Trash.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

OSErr GetTrashProperty(const PropertyRef&, DescType requestedType, AEDesc* value) {
  std::string trash;
  OSErr err = macplatform::files::TrashFolder(&trash);
  FinderItem folder;
  if (err == noErr) err = ItemAtPath(trash + "/files", &folder);
  if (err != noErr) return err;
  return ItemValue(folder, requestedType, value);
}

OSErr TrashItems(const std::vector<FinderItem>& items, std::vector<FinderItem>* trashed, std::string* problem) {
  for (const FinderItem& item : items) {
    std::string path;
    if (OSErr err = macplatform::files::TrashItem(item.path, &path, problem); err != noErr) return err;
    trashed->push_back(FinderItem{path, item.isFolder, false, {}});
  }
  return noErr;
}

OSErr HandleTrashItems(const AppleEvent* event, AppleEvent* reply, SInt32) {
  ScopedDesc object;
  std::vector<FinderItem> items, trashed;
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) err = AppendItemsOfDesc(object.get(), &items);
  if (err != noErr) return err;
  std::string problem;
  if (err = TrashItems(items, &trashed, &problem); err != noErr) return FailWithWords(reply, err, problem);
  if (!WantsReply(reply) || trashed.empty()) return noErr;
  ScopedDesc value;
  err = trashed.size() == 1 ? MakeItemSpecifier(trashed[0], &value) : MakeSpecifierList(trashed, &value);
  if (err == noErr) err = AEPutParamDesc(reply, keyDirectObject, value.get());
  return err;
}

OSErr HandleEmptyTrash(const AppleEvent* event, AppleEvent* reply, SInt32) {
  ScopedDesc object, token;
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) {
    err = AEResolve(object.get(), kAEIDoMinimum, &token);
    if (err != noErr) return err;
    PropertyRef ref;
    if (token.get()->descriptorType != kPropertyToken || PropertyFromToken(token.get(), &ref) != noErr ||
        ref.code != kTrashProperty || ref.hasOwner)
      return errAENoSuchObject;
  } else if (err != errAEDescNotFound) {
    return err;
  }
  std::string problem;
  err = macplatform::files::EmptyTrash(&problem);
  return FailWithWords(reply, err, problem);
}

}  // namespace finderd
