// TransportTest.cpp — Apple events between real processes: round trips and
// addressing, the sender's address on receipt, nested sends, a target that
// dies or is slow, and peers that misbehave (another user, half a frame,
// garbage) without stopping the process from answering others.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/Limits.h"
#include "platform/appleevents/transport/Connection.h"
#include "platform/core/SysCalls.h"
#include "platform/core/RuntimeDir.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/processes/Processes.h"
#include "platform/appleevents/transport/tests/TransportTestSupport.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

using tw::aetest::Event;
using tw::aetest::FrameOf;
using tw::aetest::Own;
using tw::aetest::Peer;
using tw::aetest::RawConnect;
using tw::aetest::ReadReply;
using tw::aetest::WriteAll;

using tw::test::Child;
using tw::test::WaitFor;

// One private environment for the whole program: the process registers
// and listens once, as a real program does.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);

// The test process's own handler: answers 'test'/'echo' like the peer.
OSErr SelfEcho(const AppleEvent* event, AppleEvent* reply, SInt32 refcon) {
  AEDesc d{typeNull, nullptr};
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &d) == noErr) AEPutParamDesc(reply, keyDirectObject, &d);
  AEDisposeDesc(&d);
  const char* who = refcon == 1 ? "self" : "?";
  AEPutParamPtr(reply, 'who ', typeChar, who, Size(std::strlen(who)));
  return noErr;
}

void InstallSelfEcho() {
  ASSERT_EQ(noErr, AEInstallEventHandler('test', 'echo', NewAEEventHandlerUPP(SelfEcho), 1, false));
}

SInt32 EventCount(const struct Peer& peer);

int gIdleCalls = 0;
Boolean LoopIdle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  ++gIdleCalls;
  RunCurrentEventLoop(0.001);
  *sleep = 1;
  *rgn = nullptr;
  return false;
}

TEST(AETransport, RoundTripCarriesTheReplyAndTheSendersAddress) {
  Peer peer;
  ASSERT_TRUE(peer.ready) << peer.child->Stderr();
  Event getd(kAECoreSuite, kAEGetData, peer.psn());
  ASSERT_EQ(noErr, getd.Send());
  EXPECT_EQ("ok", getd.Text());

  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "hello", 5));
  ASSERT_EQ(noErr, echo.Send(LoopIdle));
  EXPECT_EQ("hello", echo.Text());
  // On receipt the event carried this process's serial number as 'addr'.
  ProcessSerialNumber seen{9, 9};
  DescType type;
  Size size = 0;
  ASSERT_EQ(noErr, AEGetParamPtr(&echo.reply, keyAddressAttr, typeProcessSerialNumber, &type, &seen, sizeof seen, &size));
  EXPECT_EQ(Own().lowLongOfPSN, seen.lowLongOfPSN);
  EXPECT_EQ(0u, seen.highLongOfPSN);

  // A handler error comes back under 'errn'; the send itself succeeded.
  Event fail('test', 'fail', peer.psn());
  ASSERT_EQ(noErr, fail.Send());
  SInt16 errn = 0;
  ASSERT_EQ(noErr, AEGetParamPtr(&fail.reply, keyErrorNumber, typeSInt16, &type, &errn, sizeof errn, &size));
  EXPECT_EQ(errAENoSuchObject, errn);

  // No reply: returns once delivered; the event still arrives.
  Event quiet('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AESend(&quiet.e, &quiet.reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr));
  EXPECT_EQ(typeNull, quiet.reply.descriptorType);
  Event count('test', 'cnt ', peer.psn());
  ASSERT_EQ(noErr, count.Send());
  EXPECT_EQ(4, count.Long());

  Event quit(kCoreEventClass, kAEQuitApplication, peer.psn());
  ASSERT_EQ(noErr, quit.Send());
  EXPECT_EQ(0, peer.child->Wait());
  EXPECT_NE(std::string::npos, peer.child->Stdout().find("quit"));
}

TEST(AETransport, AddressingBySignaturePidAndOwnSerial) {
  InstallSelfEcho();
  Peer peer({"--creator", "TWa1"});
  ASSERT_TRUE(peer.ready);
  const OSType creator = 'TWa1';
  const SInt32 pid = SInt32(peer.child->pid());
  const ProcessSerialNumber own = Own();
  const ProcessSerialNumber current{0, kCurrentProcess};
  const SInt32 ownPid = SInt32(getpid());
  struct Case {
    const char* what;
    DescType type;
    const void* data;
    Size size;
    const char* who;  // the 'who ' answer: "self" from the own handler
  } cases[] = {
      {"sign", typeApplSignature, &creator, 4, "<none>"},
      {"kpid", typeKernelProcessID, &pid, 4, "<none>"},
      {"own psn", typeProcessSerialNumber, &own, 8, "self"},
      {"current process", typeProcessSerialNumber, &current, 8, "self"},
      {"own pid", typeKernelProcessID, &ownPid, 4, "self"},
  };
  for (const Case& c : cases) {
    Event echo('test', 'echo', c.type, c.data, c.size);
    ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, c.what, Size(std::strlen(c.what))));
    ASSERT_EQ(noErr, echo.Send()) << c.what;
    EXPECT_EQ(c.what, echo.Text()) << c.what;
    EXPECT_EQ(c.who, echo.Text('who ')) << c.what;
  }
}

TEST(AETransport, TargetsThatDoNotExistOrDoNotListen) {
  Peer silent({"--no-listen", "--creator", "TWns"});
  ASSERT_TRUE(silent.ready);
  const ProcessSerialNumber gone{0, 999999};
  const ProcessSerialNumber system{0, kSystemProcess};
  const OSType nobody = 'zzzz';
  const OSType silentCreator = 'TWns';
  const SInt32 unregistered = 1;
  const SInt32 bogus = 0;
  struct Case {
    const char* what;
    DescType type;
    const void* data;
    Size size;
    OSErr expected;
  } cases[] = {
      {"unknown serial", typeProcessSerialNumber, &gone, 8, procNotFound},
      {"system process", typeProcessSerialNumber, &system, 8, procNotFound},
      {"unknown creator", typeApplSignature, &nobody, 4, procNotFound},
      {"unregistered pid", typeKernelProcessID, &unregistered, 4, procNotFound},
      {"pid 0", typeKernelProcessID, &bogus, 4, procNotFound},
      {"not listening", typeApplSignature, &silentCreator, 4, connectionInvalid},
      {"unknown address type", 'what', &bogus, 4, errAEUnknownAddressType},
  };
  for (const Case& c : cases) {
    Event e('test', 'echo', c.type, c.data, c.size);
    AppleEvent before = e.reply;
    EXPECT_EQ(c.expected, e.Send()) << c.what;
    EXPECT_EQ(before.descriptorType, e.reply.descriptorType) << "reply untouched on failure: " << c.what;
  }
  Event e('test', 'echo', gone);
  EXPECT_EQ(errAEUnknownSendMode, AESend(&e.e, &e.reply, kAEQueueReply, 0, kAEDefaultTimeout, nullptr, nullptr));
  EXPECT_EQ(paramErr, AESend(&e.e, nullptr, kAEWaitReply, 0, kAEDefaultTimeout, nullptr, nullptr));
  EXPECT_EQ(paramErr, AESend(nullptr, &e.reply, kAEWaitReply, 0, kAEDefaultTimeout, nullptr, nullptr));
}

TEST(AETransport, NestedSendBackToTheWaitingSender) {
  InstallSelfEcho();
  Peer peer;
  ASSERT_TRUE(peer.ready);
  // The peer's handler sends 'echo' back to this process, which is waiting
  // in AESend: answered with and without an idle procedure.
  for (AEIdleUPP idle : {AEIdleUPP(nullptr), AEIdleUPP(LoopIdle)}) {
    Event back('test', 'back', peer.psn());
    ASSERT_EQ(noErr, back.Send(idle));
    EXPECT_EQ("nested", back.Text());
  }
}

// The idle procedure of an outer send sends a second event to the same
// peer. The peer answers the outer event first (events of one connection
// are handled in order), so the outer reply arrives while the nested send
// waits: it is kept for the outer send.
ProcessSerialNumber gNestedTarget;
std::string gNestedAnswer;
Boolean NestedSendIdle(EventRecord*, SInt32* sleep, RgnHandle* rgn) {
  *sleep = 1;
  *rgn = nullptr;
  if (!gNestedAnswer.empty()) return false;
  Event inner('test', 'echo', gNestedTarget);
  AEPutParamPtr(&inner.e, keyDirectObject, typeChar, "inner", 5);
  gNestedAnswer = inner.Send() == noErr ? inner.Text() : "failed";
  return false;
}

TEST(AETransport, OuterReplyArrivingDuringANestedSendIsKept) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  gNestedTarget = peer.psn();
  gNestedAnswer.clear();
  Event slow('test', 'slow', peer.psn());
  const SInt32 ms = 100;
  ASSERT_EQ(noErr, AEPutParamPtr(&slow.e, keyDirectObject, typeSInt32, &ms, sizeof ms));
  ASSERT_EQ(noErr, slow.Send(NestedSendIdle));
  EXPECT_EQ(100, slow.Long());
  EXPECT_EQ("inner", gNestedAnswer);
}

TEST(AETransport, TargetDyingMidWaitGivesConnectionInvalid) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event die('test', 'die ', peer.psn());
  EXPECT_EQ(connectionInvalid, die.Send(LoopIdle, kNoTimeOut));
  EXPECT_EQ(typeNull, die.reply.descriptorType);
  EXPECT_EQ(3, peer.child->Wait());
  // Gone: the next send does not find it.
  Event again('test', 'echo', peer.psn());
  EXPECT_EQ(procNotFound, again.Send());
}

TEST(AETransport, TimeOutThenTheConnectionStillWorks) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event slow('test', 'slow', peer.psn());
  const SInt32 ms = 1500;
  ASSERT_EQ(noErr, AEPutParamPtr(&slow.e, keyDirectObject, typeSInt32, &ms, sizeof ms));
  gIdleCalls = 0;
  EXPECT_EQ(errAETimeout, slow.Send(LoopIdle, 6));
  EXPECT_GT(gIdleCalls, 0);
  EXPECT_EQ(typeNull, slow.reply.descriptorType);
  // The late reply is dropped; the next one is matched to its own send.
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "after", 5));
  ASSERT_EQ(noErr, echo.Send());
  EXPECT_EQ("after", echo.Text());
}

TEST(AETransport, LargeEventAndReplyCrossInPieces) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  // Far larger than a socket buffer: both ends go through their output
  // buffers and partial reads.
  std::string big(6 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, big.data(), Size(big.size())));
  ASSERT_EQ(noErr, echo.Send(LoopIdle));
  AEDesc got{typeNull, nullptr};
  ASSERT_EQ(noErr, AEGetParamDesc(&echo.reply, keyDirectObject, typeChar, &got));
  std::string back(size_t(AEGetDescDataSize(&got)), '\0');
  AEGetDescData(&got, back.data(), Size(back.size()));
  AEDisposeDesc(&got);
  EXPECT_TRUE(back == big);

  // Over the frame limit (made small here): refused before anything is sent.
  namespace tr = macplatform::ae::transport;
  const tr::Limits saved = tr::CurrentLimits();
  tr::Limits small = saved;
  small.maxFramePayload = size_t(8) << 20;
  tr::SetLimits(small);
  std::string huge(small.maxFramePayload + 1, 'x');
  Event tooBig('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&tooBig.e, keyDirectObject, typeChar, huge.data(), Size(huge.size())));
  EXPECT_EQ(paramErr, tooBig.Send());
  tr::SetLimits(saved);
  EXPECT_EQ(1, EventCount(peer));
}

TEST(AETransport, AFrameLargerThanTheBudgetPassesAlone) {
  // 20 MiB each way, through a peer whose budget is 1 MiB.
  Peer peer({"--budget", std::to_string(1 << 20)});
  ASSERT_TRUE(peer.ready);
  std::string big(20 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, big.data(), Size(big.size())));
  ASSERT_EQ(noErr, echo.Send(LoopIdle));
  AEDesc got{typeNull, nullptr};
  ASSERT_EQ(noErr, AEGetParamDesc(&echo.reply, keyDirectObject, typeChar, &got));
  std::string back(size_t(AEGetDescDataSize(&got)), '\0');
  AEGetDescData(&got, back.data(), Size(back.size()));
  AEDisposeDesc(&got);
  EXPECT_TRUE(back == big);
  EXPECT_EQ(1, EventCount(peer));
}

Boolean CancelIdle(EventRecord*, SInt32* sleep, RgnHandle*) {
  *sleep = 0;
  return true;
}

TEST(AETransport, IdleProcedureCanCancelTheWait) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event slow('test', 'slow', peer.psn());
  const SInt32 ms = 300;
  ASSERT_EQ(noErr, AEPutParamPtr(&slow.e, keyDirectObject, typeSInt32, &ms, sizeof ms));
  EXPECT_EQ(errAEWaitCanceled, slow.Send(CancelIdle));
}

// --- Misbehaving peers, talking raw bytes to the peer's socket. ---

std::string SocketPathOf(const Peer& peer) {
  std::string dir;
  EXPECT_EQ(noErr, macplatform::RuntimeSubdir("ae", &dir));
  return dir + "/" + std::to_string(peer.child->pid());
}

// A valid frame carrying 'test'/'echo' to the peer.
std::string EchoFrame(const Peer& peer, UInt32 kind = macplatform::ae::transport::kFrameEventWantsReply) {
  Event e('test', 'echo', peer.psn());
  const Size size = AESizeOfFlattenedDesc(&e.e);
  std::string payload(size_t(size), '\0');
  Size actual = 0;
  EXPECT_EQ(noErr, AEFlattenDesc(&e.e, payload.data(), size, &actual));
  const UInt32 header[5] = {macplatform::ae::transport::kFrameMagic, kind, 77, 4096, UInt32(size)};
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

// Reads until end of file (true) or until `seconds` pass with the socket open.
bool ClosedByPeer(int fd, double seconds = 10) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  const EventTime end = GetCurrentEventTime() + seconds;
  while (GetCurrentEventTime() < end) {
    if (poll(&p, 1, 100) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return true;
    }
  }
  return false;
}

SInt32 EventCount(const Peer& peer) {
  Event count('test', 'cnt ', peer.psn());
  EXPECT_EQ(noErr, count.Send());
  return count.Long();
}

TEST(AETransport, HalfAFrameAndGarbageDoNotStopThePeer) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  const std::string path = SocketPathOf(peer);
  const std::string frame = EchoFrame(peer);

  const int half = RawConnect(path);
  ASSERT_GE(half, 0);
  ASSERT_EQ(ssize_t(frame.size() / 2), write(half, frame.data(), frame.size() / 2));

  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"garbage", std::string(64, 'x')},
      {"oversized", [] {
         const UInt32 h[5] = {macplatform::ae::transport::kFrameMagic, 2, 1, 4096, 0x7fffffff};
         return std::string(reinterpret_cast<const char*>(h), sizeof h);
       }()},
      {"unknown kind", [&] {
         std::string f = frame;
         f[4] = 9;
         return f;
       }()},
      {"payload that does not unflatten", [&] {
         std::string f = frame;
         for (size_t i = 20; i < f.size(); ++i) f[i] = char(0xff);
         return f;
       }()},
  };
  for (const Bad& b : bad) {
    const int fd = RawConnect(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(b.bytes.size()), write(fd, b.bytes.data(), b.bytes.size()));
    EXPECT_TRUE(ClosedByPeer(fd)) << b.what;
    close(fd);
  }
  // The half-frame client is still connected, and the peer answers others.
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "still here", 10));
  ASSERT_EQ(noErr, echo.Send());
  EXPECT_EQ("still here", echo.Text());
  EXPECT_EQ(1, EventCount(peer)) << "no bad frame was dispatched";
  // The rest of the half frame completes it and it is answered.
  ASSERT_EQ(ssize_t(frame.size() - frame.size() / 2),
            write(half, frame.data() + frame.size() / 2, frame.size() - frame.size() / 2));
  char header[20];
  ASSERT_EQ(ssize_t(sizeof header), recv(half, header, sizeof header, MSG_WAITALL));
  UInt32 fields[5];
  std::memcpy(fields, header, sizeof fields);
  EXPECT_EQ(UInt32(macplatform::ae::transport::kFrameReply), fields[1]);
  EXPECT_EQ(77u, fields[2]);
  close(half);
}

// Events that arrive together (a sender's deferred events) are handled in
// one turn: twenty notes and a question written at once cost the receiver
// about one poll, not one each, and are handled in the order sent.
TEST(AETransport, EventsArrivingTogetherAreHandledInOneTurnInOrder) {
  Peer peer;
  ASSERT_TRUE(peer.ready) << peer.child->Stderr();
  const int fd = RawConnect(SocketPathOf(peer));
  ASSERT_GE(fd, 0);
  using macplatform::ae::transport::kFrameEventNoReply;
  using macplatform::ae::transport::kFrameEventWantsReply;
  auto polls = [&](const std::string& before, UInt32 request) -> SInt32 {
    Event ask('test', 'poll', peer.psn());
    EXPECT_TRUE(WriteAll(fd, before + FrameOf(ask.e, kFrameEventWantsReply, request)));
    UInt32 answered = 0;
    SInt32 errn = 0;
    AEDesc reply{typeNull, nullptr};
    if (!ReadReply(fd, &answered, &errn, &reply)) return -1;
    SInt32 count = -1;
    DescType type;
    Size size = 0;
    EXPECT_EQ(noErr, AEGetParamPtr(&reply, keyDirectObject, typeSInt32, &type, &count, sizeof count, &size));
    AEDisposeDesc(&reply);
    EXPECT_EQ(request, answered);
    return count;
  };
  const SInt32 first = polls("", 1);
  ASSERT_GE(first, 0);
  std::string notes, sent;
  for (char c = 'a'; c < 'a' + 20; ++c) {
    Event note('test', 'note', peer.psn());
    EXPECT_EQ(noErr, AEPutParamPtr(&note.e, keyDirectObject, typeChar, &c, 1));
    notes += FrameOf(note.e, kFrameEventNoReply, UInt32(100 + c));
    sent += c;
  }
  const SInt32 second = polls(notes, 2);
  ASSERT_GE(second, first);
  EXPECT_LT(second - first, 5) << "polls while handling 21 events that came together";
  close(fd);
  Event all('test', 'nots', peer.psn());
  ASSERT_EQ(noErr, all.Send());
  EXPECT_EQ(sent, all.Text());
}

TEST(AETransport, ConnectionFromAnotherUserIsRefusedWithoutDispatch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Peer peer;
  ASSERT_TRUE(peer.ready);
  const std::string path = SocketPathOf(peer);
  const std::string frame = EchoFrame(peer, macplatform::ae::transport::kFrameEventNoReply);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Effective uid "nobody" (what the peer sees), file-system uid still
    // root so that the private folder does not stop the connect first.
    if (setresuid(0, 65534, 0) != 0) _exit(10);
    setfsuid(0);
    const int fd = RawConnect(path);
    if (fd < 0) _exit(11);
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) _exit(0);  // already closed: refused
    _exit(ClosedByPeer(fd) ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0, EventCount(peer));
}

// --- Limits: what one peer may take from a process. ---

// What keeps a connection from being made comes out of AESend as the
// process being unreachable, or as the process being busy when the
// listener's backlog stays full until the deadline; never as a file-system
// code.
TEST(AETransport, ConnectFailuresComeOutAsUnreachableOrBusy) {
  struct Case {
    const char* what;
    int error;
    OSErr expected;
  } cases[] = {
      {"socket gone", ENOENT, connectionInvalid},
      {"refused", ECONNREFUSED, connectionInvalid},
      {"no permission", EACCES, connectionInvalid},
      {"backlog stays full", EAGAIN, sessTableErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer;  // a fresh peer: no connection to it is kept yet
    ASSERT_TRUE(peer.ready);
    Event e('test', 'echo', peer.psn());
    macplatform::sys::FailCall(macplatform::sys::Call::Connect, c.error, 0, /*persistent=*/true);
    const OSErr err = e.Send(nullptr, 20);
    macplatform::sys::ClearFaults();
    EXPECT_EQ(c.expected, err);
    // Once connect works again, so does the send.
    EXPECT_EQ(noErr, e.Send());
  }
}

// A full backlog is waited out within the send's time-out: connect finding
// it full, then room, is a send that works.
TEST(AETransport, ABacklogFullForAWhileIsWaitedOut) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event e('test', 'echo', peer.psn());
  const unsigned long before = macplatform::sys::CallCount(macplatform::sys::Call::Connect);
  macplatform::sys::FailCall(macplatform::sys::Call::Connect, EAGAIN);
  const OSErr err = e.Send(nullptr, 30 * 60);
  macplatform::sys::ClearFaults();
  EXPECT_EQ(noErr, err);
  EXPECT_EQ(2u, macplatform::sys::CallCount(macplatform::sys::Call::Connect) - before);
}

// A real full backlog: the peer is held inside a handler that does not run
// its loop, so it takes no connection, and its queue is filled. A send
// waits for its time-out and then says the peer is busy, not gone; once the
// peer takes connections again, sends work.
TEST(AETransport, APeerWhoseBacklogStaysFullIsBusyNotGone) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  tw::test::ScratchDir scratch;
  const std::string gate = scratch / "gate";
  Event gateEvent('test', 'gate', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&gateEvent.e, keyDirectObject, typeChar, gate.data(), Size(gate.size())));
  const std::string path = SocketPathOf(peer);
  const int held = RawConnect(path);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WriteAll(held, FrameOf(gateEvent.e, macplatform::ae::transport::kFrameEventWantsReply, 1)));
  ASSERT_TRUE(WaitFor([&] { return access((gate + ".in").c_str(), F_OK) == 0; }));
  // Non-blocking connects until the queue is full (the kernel's backlog is
  // at most a few hundred; the bound only keeps a broken kernel from looping).
  std::vector<int> queued;
  bool full = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 5000 && !full; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      queued.push_back(fd);
      continue;
    }
    full = errno == EAGAIN;
    close(fd);
    ASSERT_TRUE(full) << std::strerror(errno);
  }
  ASSERT_TRUE(full);
  Event e('test', 'echo', peer.psn());
  EXPECT_EQ(sessTableErr, e.Send(nullptr, 30));
  tw::test::WriteFile(gate, "");
  for (int fd : queued) close(fd);
  EXPECT_EQ(noErr, e.Send());
  close(held);
}

TEST(AETransport, InstallingAHandlerReportsThatTheProcessCannotListen) {
  struct Case {
    const char* what;
    macplatform::sys::Call call;
    int error;
    OSErr expected;
  } cases[] = {
      {"no socket", macplatform::sys::Call::Socket, EMFILE, tmfoErr},
      {"bind refused", macplatform::sys::Call::Bind, EACCES, afpAccessDenied},
      {"listen fails", macplatform::sys::Call::Listen, ENOMEM, memFullErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In a child: a fresh process that has not listened yet.
    const std::string failure = tw::test::InChild([&]() -> std::string {
      macplatform::sys::FailCall(c.call, c.error);
      const OSErr err = AEInstallEventHandler('test', 'deaf', NewAEEventHandlerUPP(SelfEcho), 0, false);
      macplatform::sys::ClearFaults();
      if (err != c.expected) return "AEInstallEventHandler gave " + std::to_string(err);
      AEEventHandlerUPP handler = nullptr;
      SInt32 refcon = 0;
      if (AEGetEventHandler('test', 'deaf', &handler, &refcon, false) != errAEHandlerNotFound)
        return "the handler was installed anyway";
      // Once the socket can be made, installing works and the process listens.
      if (AEInstallEventHandler('test', 'deaf', NewAEEventHandlerUPP(SelfEcho), 0, false) != noErr)
        return "second install failed";
      std::string dir;
      if (macplatform::RuntimeSubdir("ae", &dir) != noErr) return "no runtime folder";
      struct stat st;
      if (stat((dir + "/" + std::to_string(getpid())).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return "not listening after the second install";
      return "";
    });
    EXPECT_EQ("", failure);
  }
}

TEST(AETransport, EventsOfOneConnectionTakeTurnsWithOtherConnections) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  tw::test::ScratchDir scratch;
  const std::string gate = scratch / "gate";
  // One client sends a gate, which holds the peer without running its loop,
  // and fifty events behind it, all in one write.
  Event gateEvent('test', 'gate', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&gateEvent.e, keyDirectObject, typeChar, gate.data(), Size(gate.size())));
  std::string burst = FrameOf(gateEvent.e, macplatform::ae::transport::kFrameEventWantsReply, 1);
  Event echo('test', 'echo', peer.psn());
  for (UInt32 i = 0; i < 50; ++i) burst += FrameOf(echo.e, macplatform::ae::transport::kFrameEventWantsReply, 2 + i);
  const int streaming = RawConnect(SocketPathOf(peer));
  ASSERT_GE(streaming, 0);
  ASSERT_TRUE(WriteAll(streaming, burst));
  ASSERT_TRUE(WaitFor([&] { return access((gate + ".in").c_str(), F_OK) == 0; }));
  // Another client asks how many events came before its own.
  const int other = RawConnect(SocketPathOf(peer));
  ASSERT_GE(other, 0);
  Event count('test', 'cnt ', peer.psn());
  ASSERT_TRUE(WriteAll(other, FrameOf(count.e, macplatform::ae::transport::kFrameEventWantsReply, 900)));
  tw::test::WriteFile(gate, "");
  UInt32 request = 0;
  SInt32 errn = -1;
  AEDesc reply{typeNull, nullptr};
  ASSERT_TRUE(ReadReply(other, &request, &errn, &reply));
  EXPECT_EQ(900u, request);
  SInt32 before = -1;
  DescType type;
  Size size = 0;
  EXPECT_EQ(noErr, AEGetParamPtr(&reply, keyDirectObject, typeSInt32, &type, &before, sizeof before, &size));
  AEDisposeDesc(&reply);
  // Served in turns: the other client waited for a few of the stream's
  // events, not for all fifty.
  EXPECT_GE(before, 1);
  EXPECT_LT(before, 20);
  close(streaming);
  close(other);
}

TEST(AETransport, FrameThatCarriesNoAppleEventIsAnsweredWithAnError) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  const int fd = RawConnect(SocketPathOf(peer));
  ASSERT_GE(fd, 0);
  AEDesc text{typeNull, nullptr};
  ASSERT_EQ(noErr, AECreateDesc(typeChar, "not an event", 12, &text));
  ASSERT_TRUE(WriteAll(fd, FrameOf(text, macplatform::ae::transport::kFrameEventWantsReply, 31)));
  AEDisposeDesc(&text);
  UInt32 request = 0;
  SInt32 errn = 0;
  ASSERT_TRUE(ReadReply(fd, &request, &errn));
  EXPECT_EQ(31u, request);
  EXPECT_EQ(errAENotAppleEvent, errn);
  // The connection still serves real events.
  ASSERT_TRUE(WriteAll(fd, EchoFrame(peer)));
  ASSERT_TRUE(ReadReply(fd, &request, &errn));
  EXPECT_EQ(77u, request);
  EXPECT_EQ(0, errn);
  close(fd);
}

TEST(AETransport, IdleConnectionsAreClosedAndSendersReconnect) {
  Peer peer({"--idle", "0.5"});
  ASSERT_TRUE(peer.ready);
  const std::string frame = EchoFrame(peer);
  const int quiet = RawConnect(SocketPathOf(peer));
  const int half = RawConnect(SocketPathOf(peer));
  ASSERT_GE(quiet, 0);
  ASSERT_GE(half, 0);
  ASSERT_TRUE(WriteAll(half, frame.substr(0, frame.size() / 2)));
  EXPECT_TRUE(ClosedByPeer(quiet, 20));
  EXPECT_TRUE(ClosedByPeer(half, 20));
  close(quiet);
  close(half);
  // This process's own kept connection was closed too; the next send opens
  // a new one.
  EXPECT_EQ(0, EventCount(peer));
  const int probe = RawConnect(SocketPathOf(peer));
  ASSERT_GE(probe, 0);
  EXPECT_TRUE(ClosedByPeer(probe, 20));
  close(probe);
  EXPECT_EQ(0, EventCount(peer));
}

// At its connection limit, a process that a new peer connects to closes
// the connection that has been idle longest and serves the new one; the
// others stay served.
TEST(AETransport, ConnectionsPastTheLimitCloseTheLongestIdle) {
  Peer peer({"--max-connections", "3"});
  ASSERT_TRUE(peer.ready);
  const std::string path = SocketPathOf(peer);
  int kept[3];
  // Taken one after another (each answers before the next comes), so the
  // first is idle longest.
  for (int& fd : kept) {
    fd = RawConnect(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, EchoFrame(peer)));
    UInt32 request = 0;
    SInt32 errn = -1;
    ASSERT_TRUE(ReadReply(fd, &request, &errn));
    EXPECT_EQ(0, errn);
  }
  const int newcomer = RawConnect(path);
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(WriteAll(newcomer, EchoFrame(peer)));
  UInt32 request = 0;
  SInt32 errn = -1;
  EXPECT_TRUE(ReadReply(newcomer, &request, &errn));
  EXPECT_EQ(0, errn);
  EXPECT_TRUE(ClosedByPeer(kept[0]));
  for (int fd : {kept[1], kept[2], newcomer}) {
    SCOPED_TRACE(fd);
    ASSERT_TRUE(WriteAll(fd, EchoFrame(peer)));
    EXPECT_TRUE(ReadReply(fd, &request, &errn));
    EXPECT_EQ(0, errn);
  }
  // This process's own kept connection was closed too (the next idle one)
  // and its sends still work, connecting anew.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Event echo('test', 'echo', peer.psn());
    EXPECT_EQ(noErr, echo.Send());
  }
  for (int fd : kept) close(fd);
  close(newcomer);
}

// A connection with a handler running is never the one closed to make
// room, however long ago its event came.
TEST(AETransport, AtTheLimitAConnectionWithAHandlerRunningIsKept) {
  Peer peer({"--max-connections", "3"});
  ASSERT_TRUE(peer.ready);
  const std::string path = SocketPathOf(peer);
  // The first connection's handler runs the loop until the end of the test.
  const int slow = RawConnect(path);
  ASSERT_GE(slow, 0);
  Event slowEvent('test', 'slow', peer.psn());
  const SInt32 ms = 600000;
  ASSERT_EQ(noErr, AEPutParamPtr(&slowEvent.e, keyDirectObject, typeSInt32, &ms, sizeof ms));
  ASSERT_TRUE(WriteAll(slow, FrameOf(slowEvent.e, macplatform::ae::transport::kFrameEventWantsReply, 5)));
  // This process's own connection sees it arrive (one event before 'cnt ').
  ASSERT_TRUE(WaitFor([&] { return EventCount(peer) >= 1; }));
  const int idle = RawConnect(path);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(WriteAll(idle, EchoFrame(peer)));
  UInt32 request = 0;
  SInt32 errn = -1;
  ASSERT_TRUE(ReadReply(idle, &request, &errn));
  // At the limit: the slow one, this process's and `idle`. Two newcomers,
  // kept open: this process's and then `idle` make room, the slow one stays.
  int newcomers[2];
  for (int& newcomer : newcomers) {
    SCOPED_TRACE(&newcomer - newcomers);
    newcomer = RawConnect(path);
    ASSERT_GE(newcomer, 0);
    ASSERT_TRUE(WriteAll(newcomer, EchoFrame(peer)));
    EXPECT_TRUE(ReadReply(newcomer, &request, &errn));
    EXPECT_EQ(0, errn);
  }
  EXPECT_TRUE(ClosedByPeer(idle));
  pollfd p{slow, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "the connection with a handler running was closed";
  for (int fd : newcomers) close(fd);
  close(idle);
  close(slow);
}

TEST(AETransport, LargeFramesPastTheBudgetAreRefusedWithAnError) {
  Peer peer({"--budget", std::to_string(1 << 20)});
  ASSERT_TRUE(peer.ready);
  const std::string path = SocketPathOf(peer);
  std::string text(700 * 1024, 't');
  Event big('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&big.e, keyDirectObject, typeChar, text.data(), Size(text.size())));
  const std::string frame = FrameOf(big.e, macplatform::ae::transport::kFrameEventWantsReply, 5);
  // The first large frame fits the budget and is held half sent.
  const int first = RawConnect(path);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WriteAll(first, frame.substr(0, 4096)));
  EXPECT_EQ(0, EventCount(peer));  // it has been read by now
  // A second does not fit beside it: answered memFullErr, then closed.
  const int second = RawConnect(path);
  ASSERT_GE(second, 0);
  const std::string head = FrameOf(big.e, macplatform::ae::transport::kFrameEventWantsReply, 6).substr(0, 4096);
  ASSERT_TRUE(WriteAll(second, head));
  UInt32 request = 0;
  SInt32 errn = 0;
  ASSERT_TRUE(ReadReply(second, &request, &errn));
  EXPECT_EQ(6u, request);
  EXPECT_EQ(memFullErr, errn);
  EXPECT_TRUE(ClosedByPeer(second));
  close(second);
  // The first completes and is answered; small events never wait.
  ASSERT_TRUE(WriteAll(first, frame.substr(4096)));
  ASSERT_TRUE(ReadReply(first, &request, &errn));
  EXPECT_EQ(5u, request);
  EXPECT_EQ(0, errn);
  close(first);
  EXPECT_EQ(1, EventCount(peer));
}

TEST(AETransport, AFramesBufferGrowsWithTheBytesThatArriveNotWithItsHeader) {
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "x", 1));
  ASSERT_EQ(noErr, echo.Send());
  const long before = tw::test::StatusKiB(peer.child->pid(), "VmRSS");
  ASSERT_GT(before, 0);
  // A header claiming 15 MiB, and 200 KiB of it.
  const UInt32 header[5] = {macplatform::ae::transport::kFrameMagic, 2, 1, 0, 15u << 20};
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  bytes += std::string(200 << 10, 'x');
  const int fd = RawConnect(SocketPathOf(peer));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, bytes));
  // Two round trips: the peer has read the raw connection by then.
  for (int i = 0; i < 2; ++i) {
    AEDisposeDesc(&echo.reply);
    ASSERT_EQ(noErr, echo.Send());
  }
  EXPECT_LT(tw::test::StatusKiB(peer.child->pid(), "VmRSS"), before + 4 * 1024);
  close(fd);
}

TEST(AETransport, StaleSocketsAreRemovedWhenTheFolderIsNextListenedIn) {
  std::string dir;
  ASSERT_EQ(noErr, macplatform::RuntimeSubdir("ae", &dir));
  auto bindAt = [](const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
    return ok ? fd : (close(fd), -1);
  };
  // A process that listened and was killed: its socket stays behind.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(bindAt(dir + "/" + std::to_string(getpid())) >= 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(dead, waitpid(dead, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  const std::string stale = dir + "/" + std::to_string(dead);
  // A live process whose pid names a socket it did not make, and a file
  // that is not named by a pid: neither is touched.
  const pid_t alive = fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    pause();
    _exit(0);
  }
  const std::string living = dir + "/" + std::to_string(alive);
  const int livingFd = bindAt(living);
  ASSERT_GE(livingFd, 0);
  const std::string other = dir + "/notes";
  tw::test::WriteFile(other, "x");
  struct stat st;
  ASSERT_EQ(0, lstat(stale.c_str(), &st));

  Peer peer;  // listens in the folder
  ASSERT_TRUE(peer.ready);
  EXPECT_NE(0, lstat(stale.c_str(), &st)) << "the dead process's socket is still there";
  EXPECT_EQ(0, lstat(living.c_str(), &st));
  EXPECT_EQ(0, lstat(other.c_str(), &st));
  EXPECT_EQ(0, lstat(SocketPathOf(peer).c_str(), &st));
  EXPECT_EQ(0, EventCount(peer));
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
  close(livingFd);
  unlink(living.c_str());
  unlink(other.c_str());
}

// A forked child shares its parent's sockets but is another process: it
// makes its own connections, its replies come to it, it listens at its own
// socket, and what it closes of what it inherited takes nothing from the
// parent.
TEST(AETransport, AForkedChildConnectsAnewAndLeavesItsParentsSocketsAlone) {
  InstallSelfEcho();  // this process listens
  Peer peer;
  ASSERT_TRUE(peer.ready);
  Event before('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&before.e, keyDirectObject, typeChar, "parent", 6));
  ASSERT_EQ(noErr, before.Send());  // a connection to the peer, inherited below
  ASSERT_EQ("parent", before.Text());
  std::string dir;
  ASSERT_EQ(noErr, macplatform::RuntimeSubdir("ae", &dir));
  const std::string ownSocket = dir + "/" + std::to_string(getpid());
  struct stat st;
  ASSERT_EQ(0, lstat(ownSocket.c_str(), &st));

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      Event echo('test', 'echo', peer.psn());
      if (AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "child", 5) != noErr) code = 1;
      else if (echo.Send() != noErr) code = 2;
      else if (echo.Text() != "child") code = 3;
    }
    // Installing a handler makes the child listen at its own socket, where
    // the peer reaches it.
    const std::string childSocket = dir + "/" + std::to_string(getpid());
    if (code == 0 && AEInstallEventHandler('test', 'echo', NewAEEventHandlerUPP(SelfEcho), 1, false) != noErr) code = 4;
    if (code == 0 && lstat(childSocket.c_str(), &st) != 0) code = 5;
    if (code == 0) {
      Event back('test', 'back', peer.psn());
      if (back.Send() != noErr || back.Text() != "nested") code = 6;
    }
    unlink(childSocket.c_str());
    // _exit: exit would also run this test program's own teardown, which
    // removes the private environment the parent still uses.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: no event, 2: the send failed, 3: another reply, 4: no handler, "
                                       "5: no socket of its own, 6: the peer did not reach it";

  EXPECT_EQ(0, lstat(ownSocket.c_str(), &st)) << "the child removed the parent's socket";
  Event after('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamPtr(&after.e, keyDirectObject, typeChar, "again", 5));
  ASSERT_EQ(noErr, after.Send());
  EXPECT_EQ("again", after.Text());
}

}  // namespace
