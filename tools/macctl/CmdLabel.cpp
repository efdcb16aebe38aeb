// macctl label — read or write the colour label (0-7) of files and folders.
//
//   macctl label PATH...          prints "LABEL<tab>PATH" for each path
//   macctl label --long PATH...   prints "LABEL<tab>NAME<tab>PATH", the name
//                                 from the label table
//   macctl label --set N PATH...  writes label N (a number or a name from
//                                 the table) into each, keeping every
//                                 other Finder flag and byte
//   macctl label --list           prints the table: "N<tab>NAME<tab>#RRGGBB",
//                                 with a swatch on a terminal (not with
//                                 NO_COLOR set)
//   -0, --null                    ends each line with a NUL byte instead of
//                                 a newline, so that a path (the last
//                                 column, but with -v) may hold any byte
//   macctl label --find LABEL PATH...
//                                 prints the path of every item under each
//                                 PATH (PATH itself included) whose label is
//                                 LABEL (a number, a name from the table or
//                                 the system's, "any" for every label but 0;
//                                 --find may be given again); -l prefixes
//                                 "LABEL<tab>NAME<tab>", -c prints
//                                 "LABEL<tab>NAME<tab>COUNT" per label
//                                 instead, -x stays on each PATH's file
//                                 system, -L walks links to folders. Exit
//                                 status as grep's: 0 found, 1 none, 2 an
//                                 error (reported, the walk going on)
//   -v also prints, for each path (after a set, too),
//   "LABEL<tab>PATH<tab>FORMS": the forms that hold its Finder information,
//   in order of precedence (the first is the one read), comma-separated, or
//   "none". An item with a "._NAME" file beside it gets the column
//   "appledouble=WHAT", what that file holds: "finderinfo", "fork" (a
//   resource fork: one too large for an attribute lives there), "other"
//   (anything else), comma-separated; "empty", or "damaged" for a file that
//   is no AppleDouble file (`macctl dot-clean` merges such files into the
//   attributes). An item with tags other programs show gets
//   more columns: "macos=TAG,TAG" (the macOS tag list, a colour tag as
//   NAME/N), "xdg=TAG,TAG" (user.xdg.tags), "damaged" for a list that does
//   not parse, and "tags-disagree" when the colour tags name another label
//   than the Finder information's bits (which stay the label).
//
// A path that fails gets a message on standard error; the others are still
// done, and the exit status is then 1. A bad N or no path: exit status 2.
#include <csignal>
#include <stdio_ext.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/SystemLabelNames.h"
#include "platform/files/FinderInfoForms.h"
#include "platform/files/LabelSearch.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/Files.h"
#include "platform/labels/Labels.h"
#include "platform/files/LabelTags.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/LabelNames.h"
#include "tools/macctl/Options.h"
#include "tools/macctl/PathText.h"
#include "platform/files/FinderFlags.h"
#include "platform/resources/AppleDoubleMerge.h"

namespace macctl {
namespace {


const char kHelp[] =
    "usage: macctl label [-0] [-v] [-l] [-s LABEL] PATH...\n"
    "       macctl label [-0] --list\n"
    "  show the colour label (0-7) of each item, as LABEL<tab>PATH\n"
    "  -s, --set LABEL  set LABEL (0 to 7, or a name such as Red) on each item,\n"
    "                   keeping its other Finder flags\n"
    "  -l, --long       show LABEL<tab>NAME<tab>PATH\n"
    "  -v, --verbose    also show the forms that hold the Finder information, what a\n"
    "                   \"._NAME\" file beside it holds, and tags\n"
    "  -0, --null       end each line with a NUL byte instead of a newline (for\n"
    "                   paths that hold newlines; as xargs -0 reads them)\n"
    "  --list           print the label table: NUMBER<tab>NAME<tab>#RRGGBB\n"
    "\n"
    "       macctl label -f LABEL [-f LABEL]... [-0] [-l|-c] [-x] [-L] PATH...\n"
    "  list every item under each PATH (PATH itself too) whose label is LABEL, one\n"
    "  path a line (quoted as ls --quoting-style=c does when it holds a control\n"
    "  character), as soon as it is found; every form of Finder information counts\n"
    "  and \"._NAME\" files are never listed\n"
    "  -f, --find LABEL  0 to 7, a name such as Red (the table's or the system's),\n"
    "                   or any (every label but 0); 0 or None: items without one\n"
    "  -l, --long       show LABEL<tab>NAME<tab>PATH\n"
    "  -c, --count      print LABEL<tab>NAME<tab>COUNT for each LABEL instead\n"
    "  -x, --one-file-system  do not walk folders on other file systems\n"
    "  -L, --follow     walk links to folders (a loop is reported) and read a\n"
    "                   link's target's label; else links are items of their own\n"
    "  -0, --null       end each path with a NUL byte, unquoted (for xargs -0)\n"
    "  exit status: 0 an item was found, 1 none, 2 an error (said on standard\n"
    "  error with its path; the walk goes on)\n";

std::string Describe(OSErr err) {
  switch (err) {
    case errFSOperationNotSupported: return "the file system keeps no extended attributes (-1426)";
    case ioErr: return "input/output error, or damaged Finder information (-36)";
    default: return ErrorText(err);
  }
}

// "netatalk,finderinfo", or "none".
std::string FormNames(UInt32 forms) {
  std::string names;
  for (int i = 0; i < macplatform::files::kFinderInfoFormCount; ++i) {
    if (!(forms & (UInt32(1) << i))) continue;
    if (!names.empty()) names += ",";
    names += macplatform::files::FinderInfoFormName(static_cast<macplatform::files::FinderInfoForm>(i));
  }
  return names.empty() ? "none" : names;
}

// The "._NAME" column, "" for an item without one.
std::string AppleDoubleColumn(const FSRef& ref) {
  std::string path(PATH_MAX, '\0');
  if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path.data()), UInt32(path.size())) != noErr) return "";
  path.resize(std::strlen(path.c_str()));
  macplatform::resources::AppleDoubleContents contents;
  if (macplatform::resources::ReadAppleDoubleContents(path, &contents) != noErr) return "\tappledouble=unreadable";
  if (!contents.present) return "";
  if (!contents.parsed) return "\tappledouble=damaged";
  std::string held;
  for (const auto& [has, name] : {std::pair{contents.finderInfo, "finderinfo"}, std::pair{contents.fork, "fork"},
                                  std::pair{contents.other, "other"}})
    if (has) held += (held.empty() ? "" : ",") + std::string(name);
  return "\tappledouble=" + (held.empty() ? std::string("empty") : held);
}

// The tag columns, "" for an item without tags.
std::string TagColumns(const std::string& path, int label) {
  using macplatform::files::LabelTagsView;
  LabelTagsView view;
  if (!macplatform::files::ReadLabelTags(path, &view)) return "\ttags-unreadable";
  std::string out;
  auto column = [&](const char* name, LabelTagsView::State state, const std::vector<std::string>& tags) {
    if (state == LabelTagsView::State::kNone) return;
    out += std::string("\t") + name + "=";
    if (state == LabelTagsView::State::kDamaged) {
      out += "damaged";
      return;
    }
    for (size_t i = 0; i < tags.size(); ++i) {
      std::string tag = tags[i];
      if (macplatform::files::MacTagLabel(tag) >= 0) tag[tag.size() - 2] = '/';
      out += (i > 0 ? "," : "") + tag;
    }
  };
  column("macos", view.mac, view.macTags);
  column("xdg", view.xdg, view.xdgTags);
  if (out.empty()) return out;
  bool agree = true;
  const std::vector<int> named = macplatform::files::LabelsOfTags(view);
  for (int n : named) agree = agree && n == label;
  if (label != 0 && view.mac == LabelTagsView::State::kPresent) {
    bool found = false;
    const macplatform::files::LabelTagNames names = macplatform::files::CurrentLabelTagNames();
    for (const std::string& tag : view.macTags)
      found = found || macplatform::files::LabelOfMacTag(tag, names) == label;
    agree = agree && found;
  }
  if (!agree) out += "\ttags-disagree";
  return out;
}

[[nodiscard]] OSErr ReadInfo(const std::string& path, FSRef* ref, FSCatalogInfo* info) {
  OSErr err = static_cast<OSErr>(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr));
  if (err != noErr) return err;
  return FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, info, nullptr, nullptr, nullptr);
}

struct FindRequest {
  UInt8 labels = 0;  // bit N: label N
  bool longForm = false, count = false, oneFileSystem = false, follow = false;
  char end = '\n';
};

// The walk's output goes out as it is found; a reader that went away
// (`| head`) ends the walk quietly, as it would end grep.
int Find(const FindRequest& request, const Args& roots) {
  std::string names[8];
  for (int label = 0; label <= 7; ++label) names[label] = LabelName(label);
  unsigned long counts[8] = {};
  bool failed = false, closed = false, found = false;
  std::signal(SIGPIPE, SIG_IGN);
  macplatform::files::LabelSearchSink sink;
  sink.found = [&](std::string_view path, int label) {
    found = true;
    if (request.count) {
      ++counts[label];
      return true;
    }
    if (request.longForm) std::printf("%d\t%s\t", label, names[label].c_str());
    if (request.end == '\0') {
      std::fwrite(path.data(), 1, path.size(), stdout);
    } else {
      const std::string shown = ShownPath(path);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    std::putchar(request.end);
    if (!std::ferror(stdout)) return true;
    closed = errno == EPIPE;
    return false;  // any other write error is told by main when it flushes
  };
  sink.failed = [&](std::string_view path, const char* what, OSErr err) {
    failed = true;
    std::fflush(stdout);  // what was found before it comes first
    Fail("label", ShownPath(path) + ": " + what + ": " + Describe(err));
  };
  macplatform::files::LabelSearchOptions options;
  options.labels = request.labels;
  options.followLinks = request.follow;
  options.oneFileSystem = request.oneFileSystem;
  (void)macplatform::files::SearchLabels(roots, options, sink);  // a stop is the sink's own doing; failures were told
  if (closed) {
    __fpurge(stdout);  // nobody reads what is left
    std::clearerr(stdout);
    return failed ? 2 : 0;
  }
  if (request.count) {
    for (int label = 0; label <= 7; ++label)
      if (request.labels & (1u << label))
        std::printf("%d\t%s\t%lu%c", label, names[label].c_str(), counts[label], request.end);
  }
  return failed ? 2 : found ? 0 : 1;
}

// The table: "N<tab>NAME<tab>#RRGGBB", with a swatch of the colour on a
// terminal unless NO_COLOR is set.
int List(char end) {
  const char* noColor = std::getenv("NO_COLOR");
  const bool colour = ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || noColor[0] == '\0');
  for (int label = 0; label <= 7; ++label) {
    RGBColor rgb = {0, 0, 0};
    if (const OSStatus err = CopyLabelColorAndName(UInt32(label), &rgb, nullptr); err != noErr)
      return Fail("label", "label " + std::to_string(label) + " of the label table: " + ErrorText(err));
    const unsigned r = rgb.red >> 8, g = rgb.green >> 8, b = rgb.blue >> 8;
    std::printf("%d\t%s\t#%02X%02X%02X", label, LabelName(label).c_str(), r, g, b);
    if (colour) std::printf("\t\033[48;2;%u;%u;%um    \033[0m", r, g, b);
    std::putchar(end);
  }
  return 0;
}

int Label(const Args& args) {
  int newLabel = -1;
  bool verbose = false, longForm = false, list = false;
  char end = '\n';
  FindRequest find;
  bool finding = false, walkOption = false;
  enum { kSet, kLong, kList, kVerbose, kNull, kFind, kCount, kOneFileSystem, kFollow };
  Args paths;
  if (const int status = ParseOptions(
          "label", args,
          {{"set", 's', true}, {"long", 'l', false}, {"list", 0, false}, {"verbose", 'v', false}, {"null", '0', false},
           {"find", 'f', true}, {"count", 'c', false}, {"one-file-system", 'x', false}, {"follow", 'L', false}},
          [&](size_t option, const std::string& value) {
            switch (option) {
              case kSet:
                newLabel = ParseLabel(value);
                if (newLabel < 0)
                  return UsageError("label", "the label must be a number from 0 to 7 or a label's name, not '" +
                                                 value + "'");
                break;
              case kLong: longForm = true; break;
              case kList: list = true; break;
              case kVerbose: verbose = true; break;
              case kNull: end = '\0'; break;
              case kFind: {
                finding = true;
                if (strcasecmp(value.c_str(), "any") == 0) {
                  find.labels |= 0xFE;
                  break;
                }
                const int label = ParseLabel(value);
                if (label < 0)
                  return UsageError("label", "the label to find must be a number from 0 to 7, a label's name or "
                                             "any, not '" + value + "'");
                find.labels |= static_cast<UInt8>(1u << label);
                break;
              }
              case kCount: find.count = walkOption = true; break;
              case kOneFileSystem: find.oneFileSystem = walkOption = true; break;
              case kFollow: find.follow = walkOption = true; break;
            }
            return 0;
          },
          &paths))
    return status;
  if (finding) {
    if (newLabel >= 0 || verbose || list)
      return UsageError("label", "--find takes no --set, --verbose or --list");
    if (longForm && find.count) return UsageError("label", "--find takes --long or --count, not both");
    if (paths.empty()) return UsageError("label", "no folder to search given");
    find.longForm = longForm;
    find.end = end;
    return Find(find, paths);
  }
  if (walkOption) return UsageError("label", "--count, --one-file-system and --follow go with --find");
  if (list) {
    if (!paths.empty()) return UsageError("label", "--list takes no item, not '" + paths[0] + "'");
    return List(end);
  }
  if (paths.empty()) return UsageError("label", "no item given");
  int status = 0;
  for (const std::string& path : paths) {
    FSRef ref;
    FSCatalogInfo info;
    OSErr err = ReadInfo(path, &ref, &info);
    if (err == noErr && newLabel >= 0) {
      const UInt16 flags = macplatform::files::FinderFlagsOf(info);
      macplatform::files::SetFinderFlags(&info, static_cast<UInt16>((flags & ~kColor) | (newLabel << 1)));
      err = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
    }
    UInt32 forms = 0;
    if (err == noErr && verbose) err = FSGetFinderInfoForms(&ref, &forms);
    if (err != noErr) {
      status = Fail("label", path + ": " + Describe(err));
      continue;
    }
    const int label = (macplatform::files::FinderFlagsOf(info) >> 1) & 7;
    // -l adds the name after the number, -v the columns after the path; the
    // two combine. --set alone prints nothing.
    if (newLabel >= 0 && !verbose) continue;
    const std::string name = longForm ? LabelName(label) + "\t" : std::string();
    if (verbose)
      std::printf("%d\t%s%s\t%s%s%s%c", label, name.c_str(), path.c_str(), FormNames(forms).c_str(),
                  AppleDoubleColumn(ref).c_str(), TagColumns(path, label).c_str(), end);
    else
      std::printf("%d\t%s%s%c", label, name.c_str(), path.c_str(), end);
  }
  return status;
}

}  // namespace

MACCTL_COMMAND("label",
               "label [--null] [--long] [--verbose] [--set LABEL] PATH... | --list | --find LABEL [--count] [--one-file-system] [--follow] PATH...  show or set the colour label (0-7) "
               "of items; -l: with its name; -v: and where their metadata lives (Finder information forms, \"._NAME\"); -0: lines end with "
               "NUL; --list: the label table; --find: every item of a label under folders",
               Label, kHelp);

}  // namespace macctl
