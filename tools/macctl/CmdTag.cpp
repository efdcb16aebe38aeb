// macctl tag — an item's tags as such, beside its label, as the Mac's `tag`
// command handles them: in the macOS list (the attribute
// "user.com.apple.metadata:_kMDItemUserTags") and in user.xdg.tags.
//
//   macctl tag list PATH...              prints "TAGS<tab>PATH"
//   macctl tag add TAGS PATH...          adds each tag to each item
//   macctl tag remove TAGS PATH...       removes them
//   macctl tag remove --all PATH...      removes both lists
//
// TAGS is comma-separated (so no tag holds a comma, which user.xdg.tags
// could not keep either); a tag with a colour is NAME/N, N from 0 to 7 as
// macOS numbers its colours (6 red ... 7 orange; 0 none). `list` prints the
// macOS list in its order, a coloured tag as NAME/N, then the xdg names the
// macOS list lacks; "-" for none. What adding and removing do to each list
// is platform/files/LabelTags.h's (EditItemTags): a name is one tag
// whatever its colour, a list left empty goes, --form limits the change to
// one list.
//
// The label stays the label: a tag named and coloured as a label (Red/6)
// is a tag like any other unless --label is given, which then also sets
// that label through the File Manager (and removing it clears the label
// when the item has that one). Without it, `label -v` shows such an item
// as "tags-disagree", and the item's next label write takes the tag away.
//
// -R walks each folder given as `fileinfo -R` does (ItemWalk.h).
//
// A path that fails gets a message on standard error; the others are still
// done, and the exit status is then 1. Bad arguments: exit status 2.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/files/FinderFlags.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/Files.h"
#include "platform/files/LabelTags.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/ItemWalk.h"
#include "tools/macctl/Options.h"

namespace macctl {
namespace {

namespace files = macplatform::files;

constexpr const char* kName = "tag";

const char kHelp[] =
    "usage: macctl tag list [-0R] PATH...\n"
    "       macctl tag add [-lR] [--form macos|xdg] TAGS PATH...\n"
    "       macctl tag remove [-lR] [--form macos|xdg] TAGS PATH...\n"
    "       macctl tag remove --all [-R] [--form macos|xdg] PATH...\n"
    "  list, add or remove an item's tags, in the macOS tag list and user.xdg.tags\n"
    "  TAGS is comma-separated; a tag with a colour is NAME/N (N 0-7, 6 red)\n"
    "  list prints TAGS<tab>PATH (\"-\" for none)\n"
    "  -l, --label        a label's own tag (Red/6) also sets that label; removing it\n"
    "                     clears the label when the item has it\n"
    "  --form macos|xdg   change only that list (both by default)\n"
    "  -a, --all          remove every tag\n"
    "  -0, --null         end each line with a NUL byte instead of a newline\n"
    "  -R, --recursive    also every item in each folder, walked without following\n"
    "                     symbolic links\n";

// "NAME" or "NAME\nN" for the words of "a,b/6".
bool ParseTags(const std::string& text, std::vector<std::string>* tags, std::string* bad) {
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    std::string tag = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (tag.size() >= 2 && tag[tag.size() - 2] == '/' && tag.back() >= '0' && tag.back() <= '7')
      tag[tag.size() - 2] = '\n';
    if (!files::ValidTag(tag)) {
      *bad = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      return false;
    }
    tags->push_back(tag);
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// "Work,Red/6,Later": the macOS list, then the xdg names it lacks.
std::string TagsText(const files::LabelTagsView& view) {
  std::vector<std::string> names;
  std::string text;
  for (const std::string& tag : view.macTags) {
    const int colour = files::MacTagLabel(tag);
    const std::string name = colour >= 0 ? tag.substr(0, tag.size() - 2) : tag;
    names.push_back(name);
    text += (text.empty() ? "" : ",") + name + (colour > 0 ? "/" + std::to_string(colour) : "");
  }
  for (const std::string& tag : view.xdgTags) {
    bool seen = false;
    for (const std::string& name : names) seen = seen || name == tag;
    if (!seen) text += (text.empty() ? "" : ",") + tag;
  }
  return text.empty() ? "-" : text;
}

std::string Describe(OSErr err) {
  switch (err) {
    case ioErr: return "a tag list is damaged, or input/output error (-36)";
    case errFSOperationNotSupported: return "the file system keeps no extended attributes (-1426)";
    default: return ErrorText(err);
  }
}

int List(const Args& paths, bool recursive, char end) {
  return ForEachItem(paths, recursive, [end](const std::string& path, const FSRef* ref, OSErr err) {
    files::LabelTagsView view;
    if (err == noErr) err = files::ReadTagsOfRef(*ref, &view);
    if (err == noErr &&
        (view.mac == files::LabelTagsView::State::kDamaged || view.xdg == files::LabelTagsView::State::kDamaged))
      err = ioErr;
    if (err != noErr) return Fail(kName, path + ": " + Describe(err));
    std::printf("%s\t%s%c", TagsText(view).c_str(), path.c_str(), end);
    return 0;
  });
}

// The label whose own tag is among `tags` (0 when none is; the first).
int LabelAmong(const std::vector<std::string>& tags) {
  const files::LabelTagNames names = files::CurrentLabelTagNames();
  for (const std::string& tag : tags)
    if (const int label = files::LabelOfMacTag(tag, names); label > 0) return label;
  return 0;
}

// Sets label `label` (or, with `onlyFrom`, clears it when it is that one).
[[nodiscard]] OSErr WriteLabel(const FSRef& ref, int label, int onlyFrom) {
  FSCatalogInfo info;
  const OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err != noErr) return err;
  const UInt16 flags = files::FinderFlagsOf(info);
  if (onlyFrom > 0 && ((flags & kColor) >> 1) != onlyFrom) return noErr;
  files::SetFinderFlags(&info, static_cast<UInt16>((flags & ~kColor) | (label << 1)));
  return FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info);
}

int Tag(const Args& all) {
  if (all.empty()) return UsageError(kName, "no verb given");
  const std::string verb = all[0];
  if (verb != "list" && verb != "add" && verb != "remove") return UsageError(kName, "unknown verb '" + verb + "'");
  files::TagEdit edit;
  bool label = false, recursive = false;
  char end = '\n';
  enum { kLabel, kForm, kAll, kNull, kRecursive };
  Args operands;
  if (const int status = ParseOptions(
          kName, Args(all.begin() + 1, all.end()),
          {{"label", 'l', false}, {"form", 0, true}, {"all", 'a', false}, {"null", '0', false},
           {"recursive", 'R', false}},
          [&](size_t option, const std::string& value) {
            switch (option) {
              case kLabel: label = true; break;
              case kForm:
                if (value == "macos")
                  edit.lists = files::kLabelTagMacOS;
                else if (value == "xdg")
                  edit.lists = files::kLabelTagXdg;
                else
                  return UsageError(kName, "--form is macos or xdg, not '" + value + "'");
                break;
              case kAll: edit.removeAll = true; break;
              case kNull: end = '\0'; break;
              case kRecursive: recursive = true; break;
            }
            return 0;
          },
          &operands, nullptr, verb))
    return status;
  if (verb == "list") {
    if (label || edit.removeAll || edit.lists != (files::kLabelTagMacOS | files::kLabelTagXdg))
      return UsageError(kName, "list takes only --null and --recursive");
    if (operands.empty()) return UsageError(kName, "no item given");
    return List(operands, recursive, end);
  }
  if (end == '\0') return UsageError(kName, "--null is for list");
  if (edit.removeAll && (verb != "remove" || label))
    return UsageError(kName, "--all is for remove, without --label");
  if (!edit.removeAll) {
    if (operands.empty()) return UsageError(kName, "no tag given");
    std::string bad;
    if (!ParseTags(operands[0], verb == "add" ? &edit.add : &edit.remove, &bad))
      return UsageError(kName, "a tag is a name without a comma or newline, with an optional /N colour (0-7), "
                               "not '" + bad + "'");
    operands.erase(operands.begin());
  }
  if (operands.empty()) return UsageError(kName, "no item given");
  const int labelTag = label ? LabelAmong(verb == "add" ? edit.add : edit.remove) : 0;
  return ForEachItem(operands, recursive, [&](const std::string& path, const FSRef* ref, OSErr err) {
    if (err == noErr) err = files::EditTagsOfRef(*ref, edit);
    // The label is written after its tag, so that the write keeps the tag
    // where the edit put it.
    if (err == noErr && labelTag > 0)
      err = verb == "add" ? WriteLabel(*ref, labelTag, 0) : WriteLabel(*ref, 0, labelTag);
    return err == noErr ? 0 : Fail(kName, path + ": " + Describe(err));
  });
}

}  // namespace

MACCTL_COMMAND("tag",
               "tag list|add|remove [--label] [--form macos|xdg] [--all] [--null] [--recursive] [TAGS] PATH...  list, add or remove "
               "items' tags (macOS and freedesktop), beside the label",
               Tag, kHelp);

}  // namespace macctl
