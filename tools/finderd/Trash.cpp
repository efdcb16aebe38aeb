// Trash.cpp — the Trash: the property 'trsh' of the application, and
// 'fndr'/'empt', which empties it.
//
//   'fndr'/'empt'  '----': property 'trsh' of the application (optional)
//
// The Trash is the user's freedesktop Trash ($XDG_DATA_HOME/Trash, its
// files/ and info/ and the directorysizes cache); emptying it is the
// platform's (platform/files/Trash.h). 'getd' of 'trsh' answers its
// files/ folder as an item. A Trash folder that is a symbolic link or
// another user's is refused, and the reply's error text names it.
#include <string>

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
