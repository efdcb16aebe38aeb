// Kind.cpp — the property 'kind' of an item: its type in words, as the
// desktop names it (the description of its content type, platform/desktop).
//
//   'core'/'getd' 'kind'  'utxt' (coerced to the type asked for, if any)
//   'core'/'setd' 'kind'  errAEWriteDenied: the kind follows the content
#include "platform/desktop/Desktop.h"
#include "tools/finderd/Finder.h"

namespace finderd {

OSErr GetKindProperty(const PropertyRef& property, DescType requestedType, AEDesc* value) {
  std::string kind;
  OSErr err = macplatform::desktop::GetItemKind(property.owner.path, &kind);
  if (err == fnfErr) return errAENoSuchObject;
  if (err != noErr) return err;
  return TextValue(kind, requestedType, value);
}

OSErr SetKindProperty(const PropertyRef&, const AEDesc*) { return errAEWriteDenied; }

}  // namespace finderd
