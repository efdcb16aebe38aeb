// macctl context-menu — the per-user "Label" entries of the file managers'
// context menus, which only the user's own files can hold:
//
//   macctl context-menu install   Thunar's custom actions merged into
//                                 $XDG_CONFIG_HOME/Thunar/uca.xml, and
//                                 Nautilus scripts in
//                                 $XDG_DATA_HOME/nautilus/scripts/Label/
//   macctl context-menu remove    takes out exactly what install put there
//
// (Nemo's actions, Dolphin's service menu and the icons are system-wide
// files, which `cmake --install` puts in place.) Both verbs can be run any
// number of times: a file already as it should be is not written again, a
// user's own actions and scripts are never touched, and a uca.xml that does
// not parse is set aside (uca.xml.corrupt-SECONDS), never lost, before a
// new one is written. Every entry runs this macctl (by its absolute path)
// as `macctl label-action`.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/notifications/DesktopNotice.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/MenuFiles.h"
#include "tools/macctl/Options.h"
#include "tools/macctl/UcaFile.h"

namespace macctl {
namespace {

namespace sys = macplatform::sys;
using macplatform::PathJoin;

constexpr const char* kName = "context-menu";

const char kHelp[] =
    "usage: macctl context-menu install | remove\n"
    "  install: put the \"Label\" entries (None, Red, Orange, ...) into this user's\n"
    "  file-manager menus: Thunar's custom actions, merged into\n"
    "  $XDG_CONFIG_HOME/Thunar/uca.xml (the user's own actions are kept; a file\n"
    "  that does not parse is kept as uca.xml.corrupt-SECONDS), and Nautilus\n"
    "  scripts in $XDG_DATA_HOME/nautilus/scripts/Label/; running it again\n"
    "  changes nothing\n"
    "  remove: take out exactly those entries\n"
    "  Nemo's actions, Dolphin's service menu and the icons are installed\n"
    "  system-wide by cmake --install; each entry runs macctl label-action\n";

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : fallback;
}

std::string Home() { return Env("HOME", ""); }
std::string ConfigHome() { return Env("XDG_CONFIG_HOME", Home() + "/.config"); }
std::string DataHome() { return Env("XDG_DATA_HOME", Home() + "/.local/share"); }

std::string Why() { return ErrorText(macplatform::OSErrFromErrno(errno)); }

// mkdir -p: each missing folder of `path` made with `mode`. 0, or -1/errno.
int MakeFolders(const std::string& path, mode_t mode) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }
  if (errno != ENOENT) return -1;
  const std::string parent = macplatform::PathParent(path);
  if (parent != path && parent != "/" && parent != "." && MakeFolders(parent, mode) != 0) return -1;
  if (sys::Mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return -1;
  return 0;
}

// This macctl's absolute path, which every entry runs.
std::string OwnPath() {
  std::vector<char> buffer(4096);
  const ssize_t n = sys::Readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || size_t(n) >= buffer.size()) return "macctl";
  return std::string(buffer.data(), size_t(n));
}

void Say(const std::string& what, const std::string& path) { std::printf("%s: %s\n", what.c_str(), path.c_str()); }

// ---------------------------------------------------------------------------
// Thunar: one file of actions per user, merged.

// What Thunar reads when the user has no file of their own: the first
// Thunar/uca.xml of $XDG_CONFIG_DIRS (/etc/xdg). Its actions are carried
// into the user's new file, as Thunar itself does when it first saves one.
std::string SystemUcaFile() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/etc/xdg";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string text, error;
    macplatform::BoundedRead how;
    how.limit = kMaxUcaBytes;
    how.followLink = true;
    UcaScan scan;
    if (macplatform::ReadBoundedFile(dir + "/Thunar/uca.xml", how, &text) == macplatform::FileRead::kOk &&
        ScanUca(text, &scan, &error))
      return text;
  }
  return kEmptyUcaFile;
}

int Thunar(bool install, const std::string& ours) {
  std::string path = PathJoin(ConfigHome(), "Thunar/uca.xml");
  // A uca.xml that is a link (into a folder of dotfiles, say) stays one:
  // the file it leads to is the one merged.
  std::string resolved;
  if (macplatform::ResolvedPath(path, &resolved) == 0) path = resolved;
  macplatform::BoundedRead how;
  how.limit = kMaxUcaBytes;
  std::string text, error;
  struct stat info = {};
  const macplatform::FileRead read = macplatform::ReadBoundedFile(path, how, &text, &info);
  mode_t mode = 0644;
  std::string base = text;
  switch (read) {
    case macplatform::FileRead::kOk: {
      mode = info.st_mode & 07777;
      UcaScan scan;
      if (ScanUca(text, &scan, &error)) break;
      if (!install) return Fail(kName, path + " does not parse (" + error + "): nothing was taken out of it");
      std::string aside;
      if (macplatform::SetCorruptFileAside(path, &aside) != 0)
        return Fail(kName, path + " does not parse (" + error + ") and cannot be set aside: " + Why());
      std::fprintf(stderr, "macctl %s: %s does not parse (%s); it is kept as %s\n", kName, path.c_str(),
                   error.c_str(), aside.c_str());
      Say("set aside", aside);
      base = SystemUcaFile();
      text.clear();
      break;
    }
    case macplatform::FileRead::kMissing:
      if (!install) return 0;
      base = SystemUcaFile();
      break;
    case macplatform::FileRead::kTooBig:
      return Fail(kName, path + " is larger than " + std::to_string(kMaxUcaBytes) + " bytes: left as it is");
    case macplatform::FileRead::kForeign: return Fail(kName, path + " is not a regular file: left as it is");
    case macplatform::FileRead::kUnreadable: return Fail(kName, "cannot read " + path + ": " + Why());
  }
  std::string merged;
  if (!MergeUca(base, install ? ours : "", &merged, &error))
    return Fail(kName, "cannot merge into " + path + ": " + error);  // the base scanned: not expected
  if (read == macplatform::FileRead::kOk && merged == text) {
    Say("unchanged", path);
    return 0;
  }
  if (MakeFolders(macplatform::PathParent(path), 0700) != 0)
    return Fail(kName, "cannot make the folder of " + path + ": " + Why());
  if (sys::WriteFileAtomically(path.c_str(), merged.data(), merged.size(), mode) != 0)
    return Fail(kName, "cannot write " + path + ": " + Why());
  Say(install ? "installed" : "removed from", path);
  return 0;
}

// ---------------------------------------------------------------------------
// Nautilus: one executable script per label, in a folder of its own (a
// submenu "Label"); a script is ours when it carries the marker line.

int Nautilus(bool install, const std::string& macctl, const std::vector<MenuLabel>& labels) {
  const std::string folder = PathJoin(DataHome(), "nautilus/scripts/Label");
  if (install && MakeFolders(folder, 0755) != 0)
    return Fail(kName, "cannot make the folder " + folder + ": " + Why());
  int status = 0;
  for (const MenuLabel& label : labels) {
    std::string leaf = label.name;
    for (char& c : leaf)
      if (c == '/') c = '-';
    const std::string path = PathJoin(folder, leaf), want = NautilusScript(macctl, label);
    macplatform::BoundedRead how;
    how.limit = 64 * 1024;
    std::string text;
    struct stat info = {};
    const macplatform::FileRead read = macplatform::ReadBoundedFile(path, how, &text, &info);
    const bool ours = read == macplatform::FileRead::kOk && text.find(kNautilusScriptMarker) != std::string::npos;
    if (read != macplatform::FileRead::kMissing && !ours) {
      if (install) std::fprintf(stderr, "macctl %s: %s is not ours: left as it is\n", kName, path.c_str());
      continue;
    }
    if (!install) {
      if (!ours) continue;
      if (sys::Unlink(path.c_str()) != 0) status = Fail(kName, "cannot remove " + path + ": " + Why());
      else Say("removed", path);
      continue;
    }
    if (ours && text == want && (info.st_mode & 0111) == 0111) {
      Say("unchanged", path);
      continue;
    }
    if (sys::WriteFileAtomically(path.c_str(), want.data(), want.size(), 0755) != 0) {
      status = Fail(kName, "cannot write " + path + ": " + Why());
      continue;
    }
    Say("installed", path);
  }
  // The submenu goes with its last script; a user's own scripts keep it.
  if (!install) (void)sys::Rmdir(folder.c_str());  // ENOENT, ENOTEMPTY: nothing to do
  return status;
}

int ContextMenu(const Args& args) {
  Args operands;
  if (const int status = ParseOperands(kName, args, &operands)) return status;
  if (operands.empty()) return UsageError(kName, "no verb given");
  const std::string& verb = operands[0];
  if (verb != "install" && verb != "remove") return UsageError(kName, "unknown verb '" + verb + "'");
  if (operands.size() > 1) return UsageError(kName, "unexpected '" + operands[1] + "'");
  if (Home().empty() && (std::getenv("XDG_CONFIG_HOME") == nullptr || std::getenv("XDG_DATA_HOME") == nullptr))
    return Fail(kName, "HOME is not set: the user's folders are unknown");
  const bool install = verb == "install";
  // Two runs at once would each merge the file the other is replacing.
  std::string runtime;
  if (const OSErr err = macplatform::RuntimeDir(&runtime); err != noErr)
    return Fail(kName, "the runtime folder is refused: " + ErrorText(err));
  macplatform::ScopedFlock lock;
  if (lock.Acquire(PathJoin(runtime, "context-menu.lock"), 0600) != 0)
    return Fail(kName, "cannot lock " + PathJoin(runtime, "context-menu.lock") + ": " + Why());
  const std::string macctl = OwnPath();
  // uca.xml is UTF-8 (GLib refuses anything else), and so must its command be.
  if (macplatform::desktop::ValidUtf8(macctl) != macctl)
    return Fail(kName, "the path of this macctl is not UTF-8, which Thunar's file cannot hold: " + macctl);
  const std::vector<MenuLabel> labels = MenuLabels();
  const int thunar = Thunar(install, ThunarActions(macctl, labels));
  const int nautilus = Nautilus(install, macctl, labels);
  if (install && thunar == 0)
    std::printf("Thunar reads its actions when it starts: end a running Thunar with thunar -q.\n");
  return thunar != 0 ? thunar : nautilus;
}

}  // namespace

MACCTL_COMMAND("context-menu",
               "context-menu install|remove  put this user's \"Label\" entries into Thunar's and Nautilus's "
               "context menus (Thunar's uca.xml merged), or take them out",
               ContextMenu, kHelp);

}  // namespace macctl
