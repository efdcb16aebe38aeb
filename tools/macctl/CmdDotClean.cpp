// macctl dot-clean — folds "._NAME" AppleDouble files back into their items'
// extended attributes, in the manner of the Mac's dot_clean.
//
//   macctl dot-clean [-f] [-n] [-v] [--keep=native|dotbar] PATH...
//
// A resource fork too large for one attribute lives in "._NAME", and tools
// that copy or move the file alone leave "._NAME" behind. Each PATH is a
// folder, walked with every folder in it (not with -f; symbolic links are
// never followed), or one "._NAME" file. Each "._NAME" met is merged into
// its item's attributes where the file system takes them and then removed
// (platform/resources/AppleDoubleMerge.h); one whose item is gone is
// listed, or removed with -n. One line a file on standard output,
// "WHAT<tab>PATH":
//   merged   merged and removed (listed with -v only)
//   orphan   its item is gone
//   removed  its item is gone, and it was removed (-n)
//   kept     left as it is; a third column says why (it holds more than
//            can be merged, the file system refuses the attribute, ...)
// The Mac's -m (remove every "._NAME" whatever becomes of its contents) and
// -s (follow links) are not offered: the first loses what could not be
// merged, and a link keeps no attributes of its own here.
//
// A file or folder that cannot be read gets a message on standard error,
// the others are still done, and the exit status is then 1.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/resources/AppleDoubleMerge.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

namespace res = macplatform::resources;

constexpr const char* kName = "dot-clean";

const char kHelp[] =
    "usage: macctl dot-clean [-f] [-n] [-v] [--keep=native|dotbar] PATH...\n"
    "  merge \"._NAME\" AppleDouble files into the extended attributes of their\n"
    "  items where the file system takes them, and remove them; each PATH is a\n"
    "  folder, walked with the folders in it, or one \"._NAME\" file\n"
    "  prints \"WHAT<tab>PATH\": orphan (its item is gone), removed (-n), kept\n"
    "  (left as it is, with a third column saying why), merged (-v)\n"
    "  -f, --flat             do not walk into the folders in a folder\n"
    "  -n, --remove-orphans   remove the \"._NAME\" files whose item is gone\n"
    "  -v, --verbose          also list each file merged\n"
    "  --keep=native          an item that already has Finder information or a\n"
    "                         fork keeps its own (the default)\n"
    "  --keep=dotbar          the \"._NAME\" file's replace them\n";

// Folders deeper than this are not walked (a message says so).
constexpr int kMaxDepth = 256;

struct Run {
  bool flat = false;
  bool removeOrphans = false;
  bool verbose = false;
  res::DoubleKeep keep = res::DoubleKeep::kNative;
  int status = 0;
};

void Print(const char* what, const std::string& path, const std::string& why = "") {
  if (why.empty())
    std::printf("%s\t%s\n", what, path.c_str());
  else
    std::printf("%s\t%s\t%s\n", what, path.c_str(), why.c_str());
}

void CleanOne(Run* run, const std::string& path) {
  res::DoubleMerge outcome = res::DoubleMerge::kLeft;
  std::string why;
  OSErr err = res::MergeAppleDouble(path, run->keep, &outcome, &why);
  if (err != noErr) {
    run->status = Fail(kName, path + ": " + ErrorText(err));
    return;
  }
  switch (outcome) {
    case res::DoubleMerge::kMerged:
      if (run->verbose) Print("merged", path);
      return;
    case res::DoubleMerge::kLeft:
    case res::DoubleMerge::kRefused:
      Print("kept", path, why);
      return;
    case res::DoubleMerge::kOrphan:
      break;
  }
  if (!run->removeOrphans) {
    Print("orphan", path);
    return;
  }
  bool removed = false;
  err = res::RemoveOrphanAppleDouble(path, &removed);
  if (err != noErr) {
    run->status = Fail(kName, path + ": " + ErrorText(err));
    return;
  }
  Print(removed ? "removed" : "orphan", path);
}

bool IsDoubleName(const std::string& name) { return name.size() > 2 && name.compare(0, 2, "._") == 0; }

void CleanFolder(Run* run, const std::string& folder, int depth) {
  std::vector<std::string> names;
  if (macplatform::ListFolder(folder, &names) != 0) {
    run->status = Fail(kName, folder + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (IsDoubleName(name)) CleanOne(run, macplatform::PathJoin(folder, name));
  if (run->flat) return;
  for (const std::string& name : names) {
    if (IsDoubleName(name)) continue;
    const std::string path = macplatform::PathJoin(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;  // gone, or no folder: nothing to walk
    if (depth + 1 >= kMaxDepth) {
      run->status = Fail(kName, path + ": folders nested too deeply; not walked");
      continue;
    }
    CleanFolder(run, path, depth + 1);
  }
}

int DotClean(const Args& args) {
  Run run;
  Args paths;
  enum { kFlat, kRemove, kVerbose, kKeep };
  int parsed = ParseOptions(
      kName, args,
      {{"flat", 'f', false}, {"remove-orphans", 'n', false}, {"verbose", 'v', false}, {"keep", 0, true}},
      [&](size_t option, const std::string& value) {
        switch (option) {
          case kFlat: run.flat = true; break;
          case kRemove: run.removeOrphans = true; break;
          case kVerbose: run.verbose = true; break;
          case kKeep:
            if (value == "native")
              run.keep = res::DoubleKeep::kNative;
            else if (value == "dotbar")
              run.keep = res::DoubleKeep::kAppleDouble;
            else
              return UsageError(kName, "--keep is native or dotbar, not '" + value + "'");
            break;
        }
        return 0;
      },
      &paths);
  if (parsed != 0) return parsed;
  if (paths.empty()) return UsageError(kName, "no folder given");
  for (std::string path : paths) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      run.status = Fail(kName, path + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
    } else if (S_ISDIR(st.st_mode)) {
      CleanFolder(&run, path, 0);
    } else if (IsDoubleName(macplatform::PathLeaf(path))) {
      CleanOne(&run, path);
    } else {
      run.status = Fail(kName, path + ": neither a folder nor a \"._NAME\" file");
    }
  }
  std::fflush(stdout);
  return run.status;
}

}  // namespace

MACCTL_COMMAND("dot-clean",
               "dot-clean [--flat] [--remove-orphans] [--verbose] [--keep=native|dotbar] PATH...  merge \"._NAME\" "
               "files into their items' extended attributes; list (-n: remove) those whose item is gone",
               DotClean, kHelp);

}  // namespace macctl
