// TestSupport.h — what tests share: scratch folders, a private environment
// (runtime folder, configuration, home, session bus), child processes, and
// waiting for a condition with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw::test {

// A fresh folder under $TW_TEST_ROOT (else /tmp), removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DESKTOP_DIR and
// MACPLATFORM_SYSTEM_DIR at folders of a scratch dir, so a test never touches
// the real user's state; restores the old values when it goes away.
// StartSessionBus() starts a private dbus-daemon and sets
// DBUS_SESSION_BUS_ADDRESS; the daemon is stopped by its pid at the end.
class PrivateEnvironment {
 public:
  PrivateEnvironment();
  ~PrivateEnvironment();
  PrivateEnvironment(const PrivateEnvironment&) = delete;
  PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

  const std::string& root() const { return scratch_.path(); }
  std::string home() const { return root() + "/home"; }
  std::string runtime() const { return root() + "/run"; }
  std::string config() const { return root() + "/home/.config"; }
  std::string desktop() const { return root() + "/home/Desktop"; }
  std::string system() const { return root() + "/system"; }

  // Starts a private session bus; false when dbus-daemon is missing.
  bool StartSessionBus();
  // The same bus, on which GVfs (gvfsd and gvfsd-metadata, started on first
  // use from copies of their service files) can be activated, so that label
  // writes keep GVfs metadata and `gio info` reads it back; its database is
  // under home(). false also when GVfs is not installed.
  bool StartSessionBusWithGVfs();
  void StopSessionBus();

 private:
  ScratchDir scratch_;
  std::map<std::string, std::pair<bool, std::string>> saved_;
  pid_t bus_pid_ = -1;
  bool StartBus(const std::string& serviceDir);
  void Set(const char* name, const std::string& value);
};

// A program started with fork/exec; standard output and error go to files.
class Child {
 public:
  // argv[0] is a path or the name of a program in $TW_BIN_DIR.
  explicit Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~Child();  // kills the child if it is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit; returns the exit status, 128+signal when killed, or
  // -1 when the deadline passed (the child is left running).
  int Wait(double seconds = 30.0);
  void Signal(int sig);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  ScratchDir io_;
};

// Runs a program to its end; returns its exit status (or -1 on timeout).
int Run(std::vector<std::string> argv, std::string* out = nullptr, std::string* err = nullptr,
        double seconds = 60.0, std::map<std::string, std::string> env = {});

// GIO's content type of `path` from the gio program ("" when it cannot be
// run): an independent answer to check ours against.
std::string GioContentType(const std::string& path);

// Runs `body` in a forked child (for what a test may not do in its own
// process: change its uid, enter a mount namespace) and returns what the
// body reported: "" for success, by convention "SKIP ..." when the machine
// cannot do what the test needs. " (child died)" is appended when the child
// did not exit normally.
std::string InChild(const std::function<std::string()>& body);

// Mounts an empty tmpfs (mode 1777) over `folder` in the calling process's
// own mount namespace (unshared, with / made private, so nothing outside the
// process sees it) and binds back, at the same paths, what the tests need
// that lay under it: the build folder (the one around $TW_BIN_DIR, which
// holds the programs' shared libraries too) and the test root
// ($TW_TEST_ROOT). So a test that hides /tmp still runs the programs of a
// checkout under /tmp. Returns "" or what failed.
std::string HideFolderKeepingBuild(const std::string& folder);

// Path of a built program: $TW_BIN_DIR/name.
std::string BinPath(const std::string& name);

// For a program run by hand (a benchmark): when TW_BIN_DIR is unset, sets it
// to the folder of this program, where the other built programs sit. Set
// before children start, so that they find the programs too.
void DefaultBinDirToOwnFolder();

// A figure in KiB from /proc/PID/status ("VmRSS", "VmHWM", "VmData"); -1
// when the process or the field is not there.
long StatusKiB(pid_t pid, const std::string& field);

// How many descriptors process `pid` has open; -1 when it is not there.
int OpenDescriptorCount(pid_t pid);

// Polls `condition` until it is true or `seconds` have passed; returns its
// last value. The deadline is generous on purpose: it is not a timing test.
bool WaitFor(const std::function<bool()>& condition, double seconds = 20.0);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

}  // namespace tw::test
