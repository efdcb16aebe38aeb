// ItemSettings.cpp — what the Finder keeps about items without touching
// them: a folder's view ('pvew', also set by the older 'FNDR'/'view') and
// an icon's position ('posn').
//
// Both are kept in finderd's preferences, the domain "com.apple.finder"
// (written at once, so another process reads them back):
//   "FolderView:PATH"    a number, the view as the client sent it
//   "IconPosition:PATH"  an array of two numbers, horizontal then vertical
// PATH is the item's absolute path.
//
//   'core'/'setd' 'pvew'  'data' a 32-bit integer
//   'core'/'getd' 'pvew'  a 'long'; errAENoSuchObject when none was set
//   'FNDR'/'view'         '----' the folder (an alias), 'fmsc' the view
//   'core'/'setd' 'posn'  'data' a list (h, v) of two integers
//   'core'/'getd' 'posn'  the list (h, v); errAENoSuchObject when none was set
#include <string>
#include <vector>

#include "platform/preferences/CFPreferences.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

namespace finderd {

namespace {

const CFStringRef kDomain = CFSTR("com.apple.finder");

CFStringRef KeyOf(const char* prefix, const std::string& path) {
  return CFStringCreateWithCString(nullptr, (prefix + path).c_str(), kCFStringEncodingUTF8);
}

[[nodiscard]] OSErr Store(const char* prefix, const std::string& path, CFPropertyListRef value) {
  CFStringRef key = KeyOf(prefix, path);
  if (key == nullptr) return memFullErr;
  CFPreferencesSetAppValue(key, value, kDomain);
  CFRelease(key);
  return CFPreferencesAppSynchronize(kDomain) ? OSErr(noErr) : OSErr(ioErr);
}

CFPropertyListRef Load(const char* prefix, const std::string& path) {
  CFStringRef key = KeyOf(prefix, path);
  if (key == nullptr) return nullptr;
  // Another process may have written since.
  (void)CFPreferencesAppSynchronize(kDomain);  // a failed reload keeps what this process has
  CFPropertyListRef value = CFPreferencesCopyAppValue(key, kDomain);
  CFRelease(key);
  return value;
}

[[nodiscard]] OSErr IntegerOf(const AEDesc* desc, SInt32* value) {
  ScopedDesc number;
  OSErr err = AECoerceDesc(desc, typeSInt32, &number);
  if (err == noErr && AEGetDescDataSize(number.get()) != Size(sizeof *value)) err = errAEWrongDataType;
  if (err == noErr) err = AEGetDescData(number.get(), value, sizeof *value);
  return err;
}

[[nodiscard]] OSErr SetView(const std::string& folder, SInt32 view) {
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &view);
  if (number == nullptr) return memFullErr;
  OSErr err = Store("FolderView:", folder, number);
  CFRelease(number);
  return err;
}

bool NumberValue(CFTypeRef value, SInt32* out) {
  return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, out);
}

}  // namespace

OSErr GetViewProperty(const PropertyRef& property, DescType, AEDesc* value) {
  CFPropertyListRef stored = Load("FolderView:", property.owner.path);
  SInt32 view = 0;
  const bool ok = NumberValue(stored, &view);
  if (stored != nullptr) CFRelease(stored);
  if (!ok) return errAENoSuchObject;
  return AECreateDesc(typeSInt32, &view, sizeof view, value);
}

OSErr SetViewProperty(const PropertyRef& property, const AEDesc* data) {
  if (!property.owner.isFolder) return errAENoSuchObject;
  SInt32 view = 0;
  OSErr err = IntegerOf(data, &view);
  return err != noErr ? err : SetView(property.owner.path, view);
}

OSErr HandleOldView(const AppleEvent* event, AppleEvent*, SInt32) {
  ScopedDesc object, misc;
  std::vector<FinderItem> folders;
  SInt32 view = 0;
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err == noErr) err = AEGetParamDesc(event, kMiscellaneousKey, typeWildCard, &misc);
  if (err == noErr) err = IntegerOf(misc.get(), &view);
  if (err == noErr) err = AppendItemsOfDesc(object.get(), &folders);
  if (err != noErr) return err;
  if (folders.size() != 1 || !folders[0].isFolder) return errAENoSuchObject;
  return SetView(folders[0].path, view);
}

OSErr GetPositionProperty(const PropertyRef& property, DescType, AEDesc* value) {
  CFPropertyListRef stored = Load("IconPosition:", property.owner.path);
  SInt32 hv[2] = {0, 0};
  bool ok = stored != nullptr && CFGetTypeID(stored) == CFArrayGetTypeID() &&
            CFArrayGetCount(static_cast<CFArrayRef>(stored)) == 2;
  for (CFIndex i = 0; ok && i < 2; ++i)
    ok = NumberValue(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(stored), i), &hv[i]);
  if (stored != nullptr) CFRelease(stored);
  if (!ok) return errAENoSuchObject;
  AEDesc list = {typeNull, nullptr};
  OSErr err = AECreateList(nullptr, 0, false, &list);
  for (int i = 0; err == noErr && i < 2; ++i) err = AEPutPtr(&list, 0, typeSInt32, &hv[i], sizeof hv[i]);
  if (err != noErr) {
    AEDisposeDesc(&list);
    return err;
  }
  *value = list;
  return noErr;
}

OSErr SetPositionProperty(const PropertyRef& property, const AEDesc* data) {
  long count = 0;
  OSErr err = AECountItems(data, &count);
  if (err != noErr) return err;
  if (count != 2) return errAEWrongDataType;
  SInt32 hv[2] = {0, 0};
  for (long i = 1; err == noErr && i <= 2; ++i) {
    ScopedDesc element;
    AEKeyword key = 0;
    err = AEGetNthDesc(data, i, typeWildCard, &key, &element);
    if (err == noErr) err = IntegerOf(element.get(), &hv[i - 1]);
  }
  if (err != noErr) return err;
  CFNumberRef numbers[2] = {CFNumberCreate(nullptr, kCFNumberSInt32Type, &hv[0]),
                            CFNumberCreate(nullptr, kCFNumberSInt32Type, &hv[1])};
  CFArrayRef array = nullptr;
  if (numbers[0] != nullptr && numbers[1] != nullptr)
    array = CFArrayCreate(nullptr, reinterpret_cast<const void**>(numbers), 2, &kCFTypeArrayCallBacks);
  err = array != nullptr ? Store("IconPosition:", property.owner.path, array) : OSErr(memFullErr);
  for (CFNumberRef n : numbers)
    if (n != nullptr) CFRelease(n);
  if (array != nullptr) CFRelease(array);
  return err;
}

}  // namespace finderd
