// TransportClient.cpp — the sending side of Apple events between processes:
// AESend, the kept connection to each target process, and the wait for
// delivery or a reply.
//
// Sections:
//   1. Connecting   — one kept connection per target process.
//   2. Waiting      — the wait for delivery or a reply, serving others meanwhile.
//   3. AESend       — addresses, events to the own process, send modes.
//
// A sender opens one connection per target process and keeps it; the target
// answers on the same connection. While a send waits, it polls its
// connection, the listener and the incoming connections itself, so events
// that arrive then (the target asking something back, for instance) are
// still answered by the receiving side (TransportServer.cpp).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AEDispatch.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/TransportState.h"
#include "platform/core/KeptUntilWait.h"
#include "platform/core/Clock.h"
#include "platform/core/Errno.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/eventloop/EventLoopSources.h"
#include "platform/processes/ProcessRegistry.h"
#include "platform/processes/Processes.h"

namespace macplatform::ae::transport {

namespace {

// kAEDefaultTimeout: two minutes, in ticks.
constexpr SInt32 kDefaultTimeoutTicks = 2 * 60 * 60;
constexpr double kTick = 1.0 / 60.0;
// Before the idle procedure has said how long it may sleep, it is first
// called after one tick without a reply.
constexpr SInt32 kFirstIdleTicks = 1;

// ---------------------------------------------------------------------------
// 1. Connecting.

void RemoveClient(const ConnectionPtr& c) {
  State& s = Current();
  auto it = s.clients.find(c->peerSerial);
  if (it != s.clients.end() && it->second == c) s.clients.erase(it);
}

// Replies on an outgoing connection go to the table of arrived replies; a
// reply that nobody waits for any more (its send timed out) is dropped.
void ReadReplies(const ConnectionPtr& c, short revents) {
  State& s = Current();
  // A connection that broke is closed by the flush; the send waiting on it
  // finds it closed, so there is nothing more to do here.
  if (revents & POLLOUT) (void)c->Flush();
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
[[nodiscard]] OSErr Connect(const processes::Entry& entry, double deadline, ConnectionPtr* out) {
  std::string dir;
  OSErr err = RuntimeSubdir("ae", &dir);
  if (err != noErr) return err;
  sockaddr_un addr;
  int dirFd = -1;
  err = MakeAddress(dir, std::to_string(entry.pid), &addr, &dirFd);
  if (err != noErr) return err;
  const int fd = sys::Socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = OSErrFromErrno(errno);
    if (dirFd >= 0) sys::Close(dirFd);
    return err;
  }
  for (;;) {
    if (sys::RetryInterrupted([&] { return sys::Connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr); }) == 0)
      break;
    // A full backlog: the target is there but busy taking connections; try
    // again until the send's deadline, then say it is busy (sessTableErr).
    if (errno == EAGAIN && MonotonicSeconds() < deadline) {
      ReleaseKept();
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
[[nodiscard]] OSErr ConnectionTo(UInt32 serial, const processes::Entry* known, double deadline, ConnectionPtr* out) {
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
// 2. Waiting.

// One poll over `c`, the listener and the incoming connections that are not
// in the middle of a handler, for at most `seconds`; then serves what is
// ready. Incoming events are dispatched from here: a target that asks the
// waiting process something back is answered without waiting for the loop.
void PollOnce(const ConnectionPtr& c, double seconds) {
  std::vector<pollfd> fds;
  fds.push_back({c->fd(), short(POLLIN | (c->HasOutput() ? POLLOUT : 0)), 0});
  ListenerWatch watch;
  WatchListeners(&fds, &seconds, &watch);
  int timeoutMs = -1;
  if (!std::isinf(seconds)) {
    const double ms = std::ceil((seconds < 0 ? 0 : seconds) * 1000.0);
    timeoutMs = ms >= double(INT_MAX) ? INT_MAX : int(ms);
  }
  ReleaseKept();  // nothing kept for a following call outlives a wait
  const int n = sys::Poll(fds.data(), fds.size(), timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents != 0) ReadReplies(c, fds[0].revents);
  ServeListeners(fds, watch);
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
[[nodiscard]] OSErr WaitFor(const ConnectionPtr& c, Wait& w, Done done) {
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
// 3. AESend.

// The own serial number, for the sender's address in every frame. The
// process list is asked (which registers the process the first time) at most
// once a second: asking costs several file-system calls, more than the rest
// of a round trip, and the number changes only when the process takes
// another identity.
constexpr double kOwnSerialRecheck = 1.0;

[[nodiscard]] OSErr OwnSerial(UInt32* serial) {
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

[[nodiscard]] OSErr ResolveTarget(const AppleEvent* event, UInt32 ownSerial, Target* target) {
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
[[nodiscard]] OSErr SendToSelf(const AppleEvent* event, AppleEvent* reply, bool wantReply, UInt32 ownSerial) {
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

[[nodiscard]] OSErr SendRemote(const AppleEvent* event, AppleEvent* reply, bool wantReply, UInt32 ownSerial,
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

}  // namespace macplatform::ae::transport

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode,
             AESendPriority /*sendPriority*/, SInt32 timeOutInTicks, AEIdleUPP idleProc,
             AEFilterUPP /*filterProc*/) {
  using namespace macplatform::ae::transport;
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
