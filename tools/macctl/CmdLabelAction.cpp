// macctl label-action — the main job run from a file manager's context menu
// (the "Label" entries that `macctl context-menu install` and the system-wide
// install put there):
//
//   macctl label-action [--nautilus] [--timeout SECONDS] LABEL [--] PATH...
//
// exactly as set-label mode runs it: the Finder's selection becomes exactly
// the PATHs, `twhelper LABEL` labels them (the Finder redraws each one and
// the change is announced), and then each item's label is read back. The
// selection arrives as arguments, one per item, whatever bytes a name
// holds; nothing here hands a name to a shell.
//
// Without a running Finder it is started first: the user unit
// (systemctl --user start finderd.service), else the finderd beside this
// macctl (or on PATH), waited for until --timeout. Runs are serialised by a
// lock in the runtime folder, so that two menu choices made quickly never
// label each other's selection.
//
// A file manager shows no terminal: every failure is said on standard error
// and in a desktop notification (org.freedesktop.Notifications), and the
// exit status is 1 (2 for a usage error).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/files/FinderFlags.h"
#include "platform/files/Files.h"
#include "platform/notifications/DesktopNotice.h"
#include "platform/processes/Processes.h"
#include "tools/macctl/Command.h"
#include "tools/macctl/FinderItemVerbs.h"
#include "tools/macctl/LabelNames.h"
#include "tools/macctl/MenuFiles.h"
#include "tools/macctl/Options.h"

extern char** environ;

namespace macctl {
namespace {

namespace sys = macplatform::sys;

constexpr const char* kName = "label-action";
constexpr double kStartSeconds = 15;

const char kHelp[] =
    "usage: macctl label-action [--nautilus] [--timeout SECONDS] LABEL [--] PATH...\n"
    "  what the file managers' \"Label\" menu entries run: the Finder's selection\n"
    "  becomes exactly the PATHs, `twhelper LABEL` labels them (the Finder redraws\n"
    "  each and the change is announced), and each item's label is read back\n"
    "  LABEL is 0 to 7 or a label's name (Red); a Finder that is not running is\n"
    "  started (finderd.service through systemctl --user, else finderd itself)\n"
    "  --nautilus          as a Nautilus script is run: PATHs may be relative to\n"
    "                      the current folder or file:// URIs, and with none,\n"
    "                      NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (one a line) names them\n"
    "  --timeout SECONDS   how long to wait for a Finder that was started (15)\n"
    "  a failure is said on standard error and in a desktop notification, and\n"
    "  the exit status is 1\n";

// Says what failed on standard error (unless `said` already) and on the
// desktop; `status` back.
int Report(int status, const std::string& labelName, const std::string& what, bool said = false) {
  if (!said && status == 2) UsageError(kName, what);
  if (!said && status != 2) Fail(kName, what);
  macplatform::desktop::DesktopNotice notice;
  notice.application = "Tintwell";
  notice.icon = "dialog-error";
  notice.summary = labelName.empty() ? "Could not label the items" : "Could not label the items " + labelName;
  notice.body = what;
  if (const OSErr err = macplatform::desktop::ShowDesktopNotice(notice); err != noErr)
    std::fprintf(stderr, "macctl %s: no desktop notification could be shown either: %s\n", kName,
                 ErrorText(err).c_str());
  return status;
}

// The folder this macctl runs from ("" when /proc cannot tell).
std::string OwnFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = sys::Readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || size_t(n) >= buffer.size()) return "";
  return macplatform::PathParent(std::string(buffer.data(), size_t(n)));
}

// A program of this product: the one beside this macctl, so that an install
// (or a build) runs its own; else its name, found on PATH.
std::string Sibling(const char* name) {
  const std::string folder = OwnFolder();
  if (!folder.empty()) {
    const std::string path = macplatform::PathJoin(folder, name);
    if (sys::Faccessat(AT_FDCWD, path.c_str(), X_OK, 0) == 0) return path;
  }
  return name;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  for (int tries = 0; tries < 8; ++tries) {
    if (sys::Getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "scheme://...": Nautilus names an item it has no local path for (or, in
// some views, any item) by its URI. A relative path never looks so: its
// parts are never empty.
bool LooksLikeUri(const std::string& word) {
  const size_t colon = word.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = word[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return std::isalpha(static_cast<unsigned char>(word[0]));
}

// The local path of a file:// URI ("file:///a%20b", "file://localhost/a");
// false for another scheme, another host or a bad escape.
bool PathOfFileUri(const std::string& uri, std::string* path) {
  std::string rest;
  if (uri.rfind("file:///", 0) == 0) rest = uri.substr(7);
  else if (uri.rfind("file://localhost/", 0) == 0) rest = uri.substr(16);
  else return false;
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path->push_back(rest[i]);
      continue;
    }
    const int high = i + 1 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    path->push_back(char(high * 16 + low));
    i += 2;
  }
  return !path->empty() && path->find('\0') == std::string::npos;
}

// The items, each as an absolute path. False with `problem` set when one
// cannot be one.
bool ItemPaths(const Args& operands, bool nautilus, Args* paths, std::string* problem) {
  Args words = operands;
  if (nautilus && words.empty()) {
    // Newline-separated, so a name holding a newline cannot come whole
    // this way: Nautilus's arguments are preferred whenever there are any.
    const char* list = std::getenv("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS");
    std::string entry;
    for (const char* p = list != nullptr ? list : ""; *p != '\0'; ++p) {
      if (*p != '\n') {
        entry.push_back(*p);
        continue;
      }
      if (!entry.empty()) words.push_back(entry);
      entry.clear();
    }
    if (!entry.empty()) words.push_back(entry);
  }
  std::string here;
  for (const std::string& word : words) {
    std::string path = word;
    if (nautilus && LooksLikeUri(word) && !PathOfFileUri(word, &path)) {
      *problem = word + ": not an item of this computer's file system";
      return false;
    }
    if (path.empty()) {
      *problem = "an empty path was given";
      return false;
    }
    if (path[0] != '/') {
      if (here.empty()) here = CurrentFolder();
      if (here.empty()) {
        *problem = path + ": the current folder cannot be read: " + ErrorText(macplatform::OSErrFromErrno(errno));
        return false;
      }
      path = macplatform::PathJoin(here, path);
    }
    // Before any Finder is started for it.
    struct stat st;
    if (sys::Lstat(path.c_str(), &st) != 0) {
      *problem = path + ": " + ErrorText(macplatform::OSErrFromErrno(errno));
      return false;
    }
    paths->push_back(path);
  }
  if (paths->empty()) {
    *problem = "no item was given: the file manager passed no selection";
    return false;
  }
  return true;
}

// Runs `argv` and waits for it: its exit status, 128+signal when killed, or
// -1 with errno when it could not be started. `quiet`: its output goes to
// /dev/null.
int RunAndWait(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t child = sys::Fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    errno = error;
    return -1;
  }
  if (child == 0) {
    // In the child: only async-signal-safe calls until the exec. A failed
    // exec sends its errno up the pipe.
    if (quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
    }
    ::execvp(args[0], args.data());
    const int error = errno;
    (void)!::write(pipeFds[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  int execError = 0;
  const ssize_t got = sys::RetryInterrupted([&] { return ::read(pipeFds[0], &execError, sizeof execError); });
  ::close(pipeFds[0]);
  int status = 0;
  if (sys::RetryInterrupted([&] { return sys::Waitpid(child, &status, 0); }) < 0) return -1;
  if (got == sizeof execError) {
    errno = execError;
    return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Starts `program` from a child that exits at once, so that it outlives
// this macctl and is the init process's to reap; its standard streams go
// to /dev/null. 0, or the errno of the start.
int StartDetached(const std::string& program) {
  const pid_t child = sys::Fork();
  if (child < 0) return errno;
  if (child == 0) {
    (void)sys::Setsid();  // fails only for a group leader, which a new child is not
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::_exit(sys::PosixSpawnp(&pid, program.c_str(), argv, environ));
  }
  int status = 0;
  if (sys::RetryInterrupted([&] { return sys::Waitpid(child, &status, 0); }) < 0) return errno;
  return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

// Waits until a Finder is registered or `seconds` have passed.
bool WaitForFinder(double seconds, ProcessSerialNumber* finder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (FindFinder(finder) == noErr) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The running Finder, started when there is none. "" or what failed.
std::string EnsureFinder(double seconds, ProcessSerialNumber* finder) {
  const OSErr err = FindFinder(finder);
  if (err == noErr) return "";
  if (err != procNotFound) return "cannot read the process list: " + ErrorText(err);
  // The user's own unit first: systemd then keeps the Finder as the
  // session's. Without systemd, or without the unit, the program itself.
  const int unit = RunAndWait({"systemctl", "--user", "--quiet", "start", "finderd.service"}, true);
  std::string how = "systemctl --user start finderd.service";
  if (unit != 0) {
    const std::string program = Sibling("finderd");
    const int error = StartDetached(program);
    if (error != 0)
      return "the Finder is not running, and neither finderd.service nor " + program + " could be started: " +
             ErrorText(macplatform::OSErrFromErrno(error));
    how = program;
  }
  if (!WaitForFinder(seconds, finder))
    return "the Finder was started (" + how + ") but did not register within " + SecondsText(seconds);
  return "";
}

// The label of the item at `path`, or an error.
[[nodiscard]] OSErr ReadLabel(const std::string& path, int* label) {
  FSRef ref;
  FSCatalogInfo info;
  OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (err == noErr) err = FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr);
  if (err == noErr) *label = (macplatform::files::FinderFlagsOf(info) >> 1) & 7;
  return err;
}

int LabelAction(const Args& args) {
  enum { kNautilus, kTimeout };
  bool nautilus = false;
  double seconds = kStartSeconds;
  Args operands;
  std::string problem;
  const int status = ParseOptions(
      kName, args, {{"nautilus", 0, false}, {"timeout", 0, true}},
      [&](size_t option, const std::string& value) {
        if (option == kNautilus) nautilus = true;
        if (option == kTimeout) {
          TimeOut timeout;
          if (const int bad = ParseTimeOut(kName, value, &timeout)) return bad;
          seconds = timeout.seconds;
        }
        return 0;
      },
      &operands);
  if (status != 0) return Report(status, "", "bad arguments (see macctl help label-action)", true);
  if (operands.empty()) return Report(2, "", "no label given");
  const int label = ParseLabel(operands[0]);
  if (label < 0) return Report(2, "", "'" + operands[0] + "' is not a label: give 0 to 7 or a label's name");
  const std::string name = LabelName(label);
  Args paths;
  if (!ItemPaths(Args(operands.begin() + 1, operands.end()), nautilus, &paths, &problem))
    return Report(1, name, problem);

  std::string runtime;
  if (const OSErr err = macplatform::RuntimeDir(&runtime); err != noErr)
    return Report(1, name, "the runtime folder is refused: " + ErrorText(err));
  macplatform::ScopedFlock lock;
  if (lock.Acquire(macplatform::PathJoin(runtime, "label-action.lock"), 0600) != 0)
    return Report(1, name, "cannot lock " + macplatform::PathJoin(runtime, "label-action.lock") + ": " +
                               ErrorText(macplatform::OSErrFromErrno(errno)));

  ProcessSerialNumber finder = {0, 0};
  problem = EnsureFinder(seconds, &finder);
  if (!problem.empty()) return Report(1, name, problem);
  TheFinderRun().finder = finder.lowLongOfPSN;
  SelectionFailure failure;
  if (const OSErr err = SetFinderSelection(finder, paths, &failure); err != noErr) {
    if (failure.step == SelectionFailure::kPath || failure.step == SelectionFailure::kAlias)
      return Report(1, name, failure.path + ": " + ErrorText(err));
    return Report(1, name, "the Finder refused the selection: " + ErrorText(err));
  }

  const std::string twhelper = Sibling("twhelper");
  const int exit = RunAndWait({twhelper, std::to_string(label)}, false);
  if (exit < 0)
    return Report(1, name, "cannot run " + twhelper + ": " + ErrorText(macplatform::OSErrFromErrno(errno)));
  if (exit != 0) return Report(1, name, twhelper + " " + std::to_string(label) + " failed (exit status " +
                                            std::to_string(exit) + ")");

  // twhelper says nothing of an item it could not label: each is read back.
  std::string unlabelled;
  size_t count = 0;
  for (const std::string& path : paths) {
    int now = -1;
    const OSErr err = ReadLabel(path, &now);
    if (err == noErr && now == label) continue;
    ++count;
    unlabelled += "\n" + path + (err != noErr ? ": " + ErrorText(err) : ": its label is still " + LabelName(now));
  }
  if (count > 0)
    return Report(1, name, std::to_string(count) + " of " + std::to_string(paths.size()) + " items kept their label:" +
                               unlabelled);
  return 0;
}

}  // namespace

MACCTL_COMMAND("label-action",
               "label-action [--nautilus] [--timeout SECONDS] LABEL PATH...  label items as the file managers' "
               "Label menu does: they become the Finder selection, twhelper LABEL labels them",
               LabelAction, kHelp);

}  // namespace macctl
