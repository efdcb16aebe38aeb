// macctl icon — an item's custom icon, stored the way the Mac stores one:
// the 'icns' resource of ID -16455 in the item's resource fork, and the
// kHasCustomIcon bit (0x0400) of its Finder flags.
//
//   macctl icon set PATH FILE.icns   stores the file's bytes as the icon and
//                                    sets the flag
//   macctl icon get PATH OUT.icns    writes the icon's bytes to OUT
//   macctl icon clear PATH           removes the icon and clears the flag
//
// The item's other resources and Finder flags are kept. `set` refuses a
// file that is not an icon family and gives an item without a resource
// fork an empty one first. `clear` on an item without an icon succeeds.
// Failures: a message on standard error, exit status 1. Bad arguments: exit
// status 2.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/SysCalls.h"
#include "platform/desktop/Desktop.h"
#include "platform/files/Files.h"
#include "platform/resources/Resources.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

const char kHelp[] =
    "usage: macctl icon set PATH FILE.icns\n"
    "       macctl icon get PATH OUT.icns\n"
    "       macctl icon clear PATH\n"
    "  store, fetch or remove an item's custom icon ('icns' -16455)\n";

std::string Describe(OSErr err) {
  switch (err) {
    case eofErr: return "it has no resource fork (-39)";
    case mapReadErr: return "its resource fork is damaged (-199)";
    case resNotFound: return "it has no custom icon (-192)";
    case bdNamErr: return "its name is too long for a resource fork to be made (-37)";
    // The icon calls remove every icon of the ID before adding, so a taken ID
    // is never the reason here.
    case addResFailed: return "its resource map is read-only (-194)";
    case rmvResFailed: return "its custom icon is protected, or its resource map is read-only (-196)";
    case dskFulErr: return "the disk is full, or the fork would not fit its format (-34)";
    default: return ErrorText(err);
  }
}

int Failed(const std::string& path, OSErr err) { return Fail("icon", path + ": " + Describe(err)); }

int Set(const std::string& path, const std::string& icnsPath) {
  std::string bytes;
  macplatform::BoundedRead how;
  how.limit = macplatform::resourcetypes::kMaxIconFamilySize;
  how.followLink = true;
  switch (macplatform::ReadBoundedFile(icnsPath, how, &bytes)) {
    case macplatform::FileRead::kOk: break;
    case macplatform::FileRead::kMissing: return Fail("icon", icnsPath + ": " + ErrorText(fnfErr));
    case macplatform::FileRead::kTooBig: return Fail("icon", icnsPath + ": too large for an icon");
    case macplatform::FileRead::kForeign: return Fail("icon", icnsPath + ": not a plain file");
    default: return Fail("icon", icnsPath + ": cannot be read: " + ErrorText(macplatform::OSErrFromErrno(errno)));
  }
  std::vector<macplatform::resourcetypes::FamilyEntry> entries;
  if (!macplatform::resourcetypes::ParseIconFamily(bytes, &entries))
    return Fail("icon", icnsPath + ": not an icon family (.icns) file");

  // Stored as the Finder stores one ('setd' of 'iimg'): platform/desktop.
  const OSErr err = macplatform::desktop::SetItemCustomIcon(path, bytes);
  return err == noErr ? 0 : Failed(path, err);
}

int Get(const std::string& path, const std::string& outPath) {
  std::string bytes;
  const OSErr err = macplatform::desktop::GetItemCustomIcon(path, &bytes);
  if (err != noErr) return Failed(path, err);
  if (macplatform::sys::WriteFileAtomically(outPath.c_str(), bytes.data(), bytes.size(), 0644) != 0)
    return Fail("icon", outPath + ": cannot be written: " + ErrorText(macplatform::OSErrFromErrno(errno)));
  return 0;
}

int Clear(const std::string& path) {
  const OSErr err = macplatform::desktop::ClearItemCustomIcon(path);
  return err == noErr ? 0 : Failed(path, err);
}

int Icon(const Args& all) {
  if (all.empty()) return UsageError("icon", "no verb given");
  const std::string& verb = all[0];
  if (verb != "set" && verb != "get" && verb != "clear") return UsageError("icon", "unknown verb '" + verb + "'");
  Args args;
  if (const int status = ParseOperands("icon", Args(all.begin() + 1, all.end()), &args)) return status;
  const size_t wanted = verb == "clear" ? 1 : 2;
  if (args.size() < wanted) return UsageError("icon", verb + " needs " + (wanted == 1 ? "PATH" : "PATH and FILE"));
  if (args.size() > wanted) return UsageError("icon", "unexpected '" + args[wanted] + "'");
  if (verb == "set") return Set(args[0], args[1]);
  if (verb == "get") return Get(args[0], args[1]);
  return Clear(args[0]);
}

}  // namespace

MACCTL_COMMAND("icon", "icon set|get|clear PATH [FILE.icns]  an item's custom icon ('icns' -16455)", Icon, kHelp);

}  // namespace macctl
