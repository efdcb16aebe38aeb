// Desktop.cpp — the desktop folder, the property 'desk', and the visible
// contents of a folder (which is what "every item of the desktop" lists).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "tools/finderd/Finder.h"

namespace finderd {

namespace {

// Uses HOME only when it is an absolute path; otherwise the password entry of the real user ID;
// the empty string when neither gives a home.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings live in this buffer; if they do not fit, getpwuid_r fails and the function
  // falls through to the empty result.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return std::string();
}

}  // namespace

// A relative XDG_DESKTOP_DIR is ignored. Because ItemAtPath follows a final link, a link to a
// folder counts as the desktop; a file gives dirNFErr.
OSErr DesktopFolder(FinderItem* folder) {
  std::string path;
  const char* xdg = std::getenv("XDG_DESKTOP_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    path = xdg;
  } else {
    std::string home = HomeFolder();
    if (home.empty()) return fnfErr;
    path = home + "/Desktop";
  }
  OSErr err = ItemAtPath(path, folder);
  if (err != noErr) return err;
  return folder->isFolder ? OSErr(noErr) : OSErr(dirNFErr);
}

OSErr GetDesktopProperty(const PropertyRef&, DescType requestedType, AEDesc* value) {
  FinderItem desktop;
  OSErr err = DesktopFolder(&desktop);
  if (err != noErr) return err;
  return ItemValue(desktop, requestedType, value);
}

// The property 'desk' stands for exactly one item, so ItemAccessor's one-folder check accepts it
// as a container.
OSErr DesktopItems(const PropertyRef&, std::vector<FinderItem>* items) {
  FinderItem desktop;
  OSErr err = DesktopFolder(&desktop);
  if (err == noErr) items->push_back(desktop);
  return err;
}

OSErr FolderContents(const FinderItem& folder, DescType wantClass, std::vector<FinderItem>* items) {
  std::vector<std::string> names;
  if (macplatform::ListFolder(folder.path, &names) != 0) return macplatform::OSErrFromErrno(errno);
  std::sort(names.begin(), names.end());
  // Avoids a doubled slash when the folder is the root, "/".
  const std::string prefix = !folder.path.empty() && folder.path.back() == '/' ? folder.path : folder.path + "/";
  for (const std::string& name : names) {
    if (name[0] == '.') continue;
    // The item keeps the path it has in this folder, links included.
    FinderItem item;
    if (ItemAtPath(prefix + name, &item) != noErr) continue;  // dangling link, or gone
    // ItemAtPath canonicalises and follows a final link, so the in-folder path is put back: a link
    // "/home/u/Desktop/n" keeps that path, not its target's.
    item.path = prefix + name;
    if (ItemIsOfClass(item, wantClass)) items->push_back(std::move(item));
  }
  return noErr;
}

}  // namespace finderd
