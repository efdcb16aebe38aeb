// AliasFile.cpp — 'core'/'crel' of an alias file: a symbolic link to the
// item's absolute path.
//
//   'kocl'  the class to make: 'alis' (any other is errAEEventNotHandled)
//   'to  '  the item the alias file points to (required)
//   'insh'  the folder to make it in (required)
//   'prdt'  properties (optional): 'pnam', the alias file's name as text;
//           without one it is "NAME alias" (NAME cut so that it fits)
//   reply '----': the alias file's specifier
//
// A name that is taken is dupFNErr and nothing changes.
#include <limits.h>

#include <string>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/files/AliasFiles.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

[[nodiscard]] OSErr NameOf(const AppleEvent* event, const FinderItem& target, std::string* name) {
  ScopedDesc properties, text;
  OSErr err = AEGetParamDesc(event, keyAEPropData, typeAERecord, &properties);
  if (err == errAEDescNotFound) {
    // Within the file system's limit on a name: the target's name gives way.
    *name = macplatform::NameStart(macplatform::PathLeaf(target.path), NAME_MAX - 6) + " alias";
    return noErr;
  }
  if (err == noErr) err = AEGetKeyDesc(properties.get(), pName, typeUTF8Text, &text);
  if (err != noErr) return err;
  name->assign(size_t(AEGetDescDataSize(text.get())), '\0');
  if (name->empty()) return bdNamErr;
  return AEGetDescData(text.get(), name->data(), Size(name->size()));
}

}  // namespace

OSErr HandleCreateElement(const AppleEvent* event, AppleEvent* reply, SInt32) {
  DescType objectClass = 0, actual = 0;
  Size size = 0;
  OSErr err = AEGetParamPtr(event, keyAEObjectClass, typeType, &actual, &objectClass, sizeof objectClass, &size);
  if (err != noErr) return err;
  if (objectClass != typeAlias) return errAEEventNotHandled;

  ScopedDesc to, insertHere;
  std::vector<FinderItem> targets, folders;
  err = AEGetParamDesc(event, kAliasTargetKey, typeWildCard, &to);
  if (err == noErr) err = AEGetParamDesc(event, keyAEInsertHere, typeWildCard, &insertHere);
  if (err == noErr) err = AppendItemsOfDesc(to.get(), &targets);
  if (err == noErr) err = AppendItemsOfDesc(insertHere.get(), &folders);
  if (err != noErr) return err;
  if (targets.size() != 1 || folders.size() != 1 || !folders[0].isFolder) return errAENoSuchObject;

  std::string name, made;
  err = NameOf(event, targets[0], &name);
  if (err == noErr) err = macplatform::files::MakeAliasFile(targets[0].path, folders[0].path, name, &made);
  if (err != noErr || !WantsReply(reply)) return err;
  ScopedDesc value;
  err = MakeItemSpecifier(FinderItem{made, false, false, {}}, &value);
  if (err == noErr) err = AEPutParamDesc(reply, keyDirectObject, value.get());
  return err;
}

}  // namespace finderd
