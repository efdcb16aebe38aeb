// macctl rez — look at the resources of an item's resource fork.
//
//   macctl rez list PATH   prints "TYPE<tab>ID<tab>NAME<tab>SIZE" for each
//                          resource, in the fork's order
//
// The fork is found where the Resource Manager finds it (the extended
// attribute, the "._NAME" file, or a data fork that is a resource file) and
// opened read-only. Types and names are Mac Roman: printed as UTF-8, with
// control bytes as \xNN. The Resource Manager's counts are 16-bit signed, so
// at most the first 32,767 types and 32,767 resources of each are listed. A fork that cannot be read: a message on standard
// error, exit status 1. Bad arguments: exit status 2.
#include <cstdio>
#include <string>

#include "platform/core/TextEncodings.h"
#include "platform/resources/Resources.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

const char kHelp[] =
    "usage: macctl rez list PATH\n"
    "  list the resources of an item's resource fork: TYPE<tab>ID<tab>NAME<tab>SIZE\n";

std::string Describe(OSErr err) {
  switch (err) {
    case eofErr: return "it has no resource fork (-39)";
    case mapReadErr: return "its resource fork is damaged (-199)";
    default: return ErrorText(err);
  }
}

std::string Printable(const UInt8* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x20 || bytes[i] == 0x7F || bytes[i] == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
      out += buf;
    } else {
      macplatform::text::AppendUTF8(&out, macplatform::text::MacRomanToUnicode(bytes[i]));
    }
  }
  return out;
}

int List(const std::string& path) {
  FSRef ref;
  OSErr err = static_cast<OSErr>(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  if (err != noErr) return Fail("rez", path + ": " + Describe(err));
  ResFileRefNum saved = CurResFile();
  ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file == -1) return Fail("rez", path + ": " + Describe(ResError()));
  UseResFile(file);
  // The Resource Manager counts and indexes in 16 signed bits: at most
  // 32,767 types, and 32,767 resources of a type, are listed. The loops count
  // in int, so that they end there rather than wrap to -32,768.
  const int types = Count1Types();
  for (int t = 1; t <= types; ++t) {
    ResType type = 0;
    Get1IndType(&type, static_cast<ResourceIndex>(t));
    const UInt8 code[4] = {UInt8(type >> 24), UInt8(type >> 16), UInt8(type >> 8), UInt8(type)};
    const int count = Count1Resources(type);
    for (int i = 1; i <= count; ++i) {
      Handle h = Get1IndResource(type, static_cast<ResourceIndex>(i));
      if (h == nullptr) {
        const OSErr err = ResError();  // before CloseResFile sets its own
        CloseResFile(file);
        UseResFile(saved);
        return Fail("rez", path + ": " + Describe(err));
      }
      ResID id = 0;
      Str255 name;
      GetResInfo(h, &id, nullptr, name);
      std::printf("%s\t%d\t%s\t%ld\n", Printable(code, 4).c_str(), id, Printable(name + 1, name[0]).c_str(),
                  GetResourceSizeOnDisk(h));
      ReleaseResource(h);
    }
  }
  CloseResFile(file);
  UseResFile(saved);
  return 0;
}

int Rez(const Args& args) {
  if (args.empty()) return UsageError("rez", "no verb given");
  if (args[0] != "list") return UsageError("rez", "unknown verb '" + args[0] + "'");
  Args rest;
  if (const int status = ParseOperands("rez", Args(args.begin() + 1, args.end()), &rest)) return status;
  if (rest.empty()) return UsageError("rez", "no item given");
  if (rest.size() > 1) return UsageError("rez", "unexpected '" + rest[1] + "'");
  return List(rest[0]);
}

}  // namespace

MACCTL_COMMAND("rez", "rez list PATH            list the resources of an item's resource fork", Rez, kHelp);

}  // namespace macctl
