// Kind.cpp — the property 'kind' of an item: its type in words, as the
// desktop names it (the description of its content type, platform/desktop).
//
//   'core'/'getd' 'kind'  'utxt' (coerced to the type asked for, if any)
//   'core'/'setd' 'kind'  errAEWriteDenied: the kind follows the content
//
// Also the answer for a property of an item that is gone: the item is
// resolved before its property is, so the handlers ask ResolveError.
#include "platform/desktop/Desktop.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

OSErr GetKindProperty(const PropertyRef& property, DescType requestedType, AEDesc* value) {
  std::string kind;
  OSErr err = macplatform::desktop::GetItemKind(property.owner.path, &kind);
  if (err == fnfErr) return errAENoSuchObject;
  if (err != noErr) return err;
  return TextValue(kind, requestedType, value);
}

OSErr SetKindProperty(const PropertyRef&, const AEDesc*) { return errAEWriteDenied; }

OSErr ResolveError(const AEDesc* object, OSErr err) {
  if (err != fnfErr || object == nullptr || object->descriptorType != typeObjectSpecifier) return err;
  ScopedDesc record;
  if (AECoerceDesc(object, typeAERecord, &record) != noErr) return err;
  DescType actual = typeNull, want = 0, code = 0;
  Size size = 0;
  if (AEGetKeyPtr(record.get(), keyAEDesiredClass, typeType, &actual, &want, sizeof want, &size) != noErr ||
      want != cProperty)
    return err;
  if (AEGetKeyPtr(record.get(), keyAEKeyData, typeType, &actual, &code, sizeof code, &size) != noErr) return err;
  const bool ofItem = code == kKindProperty || code == kCommentProperty || code == kIconImageProperty;
  return ofItem ? OSErr(errAENoSuchObject) : err;
}

}  // namespace finderd
