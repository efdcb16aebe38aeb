// TransportState.cpp — shared by the server (TransportServer.cpp) and the
// client (TransportClient.cpp), since a send's wait serves incoming events
// too: the one state of a process's transport and the socket addresses.
//
// Sections:
//   1. State        — everything the transport holds, reset in a forked child.
//   2. Sockets      — socket addresses under the runtime folder, peer checks.
//   3. Limits       — the limits in force, settable for tests and tools.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/appleevents/transport/TransportState.h"
#include "platform/core/SysCalls.h"

namespace macplatform::ae::transport {

// ---------------------------------------------------------------------------
// 1. State.

// The limits in force; kept across a fork.
Limits& TheLimits() {
  static Limits limits;
  return limits;
}

namespace {

// Set in a forked child (pthread_atfork), so that finding out whether the
// state was inherited costs no system call per send.
bool gForked = true;
void MarkForked() { gForked = true; }

State& S() {
  static State* state = new State;  // never destroyed: used from atexit
  return *state;
}

}  // namespace

void UnlinkAtExit() {
  State& s = S();
  if (s.owner == ::getpid() && !s.socketPath.empty()) sys::Unlink(s.socketPath.c_str());
}

// A forked child shares its parent's sockets but is another process: it
// drops what it inherited (without touching the parent's socket file) and
// starts over.
State& Current() {
  State& s = S();
  if (!gForked) return s;
  static const bool atforkInstalled = ::pthread_atfork(nullptr, nullptr, MarkForked) == 0;
  (void)atforkInstalled;
  gForked = false;
  const pid_t self = ::getpid();
  if (s.owner == self) return s;
  if (s.owner != 0) {
    if (s.listenerSource != 0) eventloop::RemoveFdSource(s.listenerSource);
    if (s.listener >= 0) sys::Close(s.listener);
    if (s.reserveFd >= 0) sys::Close(s.reserveFd);
    for (auto& [fd, c] : s.servers) c->Close();
    for (auto& [serial, c] : s.clients) c->Close();
    for (auto& [request, desc] : s.replies) AEDisposeDesc(&desc);
    s.servers.clear();
    s.clients.clear();
    s.replies.clear();
    s.waiting.clear();
    s.listener = -1;
    s.listenerSource = 0;
    s.listenerPaused = false;
    s.reserveFd = -1;
    s.budget.Give(s.budget.used());
    s.socketPath.clear();
    s.ownSerial = 0;
    s.ownSerialChecked = -INFINITY;
  }
  s.owner = self;
  return s;
}

// ---------------------------------------------------------------------------
// 2. Sockets.

// Fills a socket address for `name` in the private folder `dir`. A path too
// long for sun_path is reached through /proc/self/fd of the folder, whose
// descriptor goes to *dirFd for the caller to close after bind or connect.
// bdNamErr when the path cannot be put in an address either way (the
// folder's descriptor included: without it the long path has no short form).
OSErr MakeAddress(const std::string& dir, const std::string& name, sockaddr_un* addr, int* dirFd) {
  *dirFd = -1;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr->sun_path) {
    *dirFd = sys::Open(dir.c_str(), O_PATH | O_DIRECTORY);
    if (*dirFd < 0) return bdNamErr;
    path = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) {
      sys::Close(*dirFd);
      *dirFd = -1;
      return bdNamErr;
    }
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return noErr;
}

// Whether the process at the other end of `fd` runs as this user.
bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // getsockopt has no fault-injection wrapper; it only reads the kernel's
  // record of the peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// ---------------------------------------------------------------------------
// 3. Limits.

Limits CurrentLimits() { return TheLimits(); }

void SetLimits(const Limits& limits) {
  TheLimits() = limits;
  Current().budget.set_limit(limits.bufferBudget);
}

}  // namespace macplatform::ae::transport
