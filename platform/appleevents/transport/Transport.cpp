// Transport.cpp — Apple events between processes: the listening socket,
// connections to other processes, and AESend.
//
// Sections:
//   1. State        — everything the transport holds, reset in a forked child.
//   2. Sockets      — socket addresses under the runtime folder, peer checks.
//   3. Receiving    — the listener and its connections; dispatch of events.
//   3a. Limits      — connections, buffered bytes, idle connections, descriptors.
//   4. Connecting   — one kept connection per target process.
//   5. Waiting      — the wait for delivery or a reply, serving others meanwhile.
//   6. AESend       — addresses, events to the own process, send modes.
//
// A process that installs a handler listens on RuntimeSubdir("ae")/<pid>, a
// Unix stream socket in a folder only its user can reach; the listener and
// every connection are event loop sources, so events are dispatched on the
// main thread from RunApplicationEventLoop and RunCurrentEventLoop. A sender
// opens one connection per target process and keeps it; the target answers
// on the same connection. While a send waits, it polls its connection, the
// listener and the incoming connections itself, so events that arrive then
// (the target asking something back, for instance) are still answered.
//
// No peer may take the process over (section 3a): incoming connections are
// served one event per turn each, a connection is not read while the replies
// it was sent wait for its peer, large frames and replies share one budget,
// and idle connections are closed. Running out of descriptors, the process
// accepts and closes the connections it cannot keep (with a descriptor held
// in reserve for that) and goes on serving the ones it has.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/appleevents/AEDispatch.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/Connection.h"
#include "platform/appleevents/transport/Limits.h"
#include "platform/core/Clock.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/eventloop/EventLoopSources.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"

namespace macplatform::ae {

namespace {

using transport::Connection;
using transport::Frame;
using ConnectionPtr = std::shared_ptr<Connection>;
using transport::Limits;

// kAEDefaultTimeout: two minutes, in ticks.
constexpr SInt32 kDefaultTimeoutTicks = 2 * 60 * 60;
constexpr double kTick = 1.0 / 60.0;
// Before the idle procedure has said how long it may sleep, it is first
// called after one tick without a reply.
constexpr SInt32 kFirstIdleTicks = 1;

// ---------------------------------------------------------------------------
// 1. State.

// The limits in force; kept across a fork.
Limits& TheLimits() {
  static Limits limits;
  return limits;
}

struct State {
  pid_t owner = 0;           // the process this state belongs to
  int listener = -1;
  eventloop::SourceId listenerSource = 0;
  bool listenerPaused = false;  // out of descriptors, no reserve: not polled
  int reserveFd = -1;        // spent to accept and close when descriptors run out
  transport::Budget budget{TheLimits().bufferBudget};
  EventLoopTimerRef sweepTimer = nullptr;  // a forked child's loop still has it
  std::string socketPath;    // unlinked at exit by its owner
  std::map<int, ConnectionPtr> servers;          // accepted, by fd
  std::map<UInt32, ConnectionPtr> clients;       // to other processes, by serial
  std::map<UInt32, AEDesc> replies;              // arrived, by request number
  std::set<UInt32> waiting;                      // requests a send waits for
  UInt32 nextRequest = 1;
  UInt32 ownSerial = 0;      // the process's own serial number, as last checked
  double ownSerialChecked = -INFINITY;
};

// Set in a forked child (pthread_atfork), so that finding out whether the
// state was inherited costs no system call per send.
bool gForked = true;
void MarkForked() { gForked = true; }

State& S() {
  static State* state = new State;  // never destroyed: used from atexit
  return *state;
}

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
bool MakeAddress(const std::string& dir, const std::string& name, sockaddr_un* addr, int* dirFd) {
  *dirFd = -1;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr->sun_path) {
    *dirFd = sys::Open(dir.c_str(), O_PATH | O_DIRECTORY);
    if (*dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) {
      sys::Close(*dirFd);
      *dirFd = -1;
      return false;
    }
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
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
// 3. Receiving.

void WatchServer(const ConnectionPtr& c);
void RemoveServer(const ConnectionPtr& c);
void SweepIdle(bool force);

// Answers request `request` with an empty reply carrying `error` under
// 'errn': for frames that cannot be handled (too large for the budget, or
// not an Apple event), so their sender learns it at once.
void SendErrorReply(Connection& c, UInt32 request, SInt32 error) {
  if (c.closed()) return;
  AppleEvent reply{typeNull, nullptr};
  if (AECreateAppleEvent(kCoreEventClass, kAEAnswer, nullptr, kAutoGenerateReturnID, kAnyTransactionID,
                         &reply) == noErr &&
      AEPutParamPtr(&reply, keyErrorNumber, typeSInt32, &error, sizeof error) == noErr) {
    // Small enough to fit any budget; if the peer has gone there is nobody to tell.
    (void)c.SendFrame(transport::kFrameReply, request, 0, reply);
  }
  AEDisposeDesc(&reply);
}

// On receipt an event's 'addr' becomes its sender; the address it was sent
// to stays readable as 'from' (keyOriginalAddressAttr).
OSErr MarkReceived(AppleEvent* event, UInt32 senderSerial) {
  DescType type = typeNull;
  UInt8 target[16];
  Size size = 0;
  if (AEGetAttributePtr(event, keyAddressAttr, typeWildCard, &type, target, sizeof target, &size) == noErr &&
      size <= Size(sizeof target)) {
    OSErr err = SetReceivedAttribute(event, keyOriginalAddressAttr, type, target, size);
    if (err != noErr) return err;
  }
  const ProcessSerialNumber sender{0, senderSerial};
  return SetReceivedAttribute(event, keyAddressAttr, typeProcessSerialNumber, &sender, sizeof sender);
}

void DispatchFrame(Connection& c, Frame& frame) {
  // Failure leaves the event as it came; it is dispatched all the same.
  (void)MarkReceived(&frame.desc, frame.senderSerial);
  if (frame.kind == transport::kFrameEventNoReply) {
    AEDesc none{typeNull, nullptr};
    // Nobody waits for an answer: a handler's error has nowhere to go.
    (void)DispatchAppleEvent(&frame.desc, &none);
    AEDisposeDesc(&none);
    return;
  }
  AppleEvent reply{typeNull, nullptr};
  const OSErr made = CreateReplyFor(&frame.desc, &reply);
  if (made != noErr) {
    // A well-formed frame that carries no Apple event: its sender waits for
    // an answer, so it gets one.
    SendErrorReply(c, frame.request, made);
    return;
  }
  // A handler's error travels in the reply (its 'errn'), not in the result.
  (void)DispatchAppleEvent(&frame.desc, &reply);
  if (!c.closed()) {
    const OSErr sent = c.SendFrame(transport::kFrameReply, frame.request, 0, reply);
    // Too large (or unflattenable), or no room in the budget: the sender
    // still learns that it failed.
    if (sent == paramErr || sent == memFullErr) SendErrorReply(c, frame.request, memFullErr);
  }
  AEDisposeDesc(&reply);
}

// What a server connection waits for. While replies wait for its peer it is
// not read (back-pressure: a peer that does not read cannot make the
// process queue replies); while it has an event ready it waits to be
// writable, which is at once unless its peer has stopped reading.
short EventsFor(const Connection& c) {
  if (c.dispatching) return 0;
  if (c.HasOutput() || !c.pending.empty() || c.HasCompleteFrame()) return POLLOUT;
  return POLLIN;
}

// One handler call for the next event of `c`. While it runs the connection
// is neither read nor dispatched from (a handler may run the loop): its
// next events wait until the handler returns, so they are handled in the
// order sent.
void DispatchNext(const ConnectionPtr& c) {
  Frame frame = c->pending.front();
  c->pending.pop_front();
  c->dispatching = true;
  if (c->source != 0) eventloop::SetFdSourceEvents(c->source, 0);
  DispatchFrame(*c, frame);
  AEDisposeDesc(&frame.desc);
  c->dispatching = false;
}

// Serves an incoming connection for one turn: sends what waits, reads when
// nothing waits, and handles at most one event, so that every connection
// gets its turn however much one peer sends.
void ServeConnection(const ConnectionPtr& c, short revents) {
  if (c->dispatching) return;
  if ((revents & POLLOUT) != 0 && c->HasOutput() && c->Flush() && !c->HasOutput()) c->lastActive = MonotonicSeconds();
  if (!c->closed() && !c->HasOutput() && c->pending.empty() &&
      (c->HasCompleteFrame() || (revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
    std::vector<Frame> frames;
    const Connection::ReadResult read = c->ReadFrames(&frames, 1);
    if (!frames.empty()) c->lastActive = MonotonicSeconds();
    for (Frame& f : frames) c->pending.push_back(f);
    if (read.overBudget) {
      // Refused rather than waited for: the budget may stay full for long.
      if (read.kind == transport::kFrameEventWantsReply) SendErrorReply(*c, read.request, memFullErr);
      c->Close();
    }
  }
  if (!c->pending.empty() && !c->HasOutput()) DispatchNext(c);
  if (c->closed()) {
    // What the peer sent before it went is still handled (events that want
    // no reply, above all); there is nobody left to answer.
    std::vector<Frame> rest;
    c->ReadFrames(&rest);
    for (Frame& f : rest) c->pending.push_back(f);
    while (!c->pending.empty()) DispatchNext(c);
    RemoveServer(c);
    return;
  }
  eventloop::SetFdSourceEvents(c->source, EventsFor(*c));
}

void WatchServer(const ConnectionPtr& c) {
  std::weak_ptr<Connection> weak = c;
  c->source = eventloop::AddFdSource(c->fd(), POLLIN, [weak](short revents) {
    if (ConnectionPtr live = weak.lock()) ServeConnection(live, revents);
  });
}

// ---------------------------------------------------------------------------
// 3a. Limits.

void PauseListener(bool paused) {
  State& s = Current();
  s.listenerPaused = paused;
  if (s.listenerSource != 0) eventloop::SetFdSourceEvents(s.listenerSource, paused ? 0 : POLLIN);
}

void TakeReserve() {
  State& s = Current();
  if (s.reserveFd < 0) s.reserveFd = sys::Open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void RemoveServer(const ConnectionPtr& c) {
  State& s = Current();
  for (auto it = s.servers.begin(); it != s.servers.end(); ++it) {
    if (it->second == c) {
      s.servers.erase(it);
      break;
    }
  }
  // A descriptor came free: the reserve, then the listener, can have one.
  if (s.listenerPaused) {
    TakeReserve();
    PauseListener(false);
  }
}

// Closes the incoming connections that have nothing in progress and have
// been idle for the idle time; `force` checks even if the last check was
// recent. The check costs one pass over the connections, so unforced checks
// run at most every tenth of the idle time.
void SweepIdle(bool force) {
  State& s = Current();
  static double lastSweep = -INFINITY;
  const double now = MonotonicSeconds();
  const double idle = TheLimits().idleSeconds;
  if (!force && now - lastSweep < idle / 10) return;
  lastSweep = now;
  std::vector<ConnectionPtr> stale;
  for (auto& [fd, c] : s.servers)
    if (!c->dispatching && c->pending.empty() && now - c->lastActive >= idle) stale.push_back(c);
  for (const ConnectionPtr& c : stale) {
    c->Close();
    ServeConnection(c, 0);  // hands out what was complete, then removes it
  }
}

// How often the loop's sweep runs, and how often a listener paused for
// want of descriptors is tried again.
double SweepSeconds() { return std::clamp(TheLimits().idleSeconds / 4, 0.05, 5.0); }

// A paused listener listens again once the reserve can be had.
void TryToResumeListener() {
  State& s = Current();
  if (!s.listenerPaused) return;
  TakeReserve();
  if (s.reserveFd >= 0) PauseListener(false);
}

void SweepTimer(EventLoopTimerRef, void*) {
  SweepIdle(true);
  TryToResumeListener();
}

// Out of descriptors: the reserve is spent on taking the next connection
// off the queue and closing it, so that its peer learns at once and the
// listener does not stay readable for ever. Without a reserve the listener
// is paused until a descriptor comes free. False when nothing was taken.
bool RefuseOneWithReserve() {
  State& s = Current();
  if (s.reserveFd < 0) TakeReserve();
  if (s.reserveFd < 0) {
    PauseListener(true);
    return false;
  }
  sys::Close(s.reserveFd);
  s.reserveFd = -1;
  const int fd = sys::Accept(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) sys::Close(fd);
  TakeReserve();
  if (s.reserveFd < 0) PauseListener(true);
  return fd >= 0;
}

void AcceptAll() {
  State& s = Current();
  SweepIdle(false);
  for (;;) {
    const int fd = sys::Accept(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) {
        SweepIdle(true);
        if (RefuseOneWithReserve()) continue;
      }
      return;  // EAGAIN, or a connection that died before it was taken
    }
    if (!PeerIsSameUser(fd)) {  // another user: refused before anything is read
      sys::Close(fd);
      continue;
    }
    if (s.servers.size() >= TheLimits().maxConnections) {
      SweepIdle(true);
      if (s.servers.size() >= TheLimits().maxConnections) {  // refused: closed before anything is read
        sys::Close(fd);
        continue;
      }
    }
    auto c = std::make_shared<Connection>(fd, Connection::Role::kServer, &s.budget);
    c->lastActive = MonotonicSeconds();
    s.servers[fd] = c;
    WatchServer(c);
  }
}

// ---------------------------------------------------------------------------
// 4. Connecting.

void RemoveClient(const ConnectionPtr& c) {
  State& s = Current();
  auto it = s.clients.find(c->peerSerial);
  if (it != s.clients.end() && it->second == c) s.clients.erase(it);
}

// Replies on an outgoing connection go to the table of arrived replies; a
// reply that nobody waits for any more (its send timed out) is dropped.
void ReadReplies(const ConnectionPtr& c, short revents) {
  State& s = Current();
  if (revents & POLLOUT) c->Flush();
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    std::vector<Frame> frames;
    c->ReadFrames(&frames);
    for (Frame& f : frames) {
      if (s.waiting.count(f.request) != 0 && s.replies.count(f.request) == 0) {
        s.replies[f.request] = f.desc;
        f.desc = {typeNull, nullptr};
      }
    }
    transport::DisposeFrames(&frames);
  }
  if (c->closed()) {
    RemoveClient(c);
    return;
  }
  if (c->source != 0) eventloop::SetFdSourceEvents(c->source, short(POLLIN | (c->HasOutput() ? POLLOUT : 0)));
}

// Connects to the listener of `entry`. connectionInvalid when the process
// does not listen (it installed no handler) or runs as another user.
OSErr Connect(const processes::Entry& entry, double deadline, ConnectionPtr* out) {
  std::string dir;
  OSErr err = RuntimeSubdir("ae", &dir);
  if (err != noErr) return err;
  sockaddr_un addr;
  int dirFd = -1;
  if (!MakeAddress(dir, std::to_string(entry.pid), &addr, &dirFd)) return bdNamErr;
  const int fd = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = OSErrFromErrno(errno);
    if (dirFd >= 0) sys::Close(dirFd);
    return err;
  }
  for (;;) {
    if (sys::Connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    // A full backlog: the target is busy taking connections; try again
    // until the send's deadline.
    if (errno == EAGAIN && MonotonicSeconds() < deadline) {
      sys::Poll(nullptr, 0, 5);
      continue;
    }
    err = OSErrFromConnectErrno(errno);
    break;
  }
  if (dirFd >= 0) sys::Close(dirFd);
  if (err == noErr && !PeerIsSameUser(fd)) err = connectionInvalid;
  if (err != noErr) {
    sys::Close(fd);
    return err;
  }
  auto c = std::make_shared<Connection>(fd, Connection::Role::kClient);
  c->peerSerial = entry.serial;
  c->peerPid = entry.pid;
  std::weak_ptr<Connection> weak = c;
  c->source = eventloop::AddFdSource(fd, POLLIN, [weak](short revents) {
    if (ConnectionPtr live = weak.lock()) ReadReplies(live, revents);
  });
  Current().clients[entry.serial] = c;
  *out = c;
  return noErr;
}

// The kept connection to process `serial`, opened if there is none or the
// old one broke. The process list is read only when a connection is opened.
OSErr ConnectionTo(UInt32 serial, const processes::Entry* known, double deadline, ConnectionPtr* out) {
  State& s = Current();
  auto it = s.clients.find(serial);
  if (it != s.clients.end() && !it->second->closed()) {
    *out = it->second;
    return noErr;
  }
  if (it != s.clients.end()) s.clients.erase(it);
  processes::Entry entry;
  if (known != nullptr) {
    entry = *known;
  } else {
    OSErr err = processes::LookUp(serial, &entry);
    if (err != noErr) return err;
  }
  return Connect(entry, deadline, out);
}

// ---------------------------------------------------------------------------
// 5. Waiting.

// One poll over `c`, the listener and the incoming connections that are not
// in the middle of a handler, for at most `seconds`; then serves what is
// ready. Incoming events are dispatched from here: a target that asks the
// waiting process something back is answered without waiting for the loop.
void PollOnce(const ConnectionPtr& c, double seconds) {
  State& s = Current();
  // The loop's sweep does not run while a send waits: a paused listener is
  // tried again here, and the wait wakes at the sweep's pace to try again.
  if (s.listener >= 0 && s.listenerPaused) {
    TryToResumeListener();
    if (s.listenerPaused) seconds = std::min(seconds, SweepSeconds());
  }
  std::vector<pollfd> fds;
  std::vector<ConnectionPtr> servers;
  fds.push_back({c->fd(), short(POLLIN | (c->HasOutput() ? POLLOUT : 0)), 0});
  const bool listening = s.listener >= 0 && !s.listenerPaused;
  if (listening) fds.push_back({s.listener, POLLIN, 0});
  const size_t firstServer = fds.size();
  for (auto& [fd, server] : s.servers) {
    if (server->dispatching || server->closed()) continue;
    fds.push_back({fd, EventsFor(*server), 0});
    servers.push_back(server);
  }
  int timeoutMs = -1;
  if (!std::isinf(seconds)) {
    const double ms = std::ceil((seconds < 0 ? 0 : seconds) * 1000.0);
    timeoutMs = ms >= double(INT_MAX) ? INT_MAX : int(ms);
  }
  const int n = sys::Poll(fds.data(), fds.size(), timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents != 0) ReadReplies(c, fds[0].revents);
  if (listening && fds[1].revents != 0) AcceptAll();
  for (size_t i = firstServer; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ServeConnection(servers[i - firstServer], fds[i].revents);
  }
}

struct Wait {
  double deadline;       // +infinity for kNoTimeOut
  AEIdleUPP idle;
  double nextIdle;
};

Wait StartWait(SInt32 timeOutInTicks, AEIdleUPP idle) {
  SInt32 ticks = timeOutInTicks;
  if (ticks != kNoTimeOut && ticks <= 0) ticks = kDefaultTimeoutTicks;
  const double now = MonotonicSeconds();
  Wait w;
  w.deadline = ticks == kNoTimeOut ? INFINITY : now + double(ticks) * kTick;
  w.idle = idle;
  w.nextIdle = idle != nullptr ? now + kFirstIdleTicks * kTick : INFINITY;
  return w;
}

// Waits for `done`, serving incoming events and calling the idle procedure
// at least every sleep time it asks for. errAETimeout past the deadline,
// errAEWaitCanceled when the idle procedure says so, connectionInvalid when
// the connection breaks first.
template <typename Done>
OSErr WaitFor(const ConnectionPtr& c, Wait& w, Done done) {
  for (;;) {
    if (done()) return noErr;
    if (c->closed()) return connectionInvalid;
    double now = MonotonicSeconds();
    if (now >= w.deadline) return errAETimeout;
    if (now >= w.nextIdle) {
      EventRecord event{};
      SInt32 sleep = 0;
      RgnHandle mouse = nullptr;
      if (w.idle(&event, &sleep, &mouse)) return errAEWaitCanceled;
      now = MonotonicSeconds();
      w.nextIdle = now + (sleep > 0 ? double(sleep) * kTick : 0.0);
      if (done()) return noErr;  // the idle procedure's own loop run may have read it
      if (c->closed()) return connectionInvalid;
    }
    const double until = std::min(w.deadline, w.nextIdle) - now;
    PollOnce(c, until);
  }
}

// ---------------------------------------------------------------------------
// 6. AESend.

// The own serial number, for the sender's address in every frame. The
// process list is asked (which registers the process the first time) at most
// once a second: asking costs several file-system calls, more than the rest
// of a round trip, and the number changes only when the process takes
// another identity.
constexpr double kOwnSerialRecheck = 1.0;

OSErr OwnSerial(UInt32* serial) {
  State& s = Current();
  const double now = MonotonicSeconds();
  if (s.ownSerial == 0 || now - s.ownSerialChecked >= kOwnSerialRecheck) {
    UInt32 fresh = 0;
    OSErr err = processes::EnsureRegistered(&fresh);
    if (err != noErr) return err;
    s.ownSerial = fresh;
    s.ownSerialChecked = now;
  }
  *serial = s.ownSerial;
  return noErr;
}

// Where an event goes: the own process, or another one (by entry).
struct Target {
  bool self = false;
  UInt32 serial = 0;
  bool haveEntry = false;
  processes::Entry entry;
};

OSErr ResolveTarget(const AppleEvent* event, UInt32 ownSerial, Target* target) {
  DescType type = typeNull;
  char data[16];
  Size size = 0;
  OSErr err = AEGetAttributePtr(event, keyAddressAttr, typeWildCard, &type, data, sizeof data, &size);
  if (err == errAEDescNotFound) return errAEUnknownAddressType;
  if (err != noErr) return err;
  switch (type) {
    case typeProcessSerialNumber: {
      if (size != sizeof(ProcessSerialNumber)) return paramErr;
      ProcessSerialNumber psn;
      std::memcpy(&psn, data, sizeof psn);
      if (psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess) {
        target->self = true;
        return noErr;
      }
      if (psn.highLongOfPSN != 0 || psn.lowLongOfPSN < processes::kFirstSerial) return procNotFound;
      target->serial = psn.lowLongOfPSN;
      target->self = target->serial == ownSerial;
      return noErr;
    }
    case typeApplSignature:
    case typeKernelProcessID: {
      if (size != 4) return paramErr;
      processes::Entry entry;
      if (type == typeApplSignature) {
        OSType creator;
        std::memcpy(&creator, data, 4);
        err = processes::FindByCreator(creator, &entry);
      } else {
        SInt32 pid;
        std::memcpy(&pid, data, 4);
        err = pid > 0 ? processes::FindByPid(pid_t(pid), &entry) : OSErr(procNotFound);
      }
      if (err != noErr) return err;
      target->serial = entry.serial;
      target->self = entry.serial == ownSerial;
      target->entry = entry;
      target->haveEntry = true;
      return noErr;
    }
    default:
      return errAEUnknownAddressType;
  }
}

// An event addressed to the own process is handed to its handler at once,
// in this call, as on the classic system. The handler sees what it sees of
// an event from another process: a copy whose 'addr' is the sender, here
// the own serial number, and 'from' the target (the caller's event keeps
// its target as 'addr').
OSErr SendToSelf(const AppleEvent* event, AppleEvent* reply, bool wantReply, UInt32 ownSerial) {
  AppleEvent received{typeNull, nullptr};
  OSErr err = AEDuplicateDesc(event, &received);
  if (err == noErr) err = MarkReceived(&received, ownSerial);
  if (err != noErr) {
    AEDisposeDesc(&received);
    return err;
  }
  AppleEvent answer{typeNull, nullptr};
  if (wantReply) err = CreateReplyFor(&received, &answer);
  // A handler's error travels in the answer (its 'errn'), not in the result.
  if (err == noErr) (void)DispatchAppleEvent(&received, &answer);
  AEDisposeDesc(&received);
  if (err != noErr) return err;
  if (reply != nullptr) *reply = answer;
  return noErr;
}

OSErr SendRemote(const AppleEvent* event, AppleEvent* reply, bool wantReply, UInt32 ownSerial,
                 const Target& target, SInt32 timeOutInTicks, AEIdleUPP idle) {
  State& s = Current();
  Wait w = StartWait(timeOutInTicks, idle);
  ConnectionPtr c;
  OSErr err = ConnectionTo(target.serial, target.haveEntry ? &target.entry : nullptr, w.deadline, &c);
  if (err != noErr) return err;

  const UInt32 request = s.nextRequest++;
  if (s.nextRequest == 0) s.nextRequest = 1;
  const auto kind = wantReply ? transport::kFrameEventWantsReply : transport::kFrameEventNoReply;
  err = c->SendFrame(kind, request, ownSerial, *event);
  if (err == connectionInvalid) {
    // A kept connection whose process has gone since: is it still there?
    // A process that quit is procNotFound; one that restarted its listener
    // gets one new connection.
    RemoveClient(c);
    processes::Entry entry;
    err = processes::LookUp(target.serial, &entry);
    if (err != noErr) return err;
    err = Connect(entry, w.deadline, &c);
    if (err != noErr) return err;
    err = c->SendFrame(kind, request, ownSerial, *event);
  }
  if (err != noErr) return err;
  if (c->HasOutput() && c->source != 0) eventloop::SetFdSourceEvents(c->source, POLLIN | POLLOUT);

  if (!wantReply) {
    // Delivered once the socket has taken every byte; no acknowledgment.
    err = WaitFor(c, w, [&] { return !c->HasOutput(); });
    if (reply != nullptr && err == noErr) *reply = {typeNull, nullptr};
    return err;
  }
  s.waiting.insert(request);
  err = WaitFor(c, w, [&] { return s.replies.count(request) != 0; });
  s.waiting.erase(request);
  auto it = s.replies.find(request);
  if (it != s.replies.end()) {
    if (err == noErr) {
      *reply = it->second;
    } else {
      AEDisposeDesc(&it->second);
    }
    s.replies.erase(it);
  }
  return err;
}

}  // namespace

namespace {

// Removes the sockets that processes killed before they could remove their
// own left in `dir`. A socket is named by its owner's pid; only one whose
// pid no longer names any process is removed, since its owner is certainly
// gone. One whose pid was taken by a new process is left alone: the new
// process may be about to listen on it.
void RemoveStaleSockets(const std::string& dir) {
  struct stat st;
  if (sys::Stat("/proc/self", &st) != 0) return;  // no /proc: nothing can be proved dead
  std::vector<std::string> names;
  if (ListFolder(dir, &names) != 0) return;  // nothing proved stale; the next listen tries again
  const std::string self = std::to_string(::getpid());
  for (const std::string& name : names) {
    if (name.empty() || name.size() > 10 || name == self || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string path = dir + "/" + name;
    if (sys::Lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Removing is best effort: a socket that stays is only a name, tried again next time.
    if (sys::Stat(("/proc/" + name).c_str(), &st) != 0 && errno == ENOENT) (void)sys::Unlink(path.c_str());
  }
}

}  // namespace

namespace transport {

Limits CurrentLimits() { return TheLimits(); }

void SetLimits(const Limits& limits) {
  TheLimits() = limits;
  Current().budget.set_limit(limits.bufferBudget);
}

}  // namespace transport

OSErr EnsureListening() {
  State& s = Current();
  if (s.listener >= 0) return noErr;
  std::string dir;
  OSErr err = RuntimeSubdir("ae", &dir);
  if (err != noErr) return err;
  RemoveStaleSockets(dir);
  const std::string name = std::to_string(::getpid());
  sockaddr_un addr;
  int dirFd = -1;
  if (!MakeAddress(dir, name, &addr, &dirFd)) return bdNamErr;
  const int fd = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = OSErrFromErrno(errno);
    if (dirFd >= 0) sys::Close(dirFd);
    return err;
  }
  // A file left by an earlier process with the same pid is stale: that
  // process is gone, or it would be this one.
  sys::Unlink(addr.sun_path);
  if (sys::Bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || sys::Listen(fd, 64) != 0) {
    err = OSErrFromErrno(errno);
    sys::Unlink(addr.sun_path);
  }
  if (dirFd >= 0) sys::Close(dirFd);
  if (err != noErr) {
    sys::Close(fd);
    return err;
  }
  s.listener = fd;
  s.socketPath = dir + "/" + name;
  static bool atexitInstalled = false;
  if (!atexitInstalled) {
    atexitInstalled = true;
    std::atexit(UnlinkAtExit);
  }
  // Listening before being listed: whoever finds this process can reach it.
  // A process that cannot be listed cannot be reached either: it gives up
  // listening, so that a later attempt starts over.
  err = processes::EnsureRegistered(nullptr);
  if (err != noErr) {
    sys::Unlink(s.socketPath.c_str());
    sys::Close(fd);
    s.listener = -1;
    s.socketPath.clear();
    return err;
  }
  s.listenerSource = eventloop::AddFdSource(fd, POLLIN, [](short) { AcceptAll(); });
  s.listenerPaused = false;
  TakeReserve();
  if (s.sweepTimer == nullptr) {
    const double every = SweepSeconds();
    (void)InstallEventLoopTimer(GetMainEventLoop(), every, every, SweepTimer, nullptr, &s.sweepTimer);
  }
  return noErr;
}

}  // namespace macplatform::ae

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority /*sendPriority*/, SInt32 timeOutInTicks, AEIdleUPP idleProc,
             AEFilterUPP /*filterProc*/) {
  using namespace macplatform::ae;
  if (theAppleEvent == nullptr) return paramErr;
  if (theAppleEvent->descriptorType != typeAppleEvent) return errAENotAppleEvent;
  const AESendMode replyMode = sendMode & 0x3;
  if (replyMode != kAENoReply && replyMode != kAEWaitReply) return errAEUnknownSendMode;
  const bool wantReply = replyMode == kAEWaitReply;
  if (wantReply && reply == nullptr) return paramErr;

  UInt32 ownSerial = 0;
  OSErr err = OwnSerial(&ownSerial);
  if (err != noErr) return err;
  Target target;
  err = ResolveTarget(theAppleEvent, ownSerial, &target);
  if (err != noErr) return err;
  if (target.self) return SendToSelf(theAppleEvent, reply, wantReply, ownSerial);
  return SendRemote(theAppleEvent, reply, wantReply, ownSerial, target, timeOutInTicks, idleProc);
}
