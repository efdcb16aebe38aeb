// Items.cpp — items of the file system and the Finder's names for them:
// object specifiers by HFS path, alias records, and items from whatever
// descriptor a client sends.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/files/FileRefs.h"
#include "tools/finderd/Finder.h"

namespace finderd {

// The path and kind from one check of the item.
OSErr ItemFromFSRef(const FSRef& ref, FinderItem* item) {
  std::string path;
  bool isFolder = false;
  OSErr err = macplatform::files::PathOfFSRef(ref, &path, &isFolder);
  if (err != noErr) return err;
  item->path = std::move(path);
  item->isFolder = isFolder;
  item->hasRef = true;
  item->ref = ref;
  return noErr;
}

namespace {

struct CheckedNote {
  bool valid = false;
  FSRef ref{};
  bool isFolder = false;
};
CheckedNote gChecked;

}  // namespace

void StartRequest() { gChecked.valid = false; }

void NoteItemChecked(const FSRef& ref, bool isFolder) { gChecked = CheckedNote{true, ref, isFolder}; }

bool ItemCheckedInThisRequest(const FSRef& ref, bool* isFolder) {
  if (!gChecked.valid || std::memcmp(&gChecked.ref, &ref, sizeof ref) != 0) return false;
  *isFolder = gChecked.isFolder;
  return true;
}

OSErr ItemAtPath(const std::string& path, FinderItem* item) {
  if (path.empty() || path.find('\0') != std::string::npos) return bdNamErr;
  FSRef ref;
  Boolean isFolder = false;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isFolder);
  if (err != noErr) return err;
  std::vector<UInt8> normalised(PATH_MAX + 1);
  err = FSRefMakePath(&ref, normalised.data(), UInt32(normalised.size()));
  if (err != noErr) return err;
  item->path = reinterpret_cast<const char*>(normalised.data());
  item->isFolder = isFolder;
  item->hasRef = true;
  item->ref = ref;
  return noErr;
}

OSErr DanglingLinkAtPath(const std::string& path, FinderItem* item) {
  const std::string leaf = macplatform::PathLeaf(path);
  if (leaf.empty() || leaf == "." || leaf == "..") return fnfErr;
  FinderItem folder;
  OSErr err = ItemAtPath(macplatform::PathParent(path), &folder);
  if (err != noErr) return err == dirNFErr ? OSErr(fnfErr) : err;
  if (!folder.isFolder) return fnfErr;
  const std::string link = macplatform::PathJoin(folder.path, leaf);
  struct stat st;
  if (macplatform::sys::Lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fnfErr;
  if (macplatform::sys::Stat(link.c_str(), &st) == 0 || (errno != ENOENT && errno != ELOOP)) return fnfErr;
  *item = FinderItem{};
  item->path = link;
  item->danglingLink = true;
  return noErr;
}

bool ItemIsOfClass(const FinderItem& item, DescType wantClass) {
  switch (wantClass) {
    case cFile:
      return !item.isFolder;
    case cFolder:
      return item.isFolder;
    case cObject:
      return true;
    default:
      return false;
  }
}

OSErr MakeItemSpecifier(const FinderItem& item, AEDesc* specifier) {
  std::u16string hfs;
  OSErr err = macplatform::HFSPathFromPOSIXPath(item.path, &hfs);
  if (err != noErr) return err;
  // A folder's name ends in a colon; the root's HFS path has one already.
  if (item.isFolder && (hfs.empty() || hfs.back() != u':')) hfs.push_back(u':');
  AEDesc keyData = {typeNull, nullptr};
  err = AECreateDesc(typeUnicodeText, hfs.data(), Size(hfs.size() * sizeof(char16_t)), &keyData);
  if (err != noErr) return err;
  // CreateObjSpecifier disposes of the key data whatever the outcome.
  return CreateObjSpecifier(item.isFolder ? cFolder : cFile, nullptr, formName, &keyData, true,
                            specifier);
}

OSErr MakeSpecifierList(const std::vector<FinderItem>& items, AEDesc* list) {
  AEDesc result = {typeNull, nullptr};
  OSErr err = AECreateList(nullptr, 0, false, &result);
  for (size_t i = 0; err == noErr && i < items.size(); ++i) {
    ScopedDesc specifier;
    err = MakeItemSpecifier(items[i], &specifier);
    if (err == noErr) err = AEPutDesc(&result, 0, specifier.get());
  }
  if (err != noErr) {
    AEDisposeDesc(&result);
    return err;
  }
  *list = result;
  return noErr;
}

namespace {

// The alias record of an item found a moment ago: made by the File Manager,
// which checks the item, unless this request checked it already.
[[nodiscard]] OSErr MakeItemAlias(const FSRef& ref, AEDesc* alias) {
  bool isFolder = false;
  if (ItemCheckedInThisRequest(ref, &isFolder)) {
    std::vector<UInt8> bytes;
    OSErr err = macplatform::files::MakeAliasBytesOfCheckedItem(ref, isFolder, &bytes);
    if (err != noErr) return err;
    return AECreateDesc(typeAlias, bytes.data(), Size(bytes.size()), alias);
  }
  AliasHandle record = nullptr;
  OSErr err = FSNewAlias(nullptr, &ref, &record);
  if (err != noErr) return err;
  if (record == nullptr) return paramErr;
  err = AECreateDesc(typeAlias, *record, GetHandleSize(reinterpret_cast<Handle>(record)), alias);
  DisposeHandle(reinterpret_cast<Handle>(record));
  return err;
}

}  // namespace

OSErr ItemValue(const FinderItem& item, DescType requestedType, AEDesc* value) {
  // The item is looked up again: one that was deleted since it was named
  // has no value. With its FSRef, the lookup is of that very item, and one
  // whose path now leads elsewhere has none either (fnfErr). Its path is
  // the normalised one already.
  //
  // An alias is made from the FSRef by the File Manager, which checks the
  // item again itself (fnfErr as above): a look of our own first would only
  // repeat that check.
  if (item.hasRef && requestedType == typeAlias) return MakeItemAlias(item.ref, value);
  FSRef ref = item.ref;
  Boolean isFolder = false;
  OSErr err = noErr;
  if (item.hasRef) {
    FSCatalogInfo info{};
    err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
    isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
  } else {
    err = FSPathMakeRef(reinterpret_cast<const UInt8*>(item.path.c_str()), &ref, &isFolder);
  }
  if (err != noErr) return err;
  const FinderItem now{item.path, isFolder != 0, true, ref};
  if (requestedType == typeWildCard || requestedType == typeObjectSpecifier)
    return MakeItemSpecifier(now, value);
  if (requestedType == typeAlias) return MakeItemAlias(ref, value);
  ScopedDesc alias;
  err = MakeItemAlias(ref, &alias);
  if (err != noErr) return err;
  return AECoerceDesc(alias.get(), requestedType, value);
}

namespace {

[[nodiscard]] OSErr TakeOne(const AEDesc* desc, const ItemTaker& take) {
  switch (desc->descriptorType) {
    case typeObjectSpecifier: {
      ScopedDesc token;
      OSErr err = AEResolve(desc, kAEIDoMinimum, &token);
      if (err != noErr) return err;
      std::vector<FinderItem> items;
      err = AppendItemsOfToken(token.get(), &items);
      for (size_t i = 0; err == noErr && i < items.size(); ++i) err = take(items[i]);
      return err;
    }
    case typeAlias: {
      // Resolved here rather than coerced to an FSRef: the look that
      // resolves it also gives the path and kind.
      std::vector<UInt8> bytes(size_t(AEGetDescDataSize(desc)));
      OSErr err = AEGetDescData(desc, bytes.data(), Size(bytes.size()));
      if (err != noErr) return err;
      FinderItem item;
      bool changed = false, isFolder = false;
      err = macplatform::files::ResolveAliasBytes(bytes.data(), bytes.size(), &item.ref, &changed, &item.path,
                                                  &isFolder);
      if (err == paramErr) err = errAECoercionFail;  // a malformed record, as the coercion answers
      if (err != noErr) return err;
      item.isFolder = isFolder;
      item.hasRef = true;
      return take(item);
    }
    case typeFSRef:
    case typeFileURL:
    case typeFSS: {
      ScopedDesc refDesc;
      OSErr err = AECoerceDesc(desc, typeFSRef, &refDesc);
      if (err != noErr) return err;
      FSRef ref;
      if (AEGetDescDataSize(refDesc.get()) != Size(sizeof ref)) return errAECoercionFail;
      err = AEGetDescData(refDesc.get(), &ref, sizeof ref);
      if (err != noErr) return err;
      FinderItem item;
      err = ItemFromFSRef(ref, &item);
      if (err != noErr) return err;
      return take(item);
    }
    default:
      return errAEWrongDataType;
  }
}

}  // namespace

OSErr TakeItemsOfDesc(const AEDesc* desc, const ItemTaker& take) {
  if (desc == nullptr) return paramErr;
  if (desc->descriptorType != typeAEList) return TakeOne(desc, take);
  long count = 0;
  OSErr err = AECountItems(desc, &count);
  for (long i = 1; err == noErr && i <= count; ++i) {
    ScopedDesc element;
    AEKeyword key = 0;
    err = AEGetNthDesc(desc, i, typeWildCard, &key, &element);
    if (err != noErr) break;
    // One level only: a list inside the list is not an item.
    err = element.get()->descriptorType == typeAEList ? OSErr(errAEWrongDataType) : TakeOne(element.get(), take);
  }
  return err;
}

OSErr AppendItemsOfDesc(const AEDesc* desc, std::vector<FinderItem>* items) {
  if (desc == nullptr || items == nullptr) return paramErr;
  return TakeItemsOfDesc(desc, [items](FinderItem& item) {
    items->push_back(std::move(item));
    return OSErr(noErr);
  });
}

}  // namespace finderd
