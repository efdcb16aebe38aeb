// macctl strip — removes what the Mac keeps beside a file, by name, from
// every form it lives in: what `xattr -d` of one of them, or `xattr -c`,
// does on a Mac.
//
//   macctl strip WHAT[,WHAT...] PATH...
//
//   fork        the resource fork: the attribute, its entry in "._NAME",
//               the forms netatalk and Samba keep (Resources.h,
//               RemoveResFork); a data fork that is a resource file stays
//   finderinfo  the 32 bytes of Finder information (type, creator, flags,
//               label), cleared through the File Manager in every form the
//               item carries, each left as its owner keeps an item without
//               any (FinderInfoStore.h); the label's own tags go with the
//               label, as on any label write
//   tags        the macOS tag list and user.xdg.tags
//   comment     the comment (user.xdg.comment)
//   all         each of them
//
// A "._NAME" file left holding nothing is removed. Named `strip` rather
// than `xattr`: it removes the Mac's metadata by meaning across its forms,
// not attributes by name (getfattr and setfattr -x do that).
//
// A path that fails gets a message on standard error; the others are still
// done, and the exit status is then 1. Bad arguments: exit status 2.
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/Files.h"
#include "platform/files/LabelTags.h"
#include "platform/resources/Resources.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

constexpr const char* kName = "strip";

const char kHelp[] =
    "usage: macctl strip WHAT[,WHAT...] PATH...\n"
    "  remove what the Mac keeps beside each item, from every form it lives in\n"
    "  (attributes, netatalk and Samba forms, \"._NAME\"), as xattr -d and -c do\n"
    "  WHAT: fork (the resource fork), finderinfo (type, creator, flags, label),\n"
    "        tags (macOS and freedesktop), comment, all\n"
    "  a \"._NAME\" file left holding nothing is removed\n";

enum : unsigned { kFork = 1, kFinderInfo = 2, kTags = 4, kComment = 8, kAll = 15 };

bool ParseWhat(const std::string& text, unsigned* what, std::string* bad) {
  static constexpr struct {
    const char* name;
    unsigned bits;
  } kWords[] = {{"fork", kFork}, {"finderinfo", kFinderInfo}, {"tags", kTags}, {"comment", kComment}, {"all", kAll}};
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned bits = 0;
    for (const auto& w : kWords)
      if (word == w.name) bits = w.bits;
    if (bits == 0) {
      *bad = word;
      return false;
    }
    *what |= bits;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

std::string Describe(OSErr err) {
  switch (err) {
    case fBsyErr: return "its resource fork is open (-47)";
    case mapReadErr: return "its \"._NAME\" file is no AppleDouble file (-199)";
    case ioErr: return "input/output error, or damaged Finder information or tags (-36)";
    case errFSOperationNotSupported: return "the file system keeps no extended attributes (-1426)";
    default: return ErrorText(err);
  }
}

// The first failure, naming what could not be removed.
[[nodiscard]] OSErr StripOne(const std::string& path, unsigned what, const char** failed) {
  FSRef ref;
  *failed = "";
  OSErr err = static_cast<OSErr>(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  if (err != noErr) return err;
  if (what & kFork) {
    *failed = "fork: ";
    if ((err = RemoveResFork(&ref)) != noErr) return err;
  }
  if (what & kFinderInfo) {
    *failed = "finderinfo: ";
    FSCatalogInfo info{};
    if ((err = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo, &info)) != noErr) return err;
  }
  if (what & kTags) {
    *failed = "tags: ";
    macplatform::files::ItemHandle item;
    item.path = path;
    macplatform::files::TagEdit edit;
    edit.removeAll = true;
    if ((err = macplatform::files::EditItemTags(item, edit)) != noErr) return err;
  }
  if (what & kComment) {
    *failed = "comment: ";
    if ((err = macplatform::desktop::SetItemComment(path, "")) != noErr) return err;
  }
  return noErr;
}

int Strip(const Args& args) {
  Args operands;
  if (const int status = ParseOperands(kName, args, &operands)) return status;
  if (operands.empty()) return UsageError(kName, "nothing named to remove");
  unsigned what = 0;
  std::string bad;
  if (!ParseWhat(operands[0], &what, &bad))
    return UsageError(kName, "what to remove is fork, finderinfo, tags, comment or all, not '" + bad + "'");
  if (operands.size() < 2) return UsageError(kName, "no item given");
  int status = 0;
  for (size_t i = 1; i < operands.size(); ++i) {
    const char* failed = "";
    if (const OSErr err = StripOne(operands[i], what, &failed); err != noErr)
      status = Fail(kName, operands[i] + ": " + failed + Describe(err));
  }
  return status;
}

}  // namespace

MACCTL_COMMAND("strip",
               "strip fork|finderinfo|tags|comment|all PATH...  remove a resource fork, Finder information, "
               "tags or comment (comma-separated: fork,tags) from every form they live in (as xattr -d, -c)",
               Strip, kHelp);

}  // namespace macctl
