// ViewPreferences.cpp — the application's property 'pvwp' (view
// preferences) and, inside it, 'vfnt' (the view font's number) and 'vfsz'
// (its size), read from finderd's preferences domain "com.apple.finder":
//   "ViewFont"      default 3 (Geneva)
//   "ViewFontSize"  default 12
// so `macctl defaults write com.apple.finder ViewFont -int 4` changes them.
// A value that is not a number from 0 (font) or 1 (size) to 32767 reads as
// the default.
//
//   'core'/'getd' 'vfnt' of 'pvwp'  a 'shor'
//   'core'/'getd' 'vfsz' of 'pvwp'  a 'shor'
// 'pvwp' itself has no value of its own here; it is the container of the two.
#include "platform/preferences/CFPreferences.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

const CFStringRef kDomain = CFSTR("com.apple.finder");

SInt16 Setting(CFStringRef key, SInt32 least, SInt16 fallback) {
  // Another process may have written since.
  (void)CFPreferencesAppSynchronize(kDomain);  // a failed reload keeps what this process has
  CFPropertyListRef value = CFPreferencesCopyAppValue(key, kDomain);
  SInt32 number = fallback;
  const bool ok = value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
                  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number) &&
                  number >= least && number <= 32767;
  if (value != nullptr) CFRelease(value);
  return ok ? SInt16(number) : fallback;
}

[[nodiscard]] OSErr ShortValue(SInt16 number, DescType requestedType, AEDesc* value) {
  ScopedDesc plain;
  OSErr err = AECreateDesc(typeSInt16, &number, sizeof number, &plain);
  if (err != noErr) return err;
  return AECoerceDesc(plain.get(), requestedType == typeWildCard ? DescType(typeSInt16) : requestedType, value);
}

}  // namespace

bool IsViewPreference(DescType outer, DescType code) {
  return outer == kViewPreferencesProperty && (code == kViewFontProperty || code == kViewFontSizeProperty);
}

OSErr GetViewFontProperty(const PropertyRef&, DescType requestedType, AEDesc* value) {
  return ShortValue(Setting(CFSTR("ViewFont"), 0, kDefaultViewFont), requestedType, value);
}

OSErr GetViewFontSizeProperty(const PropertyRef&, DescType requestedType, AEDesc* value) {
  return ShortValue(Setting(CFSTR("ViewFontSize"), 1, kDefaultViewFontSize), requestedType, value);
}

}  // namespace finderd
