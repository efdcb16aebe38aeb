// Comment.cpp — the property 'comt' of an item: its comment, kept where the
// desktop keeps one, the attribute "user.xdg.comment" (UTF-8; what other
// programs left in another encoding is read as the platform reads it).
//
//   'core'/'getd' 'comt'  'utxt' (coerced to the type asked for, if any);
//                         an item without a comment has the empty one
//   'core'/'setd' 'comt'  'data' any text ('TEXT', 'utxt', 'utf8', 'pstr');
//                         the empty text removes the attribute; 'utf8' that
//                         is not UTF-8, or over 64 KiB: paramErr
// A file system without user attributes answers errFSOperationNotSupported,
// as the platform gives it.
#include "platform/desktop/Desktop.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

OSErr TextValue(const std::string& utf8, DescType requestedType, AEDesc* value) {
  ScopedDesc text;
  OSErr err = AECreateDesc(typeUTF8Text, utf8.data(), Size(utf8.size()), &text);
  if (err != noErr) return err;
  const DescType type = requestedType == typeWildCard ? DescType(typeUnicodeText) : requestedType;
  return AECoerceDesc(text.get(), type, value);
}

OSErr GetCommentProperty(const PropertyRef& property, DescType requestedType, AEDesc* value) {
  std::string comment;
  OSErr err = macplatform::desktop::GetItemComment(property.owner.path, &comment);
  if (err == fnfErr) return errAENoSuchObject;
  if (err != noErr) return err;
  return TextValue(comment, requestedType, value);
}

OSErr SetCommentProperty(const PropertyRef& property, const AEDesc* data) {
  ScopedDesc text;
  OSErr err = AECoerceDesc(data, typeUTF8Text, &text);
  if (err != noErr) return err;
  const Size size = AEGetDescDataSize(text.get());
  // Longer than a comment may be: paramErr, as the platform answers it.
  if (size < 0 || size_t(size) > macplatform::desktop::kMaxCommentSize) return paramErr;
  std::string comment(size_t(size), '\0');
  if (size > 0) err = AEGetDescData(text.get(), comment.data(), size);
  if (err == noErr) err = macplatform::desktop::SetItemComment(property.owner.path, comment);
  return err == fnfErr ? OSErr(errAENoSuchObject) : err;
}

}  // namespace finderd
