// TestSupport.cpp — see TestSupport.h.
#include "testing/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace fs = std::filesystem;

// Makes a fresh folder under TW_TEST_ROOT, or under /tmp when that variable is unset or empty, and
// throws if it cannot. mkdtemp fills in the XXXXXX and needs a writable, NUL-terminated buffer, so
// the template is copied into a vector. It creates the folder with mode 0700, which is then
// widened to 0755.
ScratchDir::ScratchDir() {
  const char* root = std::getenv("TW_TEST_ROOT");
  std::string base = root != nullptr && root[0] != '\0' ? root : "/tmp";
  fs::create_directories(base);
  std::string templ = base + "/tw-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  ::chmod(path_.c_str(), 0755);
}

// The error_code overloads keep the destructor from throwing. A folder that cannot be removed is
// left behind without any report.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Items a test made read-only or immutable must not stop the clean-up.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Creates the home, config, runtime and system folders and points the environment at them through
// Set. Set records each earlier value in saved_ so the destructor can put it back.
PrivateEnvironment::PrivateEnvironment() {
  fs::create_directories(home() + "/Desktop");
  fs::create_directories(config());
  fs::create_directories(runtime());
  fs::create_directories(system());
  ::chmod(runtime().c_str(), 0700);
  Set("HOME", home());
  Set("XDG_RUNTIME_DIR", runtime());
  Set("XDG_CONFIG_HOME", config());
  Set("XDG_DESKTOP_DIR", desktop());
  Set("MACPLATFORM_SYSTEM_DIR", system());
  // DBUS_SESSION_BUS_ADDRESS is recorded here by hand because it is changed with setenv rather
  // than Set. StartBus later overwrites it, and the destructor restores this recorded value, which
  // undoes those changes too.
  saved_.emplace("DBUS_SESSION_BUS_ADDRESS",
                 std::make_pair(std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr,
                                std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : ""));
  // No bus until a test asks for one: nothing reaches the real session.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root() + "/no-bus").c_str(), 1);
}

// The bus is stopped before the variables are restored. A variable that did not exist before is
// unset rather than set to an empty string.
PrivateEnvironment::~PrivateEnvironment() {
  StopSessionBus();
  for (auto& [name, old] : saved_) {
    if (old.first)
      ::setenv(name.c_str(), old.second.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

// The pair holds whether the variable existed and its old text. A variable with an empty value is
// therefore told apart from one that was absent.
void PrivateEnvironment::Set(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  saved_.emplace(name, std::make_pair(old != nullptr, old ? std::string(old) : std::string()));
  ::setenv(name, value.c_str(), 1);
}

namespace {

// Reports whether something is listening on the Unix socket at path. The path must fit in sun_path
// together with its terminator, or the function returns false. The probe socket is closed at once,
// whatever the result.
bool AcceptsConnections(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return accepted;
}

}  // namespace

bool PrivateEnvironment::StartSessionBus() { return StartBus(""); }

// Copies the two GVfs service files from the system D-Bus folder into a private folder the bus can
// activate them from. Returns false if either file is missing, unreadable or empty, since ReadFile
// gives "" in each of those cases.
bool PrivateEnvironment::StartSessionBusWithGVfs() {
  const std::string services = root() + "/bus-services";
  fs::create_directories(services);
  for (const char* name : {"org.gtk.vfs.Daemon.service", "org.gtk.vfs.Metadata.service"}) {
    const std::string service = ReadFile(std::string("/usr/share/dbus-1/services/") + name);
    if (service.empty()) return false;
    WriteFile(services + "/" + name, service);
  }
  return StartBus(services);
}

// Does nothing and returns true when a bus is already running; serviceDir is then ignored. The
// written config makes a session bus on a socket in root() that allows sending to anyone, owning
// any name and eavesdropping.
bool PrivateEnvironment::StartBus(const std::string& serviceDir) {
  if (bus_pid_ > 0) return true;
  std::string socket = root() + "/bus";
  std::string address = "unix:path=" + socket;
  std::string conf = root() + "/bus.conf";
  WriteFile(conf,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" + address +
                "</listen><auth>EXTERNAL</auth>" +
                (serviceDir.empty() ? std::string() : "<servicedir>" + serviceDir + "</servicedir>") +
                "<policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
  // In the child, stdin and stdout go to /dev/null and stderr goes to bus.log, or to /dev/null if
  // the log cannot be opened. execlp searches PATH for dbus-daemon; exit status 127 means the exec
  // itself failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The daemon's own complaints (it cannot raise its file limit when not
    // privileged) go to a log beside the bus, not into the test's output.
    int devnull = ::open("/dev/null", O_RDWR);
    int log = ::open((root() + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(log >= 0 ? log : devnull, 2);
    ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork", "--nopidfile",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  bus_pid_ = pid;
  // The socket file appears at bind, before the daemon listens: wait until a
  // connection is accepted, or a client's first connect may be refused.
  bool up = WaitFor([&] { return AcceptsConnections(socket); }, 20.0);
  // On timeout the daemon is killed and reaped. DBUS_SESSION_BUS_ADDRESS keeps its earlier value.
  if (!up) {
    StopSessionBus();
    return false;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

// SIGTERM is followed by a blocking wait so no zombie is left behind. Resetting bus_pid_ makes a
// second call a no-op and lets StartBus start a new bus.
void PrivateEnvironment::StopSessionBus() {
  if (bus_pid_ <= 0) return;
  ::kill(bus_pid_, SIGTERM);
  int status = 0;
  ::waitpid(bus_pid_, &status, 0);
  bus_pid_ = -1;
}

// Runs body in a forked child and returns the string it produced, passed back through a pipe. The
// parent reads until EOF, which comes once the child's write end closes at _exit. It then reaps
// the child and appends " (child died)" if the child did not exit with 0, for example when body
// crashed.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child died)";
  return report;
}

// Mounts an empty tmpfs over folder, then binds back any of the TW_BIN_DIR parent and TW_TEST_ROOT
// that lie inside it. Returns "" on success, or a description of the first step that failed. The
// mounts apply to the calling process's mount namespace.
std::string HideFolderKeepingBuild(const std::string& folder) {
  std::error_code error;
  const fs::path hidden = fs::canonical(folder, error);
  if (error) return "cannot resolve " + folder + ": " + error.message();
  // The folders to keep that lie under the hidden one, outermost only (the
  // test root and the programs are often both inside one build folder).
  std::vector<fs::path> keep;
  for (const char* name : {"TW_BIN_DIR", "TW_TEST_ROOT"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    fs::path path = fs::canonical(value, error);
    if (error) continue;  // not there yet: nothing to keep
    // The programs find their libraries beside bin/, in the build folder.
    if (std::string(name) == "TW_BIN_DIR") path = path.parent_path();
    // Compares paths component by component. With hidden /w/build, the path /w/build/bin is kept,
    // but /w/buildx is not. A path equal to hidden is kept as well.
    auto [under, rest] = std::mismatch(hidden.begin(), hidden.end(), path.begin(), path.end());
    (void)rest;
    if (under == hidden.end()) keep.push_back(path);
  }
  // Sorting puts a folder before the folders beneath it, for example /w/build before
  // /w/build/test. The loop below can then drop any path that lies under the last one it kept.
  std::sort(keep.begin(), keep.end());
  std::vector<fs::path> outermost;
  for (const fs::path& path : keep) {
    if (!outermost.empty()) {
      const fs::path& last = outermost.back();
      auto [under, rest] = std::mismatch(last.begin(), last.end(), path.begin(), path.end());
      (void)rest;
      if (under == last.end()) continue;
    }
    outermost.push_back(path);
  }
  // Held open across the mount, which hides their paths.
  std::vector<int> held;
  auto close_held = [&held] {
    for (int fd : held) ::close(fd);
  };
  // The O_PATH descriptors are opened before the mount because, once the tmpfs covers these paths,
  // only the descriptors still reach the original folders.
  for (const fs::path& path : outermost) {
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      close_held();
      return "cannot open " + path.string() + ": " + std::strerror(errno);
    }
    held.push_back(fd);
  }
  // Mode 1777 makes the new folder writable by everyone, with the sticky bit set.
  if (::mount("tmpfs", hidden.c_str(), "tmpfs", 0, "mode=1777") != 0) {
    close_held();
    return "cannot mount a fresh " + hidden.string() + ": " + std::strerror(errno);
  }
  std::string report;
  // Stops at the first failure. Each mount point is first created inside the new tmpfs and then
  // bound from the held original through /proc/self/fd/N.
  for (size_t i = 0; i < outermost.size() && report.empty(); ++i) {
    const std::string source = "/proc/self/fd/" + std::to_string(held[i]);
    fs::create_directories(outermost[i], error);
    if (error || ::mount(source.c_str(), outermost[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      report = "cannot bind " + outermost[i].string() + " back: " + (error ? error.message() : std::strerror(errno));
  }
  // The descriptors can be closed now, because the bind mounts keep the original folders
  // reachable.
  close_held();
  return report;
}

// Without TW_BIN_DIR, the path is relative to the current working directory.
std::string BinPath(const std::string& name) {
  const char* dir = std::getenv("TW_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// Leaves an existing TW_BIN_DIR untouched. If /proc/self/exe cannot be read, the variable stays
// unset and BinPath falls back to ".".
void DefaultBinDirToOwnFolder() {
  if (std::getenv("TW_BIN_DIR") != nullptr) return;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) ::setenv("TW_BIN_DIR", self.parent_path().c_str(), 1);
}

// An argv[0] without a slash is resolved through BinPath, because execv does not search PATH. The
// argument pointers are built before the fork, and env is applied only in the child, so the
// caller's environment does not change.
Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  if (argv.empty()) throw std::invalid_argument("empty argv");
  if (argv[0].find('/') == std::string::npos) argv[0] = BinPath(argv[0]);
  std::string out = io_ / "stdout";
  std::string err = io_ / "stderr";
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

// A child that was never reaped is killed and waited for, so it neither outlives the object nor
// stays a zombie.
Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

// Polls without blocking. Once the child is reaped its status is cached, because a process can be
// waited for only once. Any other waitpid result counts as still running.
bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

// Returns -1 on timeout and leaves the child running. A child killed by a signal gives 128 plus
// the signal number, for example 137 for SIGKILL.
int Child::Wait(double seconds) {
  if (!reaped_) {
    bool done = WaitFor([&] { return !running(); }, seconds);
    if (!done) return -1;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

// Does nothing after the child is reaped, so a process id the system may have reused is not
// signalled.
void Child::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

std::string Child::Stdout() const { return ReadFile(io_ / "stdout"); }
std::string Child::Stderr() const { return ReadFile(io_ / "stderr"); }

// On timeout this returns -1 with whatever output exists so far. The Child destructor then kills
// the process.
int Run(std::vector<std::string> argv, std::string* out, std::string* err, double seconds,
        std::map<std::string, std::string> env) {
  Child child(std::move(argv), std::move(env));
  int status = child.Wait(seconds);
  if (out != nullptr) *out = child.Stdout();
  if (err != nullptr) *err = child.Stderr();
  return status;
}

// For a line such as "VmRSS:   1234 kB", stol skips the leading spaces and stops at " kB", giving
// 1234. Returns -1 when the field or the file is absent.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = field + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// When pid is the calling process, the count includes the descriptor that the iterator itself
// holds open.
int OpenDescriptorCount(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return -1;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) ++n;
  return error ? -1 : n;
}

// The condition is always tested at least once, even when seconds is 0, and once more at the
// deadline. The pause doubles from 200 µs (200, 400, … 12800, 25600) and stops growing once it
// reaches 20 ms or more, so it never exceeds 25.6 ms.
bool WaitFor(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::microseconds(200);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

// A missing or unreadable file gives "", the same result as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates any existing file. A failure to open or write is not reported.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Returns "" when /usr/bin/gio is absent, exits with a nonzero status, or prints no content-type
// line. From "standard::content-type: text/plain\n", it returns "text/plain".
std::string GioContentType(const std::string& path) {
  std::string out;
  if (::access("/usr/bin/gio", X_OK) != 0 || Run({"/usr/bin/gio", "info", "-a", "standard::content-type", path}, &out) != 0)
    return "";
  const std::string key = "standard::content-type: ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  return out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace tw::test
