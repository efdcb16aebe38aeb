// Open.cpp — 'aevt'/'odoc': opening items, or an item's information window.
//
//   '----'  the items (a list of aliases, as a rule, or specifiers), or
//           property 'iwnd' of an item
//
// Items are opened with the desktop's opener: the program named by the
// string "Opener" in the domain "com.apple.finder", else xdg-open, started
// with the item's path as its one argument and not waited for (it is
// started from a short-lived child, so it never becomes finderd's zombie).
// The preference is read again for each request, so that a change made by
// another process (`macctl defaults write`) counts at once. An opener that
// cannot be started is an error of the request, and the reply's 'errs' names
// it: "cannot start the opener 'PROGRAM'".
//
// An information window asks the desktop's file manager to show the item's
// properties (org.freedesktop.FileManager1 over the session bus). Whether or
// not a file manager answers, the window is recorded as open; the private
// request 'MPfd'/'wind' lists the recorded windows' paths.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/SysCalls.h"
#include "platform/notifications/FileManager.h"
#include "platform/preferences/CFPreferences.h"
#include "tools/finderd/Finder.h"
#include "tools/finderd/FinderdProtocol.h"

extern char** environ;

namespace finderd {

namespace {

std::deque<std::string> gWindows;

std::string Opener() {
  std::string opener = "xdg-open";
  // Another process may have written since.
  (void)CFPreferencesAppSynchronize(CFSTR("com.apple.finder"));  // a failed reload keeps what this process has
  CFPropertyListRef value = CFPreferencesCopyAppValue(CFSTR("Opener"), CFSTR("com.apple.finder"));
  if (value == nullptr) return opener;
  char buffer[4096];
  if (CFGetTypeID(value) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8) &&
      buffer[0] != '\0')
    opener = buffer;
  CFRelease(value);
  return opener;
}

// Starts `program` with `path` from a child that exits at once, so that the
// program is the init process's to reap.
[[nodiscard]] OSErr StartDetached(const std::string& program, const std::string& path) {
  const pid_t child = macplatform::sys::Fork();
  if (child < 0) return macplatform::OSErrFromErrno(errno);
  if (child == 0) {
    (void)macplatform::sys::Setsid();  // fails only for a group leader, which a new child is not
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    const int error = macplatform::sys::PosixSpawnp(&pid, program.c_str(), argv, environ);
    ::_exit(error);
  }
  int status = 0;
  if (macplatform::sys::RetryInterrupted([&] { return macplatform::sys::Waitpid(child, &status, 0); }) < 0)
    return macplatform::OSErrFromErrno(errno);
  if (!WIFEXITED(status)) return ioErr;
  return macplatform::OSErrFromErrno(WEXITSTATUS(status));
}

[[nodiscard]] OSErr ShowInformation(const FinderItem& item) {
  // No file manager on the bus: the window is the Finder's own record.
  (void)macplatform::desktop::ShowItemProperties(item.path);
  gWindows.push_back(item.path);
  while (gWindows.size() > kWindowLogLimit) gWindows.pop_front();
  return noErr;
}

}  // namespace

OSErr HandleOpenDocuments(const AppleEvent* event, AppleEvent* reply, SInt32) {
  ScopedDesc object;
  OSErr err = AEGetParamDesc(event, keyDirectObject, typeWildCard, &object);
  if (err != noErr) return err;
  std::vector<FinderItem> items;
  if (object.get()->descriptorType == typeObjectSpecifier) {
    ScopedDesc token;
    err = AEResolve(object.get(), kAEIDoMinimum, &token);
    if (err != noErr) return err;
    PropertyRef ref;
    if (token.get()->descriptorType == kPropertyToken && PropertyFromToken(token.get(), &ref) == noErr &&
        ref.code == kInfoWindowProperty && ref.hasOwner) {
      FinderItem owner;
      err = ItemAtPath(ref.owner.path, &owner);
      // A link that leads nowhere is shown as the link it is.
      if (err == fnfErr && DanglingLinkAtPath(ref.owner.path, &owner) == noErr) err = noErr;
      return err != noErr ? err : ShowInformation(owner);
    }
    err = AppendItemsOfToken(token.get(), &items);
  } else {
    err = AppendItemsOfDesc(object.get(), &items);
  }
  if (err != noErr) return err;
  const std::string opener = Opener();
  for (const FinderItem& item : items) {
    err = StartDetached(opener, item.path);
    if (err != noErr) {
      if (WantsReply(reply)) {
        const std::string text = "cannot start the opener '" + opener + "'";
        // Dropped when it cannot be added: the error code is the answer.
        (void)AEPutParamPtr(reply, keyErrorString, typeUTF8Text, text.data(), Size(text.size()));
      }
      return err;
    }
  }
  return noErr;
}

OSErr HandleListWindows(const AppleEvent*, AppleEvent* reply, SInt32) {
  if (!WantsReply(reply)) return noErr;
  ScopedDesc list;
  OSErr err = AECreateList(nullptr, 0, false, &list);
  for (size_t i = 0; err == noErr && i < gWindows.size(); ++i)
    err = AEPutPtr(&list, 0, typeUTF8Text, gWindows[i].data(), Size(gWindows[i].size()));
  if (err == noErr) err = AEPutParamDesc(reply, keyDirectObject, list.get());
  return err;
}

}  // namespace finderd
