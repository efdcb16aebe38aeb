// LaunchServices.cpp — item information from the file system and the
// Finder information kept beside each item.
#include "platform/launchservices/LaunchServices.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/files/Files.h"
#include "platform/files/FinderFlags.h"

namespace {

// Folder name extensions that make a bundle (compared without ASCII case).
constexpr const char* kBundleExtensions[] = {
    "app",  "bundle", "framework", "plugin", "prefpane", "kext",   "splc",      "pkg",
    "mpkg", "rtfd",   "wdgt",      "component", "qlgenerator", "mdimporter", "saver", "xpc",
};

// Folds ASCII letters only; any byte outside 'A'–'Z' passes through unchanged.
std::string Lower(std::string s) {
  for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}


// The extension of a leaf name: after the last dot, when the dot is neither
// the first nor the last character.
std::string Extension(const std::string& leaf) {
  // Examples: "a.b.app" gives "app", while ".profile" and "name." give "" because the dot is first
  // or last.
  size_t dot = leaf.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == leaf.size()) return "";
  return leaf.substr(dot + 1);
}

// The comparison ignores case, so "App" and "APP" match "app" as well.
bool IsBundleExtension(const std::string& extension) {
  std::string lower = Lower(extension);
  for (const char* known : kBundleExtensions) {
    if (lower == known) return true;
  }
  return false;
}

// Reads four bytes most significant first; {0x12,0x34,0x56,0x78} gives 0x12345678.
UInt32 BigEndian32(const UInt8* p) {
  return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}

}  // namespace

OSStatus LSCopyItemInfoForURL(CFURLRef inURL, LSRequestedInfo whichInfo,
                              LSItemInfoRecord* outItemInfo) {
  // Requesting no information at all is a parameter error.
  if (inURL == nullptr || outItemInfo == nullptr || whichInfo == 0) return paramErr;
  UInt8 pathBytes[4096];
  // Fails when the URL cannot be written as a file system path within 4096 bytes, and that is
  // reported as a bad name.
  if (!CFURLGetFileSystemRepresentation(inURL, true, pathBytes, sizeof pathBytes)) return bdNamErr;
  std::string path(reinterpret_cast<char*>(pathBytes));

  struct stat st;
  // Lstat describes a symbolic link itself rather than its target; errno is mapped to an OSStatus.
  if (macplatform::sys::Lstat(path.c_str(), &st) != 0) return macplatform::OSErrFromErrno(errno);

  LSItemInfoRecord info{};
  std::string leaf = macplatform::PathLeaf(path);
  std::string extension = Extension(leaf);
  if (S_ISLNK(st.st_mode)) {
    // A symbolic link is flagged as both a symlink and an alias file, and gets no Finder
    // information further down.
    info.flags |= kLSItemInfoIsSymlink | kLSItemInfoIsAliasFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.flags |= kLSItemInfoIsContainer;
    if (path == "/") info.flags |= kLSItemInfoIsVolume;
    struct stat plist;
    // A folder is a package when its extension is known, or otherwise when it holds
    // Contents/Info.plist. Stat follows links inside the folder.
    bool bundle = IsBundleExtension(extension) ||
                  macplatform::sys::Stat((path + "/Contents/Info.plist").c_str(), &plist) == 0;
    if (bundle) {
      info.flags |= kLSItemInfoIsPackage;
      // Only an "app" extension, in any case, makes a package an application.
      if (Lower(extension) == "app") info.flags |= kLSItemInfoIsApplication | kLSItemInfoIsNativeApp;
    }
  } else {
    info.flags |= kLSItemInfoIsPlainFile;
  }
  // A leaf starting with a dot is invisible whatever its Finder flags say.
  if (!leaf.empty() && leaf[0] == '.') info.flags |= kLSItemInfoIsInvisible;

  // Finder information: flags for every item, type and creator for files.
  // An item whose information cannot be read simply has none.
  if (!S_ISLNK(st.st_mode)) {
    FSRef ref;
    FSCatalogInfo catalog{};
    // If either call fails, the Finder-information step is skipped and the flags stay as computed
    // above.
    if (FSPathMakeRef(pathBytes, &ref, nullptr) == noErr &&
        FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog, nullptr, nullptr, nullptr) == noErr) {
      const UInt16 finderFlags = macplatform::files::FinderFlagsOf(catalog);
      if (finderFlags & kIsInvisible) info.flags |= kLSItemInfoIsInvisible;
      // The alias flag from the Finder counts only for items that are not folders.
      if ((finderFlags & kIsAlias) && !S_ISDIR(st.st_mode)) info.flags |= kLSItemInfoIsAliasFile;
      if (!S_ISDIR(st.st_mode) && (whichInfo & kLSRequestTypeCreator)) {
        // Type and creator are the first two four-byte fields of the Finder information, read
        // big-endian.
        info.filetype = BigEndian32(catalog.finderInfo);
        info.creator = BigEndian32(catalog.finderInfo + 4);
      }
    }
  }

  // The CFString is made only when asked for and the name has an extension. Under the
  // CoreFoundation create rule it belongs to the caller.
  if ((whichInfo & kLSRequestExtension) && !extension.empty()) {
    info.extension = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(extension.data()),
                                             CFIndex(extension.size()), kCFStringEncodingUTF8, false);
    if (info.extension == nullptr) {  // not UTF-8: shown through Latin-1
      info.extension = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(extension.data()),
                                               CFIndex(extension.size()), kCFStringEncodingISOLatin1, false);
    }
  }
  *outItemInfo = info;
  return noErr;
}
