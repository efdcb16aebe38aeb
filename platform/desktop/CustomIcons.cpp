// CustomIcons.cpp — an item's custom icon as the Mac stores one: the 'icns'
// resource of ID -16455 in its resource fork, and the kHasCustomIcon bit of
// its Finder flags. `macctl icon` reads and writes the same.
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/files/Files.h"
#include "platform/resources/Resources.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "platform/files/FinderFlags.h"

namespace macplatform::desktop {

namespace {

[[nodiscard]] OSErr PathRef(const std::string& path, FSRef* ref) {
  return OSErr(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr));
}

// Sets or clears kHasCustomIcon; nothing is written when it is already so.
[[nodiscard]] OSErr SetCustomIconFlag(const FSRef& ref, bool on) {
  FSCatalogInfo info;
  OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return err;
  const UInt16 flags = files::FinderFlagsOf(info);
  const UInt16 wanted = on ? UInt16(flags | kHasCustomIcon) : UInt16(flags & ~kHasCustomIcon);
  if (wanted == flags) return noErr;
  files::SetFinderFlags(&info, wanted);
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
}

// Opens the item's resource fork for writing and makes it current; an item
// without a fork gets an empty one first (`*created` then true). -1 and the
// reason in `*err`.
ResFileRefNum OpenForWriting(const FSRef& ref, bool* created, OSErr* err) {
  *created = false;
  ResFileRefNum file = FSOpenResFile(&ref, fsRdWrPerm);
  if (file == -1 && ResError() == eofErr) {
    FSSpec spec;
    *err = FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr);
    if (*err != noErr) return -1;
    FSpCreateResFile(&spec, 0, 0, smSystemScript);
    if (ResError() != noErr) {
      *err = ResError();
      return -1;
    }
    *created = true;
    file = FSOpenResFile(&ref, fsRdWrPerm);
  }
  *err = file == -1 ? ResError() : OSErr(noErr);
  if (file != -1) UseResFile(file);
  return file;
}

// Removes every custom icon resource of the current file: a map may hold the
// ID twice, and one left behind would refuse the new icon.
[[nodiscard]] OSErr RemoveIconResources() {
  for (;;) {
    Handle old = Get1Resource(kCustomIconResType, kCustomIconResID);
    if (old == nullptr) return ResError() == resNotFound ? OSErr(noErr) : ResError();
    RemoveResource(old);
    const OSErr err = ResError();
    if (err != noErr) {
      ReleaseResource(old);
      return err;
    }
    DisposeHandle(old);  // RemoveResource made it ours
  }
}

// Puts `family` in the fork of the open, current `file` in place of any
// custom icon, and writes it. Nothing is written when a step fails.
[[nodiscard]] OSErr StoreIcon(ResFileRefNum file, const std::string& family) {
  // A map marked read-only takes no change (and is never written).
  OSErr err = (GetResFileAttrs(file) & mapReadOnly) != 0 ? OSErr(addResFailed) : OSErr(noErr);
  if (err == noErr) err = RemoveIconResources();
  Handle icon = nullptr;
  if (err == noErr && PtrToHand(family.data(), &icon, long(family.size())) != noErr) err = memFullErr;
  if (err == noErr) {
    AddResource(icon, kCustomIconResType, kCustomIconResID, nullptr);
    err = ResError();
    if (err != noErr) DisposeHandle(icon);  // never became a resource
  }
  if (err == noErr) {
    UpdateResFile(file);
    err = ResError();
  }
  return err;
}

}  // namespace

OSErr GetItemCustomIcon(const std::string& path, std::string* family) {
  if (family == nullptr) return paramErr;
  FSRef ref;
  OSErr err = PathRef(path, &ref);
  if (err != noErr) return err;
  const ResFileRefNum saved = CurResFile();
  const ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file == -1) return ResError() == eofErr ? OSErr(resNotFound) : ResError();
  UseResFile(file);
  Handle icon = Get1Resource(kCustomIconResType, kCustomIconResID);
  err = icon != nullptr ? OSErr(noErr) : ResError();
  if (err == noErr && icon == nullptr) err = resNotFound;
  if (icon != nullptr) family->assign(*icon, size_t(GetHandleSize(icon)));
  CloseResFile(file);
  UseResFile(saved);
  return err;
}

OSErr SetItemCustomIcon(const std::string& path, const std::string& family) {
  std::vector<resourcetypes::FamilyEntry> entries;
  if (!resourcetypes::ParseIconFamily(family, &entries)) return paramErr;
  FSRef ref;
  OSErr err = PathRef(path, &ref);
  if (err != noErr) return err;
  // The Finder information is read before anything is written, so that a
  // flag that cannot be set fails the call while it has changed nothing.
  FSCatalogInfo info;
  err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return err;
  const ResFileRefNum saved = CurResFile();
  bool created = false;
  const ResFileRefNum file = OpenForWriting(ref, &created, &err);
  if (file == -1) {
    UseResFile(saved);
    return err;
  }
  err = StoreIcon(file, family);
  if (err != noErr) {
    // Close without the half-made change, and take away a fork made for it.
    SetResFileAttrs(file, SInt16(GetResFileAttrs(file) | mapReadOnly));
    CloseResFile(file);
    UseResFile(saved);
    // Best effort: the store's own error is what is reported.
    if (created) (void)RemoveEmptyResFork(&ref);
    return err;
  }
  CloseResFile(file);
  err = ResError();
  UseResFile(saved);
  if (err != noErr) return err;
  // A fork in the data fork is written to a new file renamed over the item:
  // the item is looked up again by its path.
  err = PathRef(path, &ref);
  if (err == noErr) err = SetCustomIconFlag(ref, true);
  return err;
}

OSErr ClearItemCustomIcon(const std::string& path) {
  FSRef ref;
  OSErr err = PathRef(path, &ref);
  if (err != noErr) return err;
  const ResFileRefNum saved = CurResFile();
  const ResFileRefNum file = FSOpenResFile(&ref, fsRdWrPerm);
  bool emptied = false;
  if (file != -1) {
    UseResFile(file);
    err = RemoveIconResources();
    emptied = err == noErr && Count1Types() == 0;
    UpdateResFile(file);  // writes nothing when nothing changed
    OSErr closed = ResError();
    CloseResFile(file);
    if (closed == noErr) closed = ResError();
    if (err == noErr) err = closed;
  } else {
    err = ResError() == eofErr ? OSErr(noErr) : ResError();  // no fork, so no icon
  }
  UseResFile(saved);
  // A fork that held nothing but the icon goes with it, as `set` found the
  // item (an empty map is 286 bytes that say nothing). A data fork that is a
  // resource file is the item itself and stays (paramErr).
  if (err == noErr && emptied) {
    err = PathRef(path, &ref);  // a rewritten data fork is a new file
    if (err == noErr) err = RemoveEmptyResFork(&ref);
    if (err == paramErr) err = noErr;
  }
  if (err == noErr) err = SetCustomIconFlag(ref, false);
  return err;
}

}  // namespace macplatform::desktop
