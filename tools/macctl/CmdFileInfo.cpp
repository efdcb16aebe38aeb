// macctl fileinfo — the Finder information beyond the label, as the Mac's
// GetFileInfo shows it and SetFile sets it: a file's type and creator, and
// the Finder flags by name.
//
//   macctl fileinfo PATH...        prints "TYPE<tab>CREATOR<tab>FLAGS<tab>PATH"
//   macctl fileinfo [-t TYPE] [-c CREATOR] [-s FLAGS] [-u FLAGS] PATH...
//                                  sets them on each item, keeping every other
//                                  byte (the label too)
//
// Everything goes through FSGetCatalogInfo and FSSetCatalogInfo, so every
// form the item's Finder information is kept in is read and written as a
// label write does (the first form is the one read).
//
// A code is four characters. It prints as itself when all four are
// printable ASCII (0x20-0x7E, so "PDF " keeps its space), else as "0x" and
// eight hex digits ("0x00000000" for none); both spellings are taken back.
// A folder has no type or creator (those bytes are its window's place):
// "-" in both columns, and setting one is refused.
//
// The flags, in the order they print, comma-separated ("-" for none):
//   alias 0x8000, invisible 0x4000, bundle 0x2000, name-locked 0x1000,
//   stationery 0x0800, custom-icon 0x0400, inited 0x0100 (has been inited)
// Other bits but the label's print as one "0xNNNN" item. The label's bits
// are `macctl label`'s.
//
// -R walks each folder given, every folder before its items, by
// descriptors (ItemWalk.h): symbolic links in it are neither followed nor
// shown. A type or creator is then written into the files only; the
// folders met get the flags.
//
// A path that fails gets a message on standard error; the others are still
// done, and the exit status is then 1. Bad arguments: exit status 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/ByteOrder.h"
#include "platform/files/FinderFlags.h"
#include "platform/files/Files.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/ItemWalk.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

constexpr const char* kName = "fileinfo";

const char kHelp[] =
    "usage: macctl fileinfo [-0R] [-t TYPE] [-c CREATOR] [-s FLAGS] [-u FLAGS] PATH...\n"
    "  show each item's type, creator and Finder flags, as\n"
    "  TYPE<tab>CREATOR<tab>FLAGS<tab>PATH (as GetFileInfo), or set them (as SetFile)\n"
    "  -t, --type TYPE        set the file type: four characters, or 0x and eight\n"
    "                         hex digits\n"
    "  -c, --creator CREATOR  set the creator, written the same way\n"
    "  -s, --set FLAGS        set the flags named (comma-separated)\n"
    "  -u, --unset FLAGS      clear the flags named\n"
    "  -0, --null             end each line with a NUL byte instead of a newline\n"
    "  -R, --recursive        also every item in each folder, walked without\n"
    "                         following symbolic links (a type or creator is then\n"
    "                         set on the files only)\n"
    "  flags: alias, invisible, bundle, name-locked, stationery, custom-icon, inited\n"
    "  a code that is not four printable ASCII characters prints as 0xXXXXXXXX; a\n"
    "  folder has no type or creator (\"-\")\n";

struct FlagName {
  const char* name;
  UInt16 bit;
};
constexpr FlagName kFlags[] = {
    {"alias", kIsAlias},       {"invisible", kIsInvisible},        {"bundle", kHasBundle},
    {"name-locked", kNameLocked}, {"stationery", kIsStationery}, {"custom-icon", kHasCustomIcon},
    {"inited", kHasBeenInited},
};

std::string CodeText(UInt32 code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return hex;
    }
    text += c;
  }
  return text;
}

bool ParseCode(const std::string& text, UInt32* code) {
  if (text.size() == 4) {
    UInt32 value = 0;
    for (const char c : text) {
      if (c < 0x20 || c > 0x7E) return false;
      value = (value << 8) | static_cast<UInt8>(c);
    }
    *code = value;
    return true;
  }
  if (text.size() != 10 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0)) return false;
  UInt32 value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = (value << 4) | UInt32(digit);
  }
  *code = value;
  return true;
}

// "alias,custom-icon", other bits as "0xNNNN", "-" for none.
std::string FlagsText(UInt16 flags) {
  std::string text;
  UInt16 rest = static_cast<UInt16>(flags & ~kColor);
  for (const FlagName& flag : kFlags) {
    if (!(flags & flag.bit)) continue;
    text += (text.empty() ? "" : ",") + std::string(flag.name);
    rest = static_cast<UInt16>(rest & ~flag.bit);
  }
  if (rest != 0) {
    char hex[7];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(rest));
    text += (text.empty() ? "" : ",") + std::string(hex);
  }
  return text.empty() ? "-" : text;
}

// The bits of "name,name"; false (naming the word in `bad`) for a word that
// names no flag.
bool ParseFlags(const std::string& text, UInt16* bits, std::string* bad) {
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    bool known = false;
    for (const FlagName& flag : kFlags)
      if (word == flag.name) {
        *bits = static_cast<UInt16>(*bits | flag.bit);
        known = true;
      }
    if (!known) {
      *bad = word;
      return false;
    }
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

struct Change {
  bool type = false, creator = false;
  UInt32 typeCode = 0, creatorCode = 0;
  UInt16 set = 0, unset = 0;
  bool Any() const { return type || creator || set != 0 || unset != 0; }
};

std::string Describe(OSErr err) {
  switch (err) {
    case errFSOperationNotSupported: return "the file system keeps no extended attributes (-1426)";
    case ioErr: return "input/output error, or damaged Finder information (-36)";
    default: return ErrorText(err);
  }
}

int FileInfo(const Args& args) {
  Change change;
  char end = '\n';
  bool recursive = false;
  enum { kType, kCreator, kSet, kUnset, kNull, kRecursive };
  Args paths;
  if (const int status = ParseOptions(
          kName, args,
          {{"type", 't', true}, {"creator", 'c', true}, {"set", 's', true}, {"unset", 'u', true}, {"null", '0', false},
           {"recursive", 'R', false}},
          [&](size_t option, const std::string& value) {
            std::string bad;
            switch (option) {
              case kType:
              case kCreator: {
                UInt32* code = option == kType ? &change.typeCode : &change.creatorCode;
                if (!ParseCode(value, code))
                  return UsageError(kName, std::string(option == kType ? "a type" : "a creator") +
                                               " is four printable ASCII characters or 0x and eight hex digits, "
                                               "not '" + value + "'");
                (option == kType ? change.type : change.creator) = true;
                break;
              }
              case kSet:
              case kUnset:
                if (!ParseFlags(value, option == kSet ? &change.set : &change.unset, &bad))
                  return UsageError(kName, "unknown flag '" + bad + "'");
                break;
              case kNull: end = '\0'; break;
              case kRecursive: recursive = true; break;
            }
            return 0;
          },
          &paths))
    return status;
  if (paths.empty()) return UsageError(kName, "no item given");
  if ((change.set & change.unset) != 0) return UsageError(kName, "a flag cannot be both set and unset");
  return ForEachItem(paths, recursive, [&](const std::string& path, const FSRef* ref, OSErr err) {
    FSCatalogInfo info;
    if (err == noErr)
      err = FSGetCatalogInfo(ref, kFSCatInfoFinderInfo | kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
    if (err != noErr) return Fail(kName, path + ": " + Describe(err));
    const bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
    if (change.Any()) {
      UInt8 before[sizeof info.finderInfo];
      std::memcpy(before, info.finderInfo, sizeof before);
      // A folder met in a walk keeps its window's place: only the flags.
      if (folder && (change.type || change.creator) && !recursive)
        return Fail(kName, path + ": a folder has no type or creator");
      // Byte by byte: the fields are big-endian whatever the processor.
      for (int i = 0; i < 4 && !folder; ++i) {
        if (change.type) info.finderInfo[i] = static_cast<UInt8>(change.typeCode >> (24 - 8 * i));
        if (change.creator) info.finderInfo[4 + i] = static_cast<UInt8>(change.creatorCode >> (24 - 8 * i));
      }
      const UInt16 flags = macplatform::files::FinderFlagsOf(info);
      macplatform::files::SetFinderFlags(&info, static_cast<UInt16>((flags | change.set) & ~change.unset));
      if (std::memcmp(before, info.finderInfo, sizeof before) == 0) return 0;  // nothing to write
      err = FSSetCatalogInfo(ref, kFSCatInfoFinderInfo, &info);
      return err == noErr ? 0 : Fail(kName, path + ": " + Describe(err));
    }
    const std::string type = folder ? "-" : CodeText(UInt32(macplatform::ReadBigEndian(info.finderInfo, 4)));
    const std::string creator = folder ? "-" : CodeText(UInt32(macplatform::ReadBigEndian(info.finderInfo + 4, 4)));
    std::printf("%s\t%s\t%s\t%s%c", type.c_str(), creator.c_str(),
                FlagsText(macplatform::files::FinderFlagsOf(info)).c_str(), path.c_str(), end);
    return 0;
  });
}

}  // namespace

MACCTL_COMMAND("fileinfo",
               "fileinfo [--null] [--recursive] [--type TYPE] [--creator CREATOR] [--set FLAGS] [--unset FLAGS] PATH...  show or "
               "set items' type, creator and Finder flags (as GetFileInfo and SetFile)",
               FileInfo, kHelp);

}  // namespace macctl
