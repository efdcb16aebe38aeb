// CmdFinderProperties.cpp — `macctl finder get|set`: item properties and the
// view preferences, read and changed through the running Finder as a script
// would ('core'/'getd' and 'core'/'setd' of a property specifier).
//
//   macctl finder get kind PATH             the item's kind, in words
//   macctl finder get comment PATH          its comment ("" when none)
//   macctl finder set comment PATH TEXT     sets it; "" removes it; TEXT that
//                                           is not UTF-8 is read as Windows-1252
//   macctl finder get icon PATH OUT.icns    its icon, as an .icns file
//   macctl finder set icon PATH FILE.icns   gives it that custom icon
//   macctl finder get font                  the view font's number
//   macctl finder get size                  the view font's size
//
// The item is named to the Finder by its HFS path; a symbolic link is
// followed, and one that leads nowhere is named itself ("symbolic link" is
// its kind, as GIO names it). Without a Finder, or when
// it refuses, a message on standard error and exit status 1; bad arguments:
// the usage and exit status 2.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/ScopedDesc.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/core/TextEncodings.h"
#include "platform/corefoundation/HFSPaths.h"
#include "platform/files/Files.h"
#include "platform/finderterms/FinderTerms.h"
#include "platform/icons/Icons.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/FinderItemVerbs.h"

namespace macctl {
namespace {

namespace mp = macplatform::processes;
using Desc = macplatform::ae::ScopedDesc;
namespace terms = macplatform::finderterms;

constexpr const char* kName = "finder";
int RequestFailed(const std::string& what, OSErr err) { return FinderRequestFailed(what, err, kFinderRequestSeconds); }

// The property specifier of `code` of `container` (NULL: the application).
[[nodiscard]] OSErr PropertySpecifier(DescType code, AEDesc* container, AEDesc* specifier) {
  Desc key;
  OSErr err = AECreateDesc(typeType, &code, sizeof code, &key);
  if (err != noErr) return err;
  Desc null;
  return CreateObjSpecifier(cProperty, container != nullptr ? container : &null, formPropertyID, &key, false,
                            specifier);
}

}  // namespace

// The absolute path of the symbolic link at `path` when its target is
// missing (or it loops): its folder resolved, the link itself not followed
// (FSPathMakeRef follows a final link, so it finds nothing there).
OSErr DanglingLinkPath(const std::string& path, std::string* link) {
  const std::string leaf = macplatform::PathLeaf(path);
  if (leaf.empty() || leaf == "." || leaf == "..") return fnfErr;
  FSRef folder;
  Boolean isFolder = false;
  const std::string parent = macplatform::PathParent(path);
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &folder, &isFolder);
  if (err != noErr) return err;
  if (!isFolder) return fnfErr;
  char resolved[4096];
  err = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(resolved), sizeof resolved);
  if (err != noErr) return err;
  *link = macplatform::PathJoin(resolved, leaf);
  struct stat st;
  if (macplatform::sys::Lstat(link->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fnfErr;
  if (macplatform::sys::Stat(link->c_str(), &st) == 0 || (errno != ENOENT && errno != ELOOP)) return fnfErr;
  return noErr;
}

namespace {

// The Finder's specifier of the item at `path`: a file or folder by HFS path.
// A symbolic link that leads nowhere is named by its own path: the Finder
// knows it as a link (its kind), where the File Manager finds nothing.
[[nodiscard]] OSErr ItemSpecifier(const std::string& path, AEDesc* specifier) {
  FSRef ref;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  FSCatalogInfo info{};
  if (err == noErr) err = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
  char resolved[4096];
  if (err == noErr) err = FSRefMakePath(&ref, reinterpret_cast<UInt8*>(resolved), sizeof resolved);
  std::string link;
  if (err == fnfErr && DanglingLinkPath(path, &link) == noErr) {
    if (link.size() >= sizeof resolved) return bdNamErr;
    std::memcpy(resolved, link.c_str(), link.size() + 1);
    err = noErr;
  }
  std::u16string hfs;
  if (err == noErr) err = macplatform::HFSPathFromPOSIXPath(resolved, &hfs);
  if (err != noErr) return err;
  const bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
  if (folder && (hfs.empty() || hfs.back() != u':')) hfs.push_back(u':');
  Desc name, null;
  err = AECreateDesc(typeUnicodeText, hfs.data(), Size(hfs.size() * 2), &name);
  if (err != noErr) return err;
  return CreateObjSpecifier(folder ? cFolder : cFile, &null, formName, &name, false, specifier);
}

// 'core'/`id` of `direct` (with 'data' when given) to the Finder; the
// handler's error is the result.
[[nodiscard]] OSErr Request(AEEventID id, const AEDesc* direct, const AEDesc* data, AppleEvent* reply,
                            AEEventClass cls = kAECoreSuite) {
  mp::Entry entry;
  if (mp::FindByCreator(terms::kFinderCreator, &entry) != noErr) return procNotFound;
  TheFinderRun().finder = entry.serial;
  return FinderRequest({0, entry.serial}, cls, id, direct, data, 0, reply);
}

// The properties by the words the command takes for them (the Finder's
// terms marked as command words); 0: no such word here.
DescType CodeOfName(const std::string& name) { return terms::PropertyCodeOfWord(name, terms::kCommandWord); }

std::string PropertyWord(DescType code) {
  const char* word = terms::WordOfPropertyCode(code, terms::kCommandWord);
  return word != nullptr ? word : "?";
}

// The specifier of the property the arguments name: an item's, or one of
// the view preferences.
[[nodiscard]] OSErr Specifier(DescType code, const std::string* path, AEDesc* specifier) {
  Desc container;
  OSErr err = noErr;
  if (path != nullptr) err = ItemSpecifier(*path, &container);
  else err = PropertySpecifier(terms::kViewPreferencesProperty, nullptr, &container);
  if (err != noErr) return err;
  return PropertySpecifier(code, &container, specifier);
}

int Get(DescType code, const Args& rest) {
  const bool ofItem = code != terms::kViewFontProperty && code != terms::kViewFontSizeProperty;
  const size_t wanted = !ofItem ? 0 : code == terms::kIconImageProperty ? 2 : 1;
  if (rest.size() != wanted) return UsageError(kName, "wrong operands for get " + PropertyWord(code));
  Desc specifier, reply, value;
  OSErr err = Specifier(code, ofItem ? &rest[0] : nullptr, &specifier);
  if (err != noErr) return Fail(kName, (ofItem ? "cannot find '" + rest[0] + "': " : "") + ErrorText(err));
  err = Request(kAEGetData, specifier.get(), nullptr, &reply);
  if (!ofItem) {
    SInt16 number = 0;
    DescType type;
    Size size;
    if (err == noErr) err = AEGetParamPtr(reply.get(), keyDirectObject, typeSInt16, &type, &number, sizeof number, &size);
    if (err != noErr) return RequestFailed("cannot read the view preferences", err);
    std::printf("%d\n", number);
    return 0;
  }
  const DescType as = code == terms::kIconImageProperty ? DescType(typeIconFamily) : DescType(typeUTF8Text);
  if (err == noErr) err = AEGetParamDesc(reply.get(), keyDirectObject, as, &value);
  if (err != noErr) return RequestFailed("cannot read the " + PropertyWord(code) + " of '" + rest[0] + "'", err);
  std::string bytes(size_t(AEGetDescDataSize(value.get())), '\0');
  if (!bytes.empty()) err = AEGetDescData(value.get(), bytes.data(), Size(bytes.size()));
  if (err != noErr) return RequestFailed("malformed reply", err);
  if (code != terms::kIconImageProperty) {
    // Every byte: a comment may hold a NUL.
    bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  if (macplatform::sys::WriteFileAtomically(rest[1].c_str(), bytes.data(), bytes.size(), 0644) != 0)
    return Fail(kName, rest[1] + ": cannot be written");
  return 0;
}

int Set(DescType code, const Args& rest) {
  if (code != terms::kCommentProperty && code != terms::kIconImageProperty)
    return UsageError(kName, PropertyWord(code) + " cannot be set here (use macctl defaults write)");
  if (rest.size() != 2) return UsageError(kName, "wrong operands for set " + PropertyWord(code));
  Desc data;
  OSErr err = noErr;
  if (code == terms::kCommentProperty) {
    // A command line is bytes in the user's encoding: what is not UTF-8 is
    // read as Windows-1252, as comments that other programs left are read.
    const std::string text = macplatform::text::UTF8FromAnyBytes(rest[1]);
    err = AECreateDesc(typeUTF8Text, text.data(), Size(text.size()), &data);
  } else {
    std::string bytes;
    macplatform::BoundedRead how;
    how.limit = macplatform::resourcetypes::kMaxIconFamilySize;
    how.followLink = true;
    if (macplatform::ReadBoundedFile(rest[1], how, &bytes) != macplatform::FileRead::kOk)
      return Fail(kName, rest[1] + ": cannot be read");
    std::vector<macplatform::resourcetypes::FamilyEntry> entries;
    if (!macplatform::resourcetypes::ParseIconFamily(bytes, &entries))
      return Fail(kName, rest[1] + ": not an icon family (.icns) file");
    err = AECreateDesc(typeIconFamily, bytes.data(), Size(bytes.size()), &data);
  }
  if (err != noErr) return Fail(kName, ErrorText(err));
  Desc specifier, reply;
  err = Specifier(code, &rest[0], &specifier);
  if (err != noErr) return Fail(kName, "cannot find '" + rest[0] + "': " + ErrorText(err));
  err = Request(kAESetData, specifier.get(), data.get(), &reply);
  return err == noErr ? 0 : RequestFailed("cannot change '" + rest[0] + "'", err);
}

}  // namespace

OSErr OpenInformationWindowByPath(const std::string& path) {
  Desc specifier, reply;
  OSErr err = Specifier(terms::kInfoWindowProperty, &path, &specifier);
  if (err == noErr) err = Request(kAEOpenDocuments, specifier.get(), nullptr, &reply, kCoreEventClass);
  return err;
}

int FinderProperty(const std::string& verb, const Args& operands) {
  if (operands.empty()) return UsageError(kName, "no property given");
  const DescType code = CodeOfName(operands[0]);
  if (code == 0) return UsageError(kName, "unknown property '" + operands[0] + "'");
  const Args rest(operands.begin() + 1, operands.end());
  return verb == "get" ? Get(code, rest) : Set(code, rest);
}

}  // namespace macctl
