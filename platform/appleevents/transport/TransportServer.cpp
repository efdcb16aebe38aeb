// TransportServer.cpp — the receiving side of Apple events between
// processes: the listening socket, the incoming connections, the dispatch of
// their events, and the limits that keep any peer from taking the process
// over.
//
// Sections:
//   1. Receiving    — the listener and its connections; dispatch of events.
//   2. Limits       — connections, buffered bytes, idle connections, descriptors.
//   3. Serving from a send's wait — the same descriptors, the same calls.
//   4. Listening    — the socket file, stale sockets of dead processes.
//
// A process that installs a handler listens on RuntimeSubdir("ae")/<pid>, a
// Unix stream socket in a folder only its user can reach; the listener and
// every connection are event loop sources, so events are dispatched on the
// main thread from RunApplicationEventLoop and RunCurrentEventLoop. While a
// send waits (TransportClient.cpp), it serves the listener and the incoming
// connections itself through section 3, so events that arrive then (the
// target asking something back, for instance) are still answered.
//
// No peer may take the process over (section 2): incoming connections are
// served a bounded number of events per turn each, a connection is not read while the replies
// it was sent wait for its peer, large frames and replies share one budget,
// and idle connections are closed (at the connection limit, the one idle
// longest makes room for a new peer). Running out of descriptors, the process
// accepts and closes the connections it cannot keep (with a descriptor held
// in reserve for that) and goes on serving the ones it has.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AEDispatch.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/TransportState.h"
#include "platform/core/Clock.h"
#include "platform/core/Errno.h"
#include "platform/core/FileHelpers.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/eventloop/EventLoopSources.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"

namespace macplatform::ae::transport {

// ---------------------------------------------------------------------------
// 1. Receiving.

namespace {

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

}  // namespace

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

namespace {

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

// What a server connection waits for: nothing while one of its events is
// being handled or once it is closed. While replies wait for its peer it is
// not read (back-pressure: a peer that does not read cannot make the
// process queue replies); while it has an event ready it waits to be
// writable, which is at once unless its peer has stopped reading.
short EventsFor(const Connection& c) {
  if (c.dispatching || c.closed()) return 0;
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

// Events one connection may have handled in one turn.
constexpr int kEventsPerTurn = 64;

// Serves an incoming connection for one turn: sends what waits, reads when
// nothing waits, and handles one event, and after it the events without a
// reply that the same read brought in (at most kEventsPerTurn in all), so
// that every connection gets its turn however much one peer sends.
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
  // Events without a reply that came in with the same read (a sender's
  // deferred events, as a rule) are handled in the same turn, up to
  // kEventsPerTurn: no poll per event. An event that wants a reply waits for
  // the next turn, as before, so a client that streams requests still takes
  // turns with the others.
  for (int n = 1; n < kEventsPerTurn && !c->closed() && !c->dispatching && !c->HasOutput() && c->pending.empty() &&
                  c->HasCompleteFrame();
       ++n) {
    std::vector<Frame> frames;
    (void)c->ReadFrames(&frames, 1);  // from the buffer: nothing to refuse
    if (frames.empty()) break;
    c->lastActive = MonotonicSeconds();
    for (Frame& f : frames) c->pending.push_back(f);
    if (c->pending.back().kind != transport::kFrameEventNoReply) break;
    DispatchNext(c);
  }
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
// 2. Limits.

// What the listener waits for: nothing while paused for want of descriptors.
short ListenerEvents(const State& s) { return s.listenerPaused ? 0 : POLLIN; }

void PauseListener(bool paused) {
  State& s = Current();
  s.listenerPaused = paused;
  if (s.listenerSource != 0) eventloop::SetFdSourceEvents(s.listenerSource, ListenerEvents(s));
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

// At the connection limit with a new peer come: the connection that has
// been idle longest, with nothing in progress (no handler running, no event
// waiting, no reply going out), is closed to make room, so that peers that
// hold connections open without using them cannot lock everyone else out.
// Its peer connects again on its next send, as after the idle time-out.
// False when every connection has something in progress.
bool CloseLongestIdle() {
  State& s = Current();
  ConnectionPtr oldest;
  for (auto& [fd, c] : s.servers) {
    if (c->dispatching || !c->pending.empty() || c->HasOutput() || c->HasCompleteFrame()) continue;
    if (oldest == nullptr || c->lastActive < oldest->lastActive) oldest = c;
  }
  if (oldest == nullptr) return false;
  oldest->Close();
  ServeConnection(oldest, 0);  // removes it
  return true;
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
    const int fd =
        sys::RetryInterrupted([&] { return sys::Accept(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (fd < 0) {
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
      while (s.servers.size() >= TheLimits().maxConnections && CloseLongestIdle()) {
      }
      if (s.servers.size() >= TheLimits().maxConnections) {  // all busy: closed before anything is read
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

}  // namespace

// ---------------------------------------------------------------------------
// 3. Serving from a send's wait.
//
// The loop serves the listener through its source (AcceptAll), each
// incoming connection through its own (ServeConnection), and retries a
// paused listener from its sweep timer. A send's wait holds the loop up, so
// it polls the same descriptors itself and serves them through the same
// calls; these two functions are the whole of what it does for them.

void WatchListeners(std::vector<pollfd>* fds, double* seconds, ListenerWatch* watch) {
  State& s = Current();
  // The loop's sweep does not run while a send waits: a paused listener is
  // tried again here, and the wait wakes at the sweep's pace to try again.
  if (s.listener >= 0 && s.listenerPaused) {
    TryToResumeListener();
    if (s.listenerPaused) *seconds = std::min(*seconds, SweepSeconds());
  }
  watch->first = fds->size();
  watch->listening = s.listener >= 0 && ListenerEvents(s) != 0;
  if (watch->listening) fds->push_back({s.listener, ListenerEvents(s), 0});
  for (auto& [fd, server] : s.servers) {
    // As in the loop, a connection that waits for nothing (inside a
    // handler) is not polled.
    const short events = EventsFor(*server);
    if (events == 0) continue;
    fds->push_back({fd, events, 0});
    watch->servers.push_back(server);
  }
}

void ServeListeners(const std::vector<pollfd>& fds, const ListenerWatch& watch) {
  size_t i = watch.first;
  if (watch.listening && fds[i++].revents != 0) AcceptAll();
  for (const ConnectionPtr& server : watch.servers) {
    if (fds[i].revents != 0) ServeConnection(server, fds[i].revents);
    ++i;
  }
}

// ---------------------------------------------------------------------------
// 4. Listening.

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

}  // namespace macplatform::ae::transport

namespace macplatform::ae {

OSErr EnsureListening() {
  using namespace transport;
  State& s = Current();
  if (s.listener >= 0) return noErr;
  std::string dir;
  OSErr err = RuntimeSubdir("ae", &dir);
  if (err != noErr) return err;
  RemoveStaleSockets(dir);
  const std::string name = std::to_string(::getpid());
  sockaddr_un addr;
  int dirFd = -1;
  err = MakeAddress(dir, name, &addr, &dirFd);
  if (err != noErr) return err;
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
