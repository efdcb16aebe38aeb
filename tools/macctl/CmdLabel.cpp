// macctl label — read or write the colour label (0-7) of files and folders.
//
//   macctl label PATH...          prints "LABEL<tab>PATH" for each path
//   macctl label --set N PATH...  writes label N into each, keeping every
//                                 other Finder flag and byte
//   -v (before the other options) also prints, for each path (after a
//   set, too), "LABEL<tab>PATH<tab>FORMS": the forms that hold its Finder
//   information, in order of precedence (the first is the one read), comma-
//   separated, or "none". An item with tags other programs show gets
//   more columns: "macos=TAG,TAG" (the macOS tag list, a colour tag as
//   NAME/N), "xdg=TAG,TAG" (user.xdg.tags), "damaged" for a list that does
//   not parse, and "tags-disagree" when the colour tags name another label
//   than the Finder information's bits (which stay the label).
//
// A path that fails gets a message on standard error; the others are still
// done, and the exit status is then 1. A bad N or no path: exit status 2.
#include <cstdio>
#include <string>

#include "platform/files/FinderInfoForms.h"
#include "platform/files/Files.h"
#include "platform/preferences/LabelTags.h"
#include "tools/macctl/Command.h"

namespace macctl {
namespace {

constexpr size_t kFinderFlags = 8;  // bytes 8-9 of the Finder information

const char kHelp[] =
    "usage: macctl label [-v] [--set N] PATH...\n"
    "  show the colour label (0-7) of each item, as LABEL<tab>PATH\n"
    "  --set N   set label N (0 to 7) on each item, keeping its other Finder flags\n"
    "  -v        also show the forms that hold the Finder information, and tags\n";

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

// The tag columns, "" for an item without tags.
std::string TagColumns(const std::string& path, int label) {
  using macplatform::prefs::LabelTagsView;
  LabelTagsView view;
  if (!macplatform::prefs::ReadLabelTags(path, &view)) return "\ttags-unreadable";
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
      if (macplatform::prefs::MacTagLabel(tag) >= 0) tag[tag.size() - 2] = '/';
      out += (i > 0 ? "," : "") + tag;
    }
  };
  column("macos", view.mac, view.macTags);
  column("xdg", view.xdg, view.xdgTags);
  if (out.empty()) return out;
  bool agree = true;
  const std::vector<int> named = macplatform::prefs::LabelsOfTags(view);
  for (int n : named) agree = agree && n == label;
  if (label != 0 && view.mac == LabelTagsView::State::kPresent) {
    bool found = false;
    for (const std::string& tag : view.macTags) found = found || macplatform::prefs::MacTagLabel(tag) == label;
    agree = agree && found;
  }
  if (!agree) out += "\ttags-disagree";
  return out;
}

OSErr ReadInfo(const std::string& path, FSRef* ref, FSCatalogInfo* info) {
  OSErr err = static_cast<OSErr>(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), ref, nullptr));
  if (err != noErr) return err;
  return FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, info, nullptr, nullptr, nullptr);
}

int Label(const Args& args) {
  size_t first = 0;
  int newLabel = -1;
  bool verbose = false;
  if (first < args.size() && args[first] == "-v") {
    verbose = true;
    ++first;
  }
  if (first < args.size() && args[first] == "--set") {
    if (args.size() < first + 2) return UsageError("label", "--set needs a label");
    const std::string& n = args[first + 1];
    if (n.size() != 1 || n[0] < '0' || n[0] > '7') {
      return UsageError("label", "the label must be a number from 0 to 7, not '" + n + "'");
    }
    newLabel = n[0] - '0';
    first += 2;
  }
  if (first < args.size() && args[first] == "--") ++first;
  if (first < args.size() && args[first].size() > 1 && args[first][0] == '-')
    return UsageError("label", "unknown option '" + args[first] + "'");
  if (first >= args.size()) return UsageError("label", "no item given");

  int status = 0;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& path = args[i];
    FSRef ref;
    FSCatalogInfo info;
    OSErr err = ReadInfo(path, &ref, &info);
    if (err == noErr && newLabel >= 0) {
      UInt16 flags = static_cast<UInt16>((info.finderInfo[kFinderFlags] << 8) | info.finderInfo[kFinderFlags + 1]);
      flags = static_cast<UInt16>((flags & ~kColor) | (newLabel << 1));
      info.finderInfo[kFinderFlags] = static_cast<UInt8>(flags >> 8);
      info.finderInfo[kFinderFlags + 1] = static_cast<UInt8>(flags);
      err = FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
    }
    UInt32 forms = 0;
    if (err == noErr && verbose) err = FSGetFinderInfoForms(&ref, &forms);
    if (err != noErr) {
      status = Fail("label", path + ": " + Describe(err));
      continue;
    }
    const int label = ((info.finderInfo[kFinderFlags + 1]) >> 1) & 7;
    if (verbose)
      std::printf("%d\t%s\t%s%s\n", label, path.c_str(), FormNames(forms).c_str(), TagColumns(path, label).c_str());
    else if (newLabel < 0)
      std::printf("%d\t%s\n", label, path.c_str());
  }
  return status;
}

}  // namespace

MACCTL_COMMAND("label",
               "label [-v] [--set N] PATH...  show or set the colour label (0-7) of items; -v: and the forms that "
               "hold their Finder information",
               Label, kHelp);

}  // namespace macctl
