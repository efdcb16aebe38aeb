// IconImage.cpp — the property 'iimg' of an item: its icon as an icon
// family ('ifam', the bytes of an .icns file).
//
//   'core'/'getd' 'iimg'  the item's custom icon when it has one (resource
//                         'icns' -16455 of its resource fork), else its
//                         type's icon from the icon theme, else the built-in
//                         document or folder icon, with the classic 32x32
//                         and 16x16 types and masks (platform/desktop)
//   'core'/'setd' 'iimg'  'data' an icon family, or an icon record that
//                         coerces to one: stored as the item's custom icon,
//                         as `macctl icon set` stores one
#include "platform/desktop/Desktop.h"
#include "platform/icons/Icons.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

OSErr GetIconImageProperty(const PropertyRef& property, DescType requestedType, AEDesc* value) {
  std::string family;
  OSErr err = macplatform::desktop::GetItemIconFamily(property.owner.path, &family, nullptr);
  if (err == fnfErr) return errAENoSuchObject;
  if (err != noErr) return err;
  ScopedDesc icon;
  err = AECreateDesc(typeIconFamily, family.data(), Size(family.size()), &icon);
  if (err != noErr) return err;
  return AECoerceDesc(icon.get(), requestedType == typeWildCard ? DescType(typeIconFamily) : requestedType, value);
}

OSErr SetIconImageProperty(const PropertyRef& property, const AEDesc* data) {
  ScopedDesc icon;
  OSErr err = AECoerceDesc(data, typeIconFamily, &icon);
  if (err != noErr) return err;
  const Size size = AEGetDescDataSize(icon.get());
  std::string family(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) err = AEGetDescData(icon.get(), family.data(), size);
  if (err == noErr) err = macplatform::desktop::SetItemCustomIcon(property.owner.path, family);
  if (err == paramErr) return errAEWrongDataType;  // not an icon family
  return err == fnfErr ? OSErr(errAENoSuchObject) : err;
}

}  // namespace finderd
