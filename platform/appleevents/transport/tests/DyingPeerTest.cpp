// DyingPeerTest.cpp — peers that die in the middle of a frame, the
// transport's own socket calls failing or moving a few bytes at a time, and
// a listener out of descriptors.
//
// The survivor must answer with an error code (or succeed), free what the
// frame held, close the connection's descriptor and go on serving the
// others; nothing may hang. As a server the test process itself listens
// (a handler installed here) and forked children write part of a frame and
// die; as a client it waits for a reply that ae_peer cuts short.
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AEInternal.h"
#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/Connection.h"
#include "platform/appleevents/transport/Limits.h"
#include "platform/appleevents/transport/tests/TransportTestSupport.h"
#include "platform/core/RuntimeDir.h"
#include "platform/core/SysCalls.h"
#include "platform/eventloop/CarbonEvents.h"
#include "platform/processes/Processes.h"
#include "testing/ProgramEnvironment.h"
#include "testing/TestSupport.h"

namespace {

namespace sys = macplatform::sys;
namespace tr = macplatform::ae::transport;
using tw::aetest::Event;
using tw::aetest::FrameOf;
using tw::aetest::Own;
using tw::aetest::Peer;
using tw::aetest::RawConnect;
using tw::aetest::ReadReply;
using tw::aetest::WriteAll;
using tw::test::WaitFor;

// One private environment for the whole program: the process registers
// and listens once, as a real program does.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new tw::test::ProgramEnvironment);

// What /proc/self/fd/NAME points at.
std::string LinkOf(const char* name) {
  char target[512] = {};
  const std::string link = std::string("/proc/self/fd/") + name;
  return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The descriptors open in this process, less those the process list keeps
// in its bounded cache of the entries it has read (an entry's file, a pidfd
// and /proc/PID/stat of its process), which come and go with the entries,
// not with connections.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  const int own = dirfd(dir);
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    const std::string target = LinkOf(e->d_name);
    if (target.find("/macplatform/processes/") != std::string::npos || target == "anon_inode:[pidfd]" ||
        (target.rfind("/proc/", 0) == 0 && target.size() > 5 && target.compare(target.size() - 5, 5, "/stat") == 0))
      continue;
    ++n;
  }
  closedir(dir);
  return n;
}

// How many of them are sockets.
int OpenSockets() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.' && LinkOf(e->d_name).rfind("socket:", 0) == 0) ++n;
  closedir(dir);
  return n;
}

// The test process's handler: 'test'/'echo' answers its '----'.
int gHandled = 0;
OSErr Echo(const AppleEvent* event, AppleEvent* reply, SInt32) {
  ++gHandled;
  AEDesc d{typeNull, nullptr};
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &d) == noErr) AEPutParamDesc(reply, keyDirectObject, &d);
  AEDisposeDesc(&d);
  return noErr;
}

// Installs the handler (which makes the process listen); the path of its socket.
std::string ListenHere() {
  static AEEventHandlerUPP handler = NewAEEventHandlerUPP(Echo);
  EXPECT_EQ(noErr, AEInstallEventHandler('test', 'echo', handler, 0, false));
  std::string dir;
  EXPECT_EQ(noErr, macplatform::RuntimeSubdir("ae", &dir));
  return dir + "/" + std::to_string(getpid());
}

// The transport's buffer budget set to `bytes` for one test; the limits
// before are put back at its end, also when an assertion ends it early.
class ScopedBudget {
 public:
  explicit ScopedBudget(size_t bytes) : saved_(tr::CurrentLimits()) {
    tr::Limits limits = saved_;
    limits.bufferBudget = bytes;
    tr::SetLimits(limits);
  }
  ~ScopedBudget() { tr::SetLimits(saved_); }
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;

 private:
  tr::Limits saved_;
};

// The frame of an 'echo' to this process, request number `request`, whose
// direct object is `bytes` bytes of `fill`.
std::string LargeEchoFrame(size_t bytes, char fill, UInt32 request) {
  Event echo('test', 'echo', Own());
  const std::string text(bytes, fill);
  EXPECT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, text.data(), Size(text.size())));
  return FrameOf(echo.e, tr::kFrameEventWantsReply, request);
}

// Runs the event loop (which serves the incoming connections) until
// `condition` holds; false when it did not within the deadline.
bool ServeUntil(const std::function<bool()>& condition, double seconds = 20.0) {
  return WaitFor(
      [&] {
        RunCurrentEventLoop(0.005);
        return condition();
      },
      seconds);
}

// A child that runs `body` on the connection `fd` and exits with what it
// returns. The parent's copy of `fd` is closed: the connection ends when the
// child does.
pid_t ForkPeer(int fd, const std::function<int(int)>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body(fd));
  close(fd);
  return pid;
}

// Serves until the child has exited; its exit status, 128+signal when
// killed, or -1 when it did not end in time.
int ServeUntilExit(pid_t pid) {
  int status = 0;
  pid_t done = 0;
  if (!ServeUntil([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum class Death { kExit, kKill };
const char* Name(Death d) { return d == Death::kExit ? "exits" : "SIGKILL"; }

// --- A client that dies in the middle of its frame, toward this process. ---

TEST(DyingPeer, ServerFreesAndClosesAConnectionCutAtEveryByte) {
  const std::string path = ListenHere();
  Event echo('test', 'echo', Own());
  ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, "payload", 7));
  const std::string frame = FrameOf(echo.e, tr::kFrameEventWantsReply, 77);
  ASSERT_GT(frame.size(), 40u);
  RecordProperty("frame_bytes", int(frame.size()));

  // A client with half a frame in, for the whole test: it must still be
  // served at the end.
  const int before = OpenDescriptors();
  const int bystander = RawConnect(path);
  ASSERT_GE(bystander, 0);
  const std::string other = FrameOf(echo.e, tr::kFrameEventWantsReply, 99);
  ASSERT_TRUE(WriteAll(bystander, other.substr(0, 30)));
  ASSERT_TRUE(ServeUntil([&] { return OpenDescriptors() == before + 2; })) << "bystander not accepted";
  const int baseline = OpenDescriptors();

  struct Row {
    size_t bytes;
    Death death;
  };
  std::vector<Row> rows;
  for (size_t n = 0; n <= frame.size(); ++n) rows.push_back({n, Death::kExit});
  for (size_t n : {size_t(0), size_t(1), size_t(19), size_t(20), size_t(21), frame.size() / 2, frame.size() - 1,
                   frame.size()})
    rows.push_back({n, Death::kKill});

  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes) + " of " + std::to_string(frame.size()) + " bytes, then " +
                 Name(row.death));
    const int handled = gHandled;
    const unsigned long accepts = sys::CallCount(sys::Call::Accept);
    const int fd = RawConnect(path);
    ASSERT_GE(fd, 0);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const Death death = row.death;
    const std::string part = frame.substr(0, row.bytes);
    const pid_t pid = ForkPeer(fd, [&](int sock) {
      if (!part.empty() && send(sock, part.data(), part.size(), MSG_NOSIGNAL) != ssize_t(part.size())) return 10;
      if (death == Death::kExit) return 0;
      (void)!write(ready[1], "k", 1);
      for (;;) pause();
    });
    close(ready[1]);
    if (death == Death::kKill) {
      char c;
      ASSERT_EQ(1, read(ready[0], &c, 1));
      kill(pid, SIGKILL);
    }
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_EQ(death == Death::kExit ? 0 : SIGKILL, WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    // Accepted (one accept, then the one that finds the queue empty), then
    // closed: back to the baseline.
    ASSERT_TRUE(ServeUntil([&] {
      return sys::CallCount(sys::Call::Accept) >= accepts + 2 && OpenDescriptors() == baseline;
    })) << OpenDescriptors() - baseline << " descriptors more than before";
    // Only a whole frame is an event; its reply has nowhere to go.
    EXPECT_EQ(row.bytes == frame.size() ? 1 : 0, gHandled - handled);
  }

  // The bystander completes its frame and is answered.
  const pid_t pid = ForkPeer(bystander, [&](int sock) {
    if (!WriteAll(sock, other.substr(30))) return 10;
    UInt32 request = 0;
    SInt32 errn = -1;
    if (!ReadReply(sock, &request, &errn)) return 11;
    return request == 99 && errn == 0 ? 0 : 12;
  });
  EXPECT_EQ(0, ServeUntilExit(pid));
  EXPECT_TRUE(ServeUntil([&] { return OpenDescriptors() == before; }));
}

// A frame larger than a read chunk holds its size on the budget while it
// comes in; a peer that dies half-way gives it back.
TEST(DyingPeer, ALargeFrameCutShortGivesItsBudgetBack) {
  const std::string path = ListenHere();
  const ScopedBudget budget(1 << 20);
  const std::string frame = LargeEchoFrame(600 << 10, 'b', 5);
  const int baseline = OpenDescriptors();

  for (Death death : {Death::kExit, Death::kKill}) {
    SCOPED_TRACE(Name(death));
    const int fd = RawConnect(path);
    ASSERT_GE(fd, 0);
    const pid_t pid = ForkPeer(fd, [&](int sock) {
      if (!WriteAll(sock, frame.substr(0, frame.size() / 2))) return 10;
      if (death == Death::kKill) raise(SIGKILL);
      return 0;
    });
    EXPECT_EQ(death == Death::kExit ? 0 : 128 + SIGKILL, ServeUntilExit(pid));
    ASSERT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }));
  }
  // The whole budget is free again: a frame that needs more than what is
  // left after one half-frame is still taken and answered.
  const int fd = RawConnect(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = ForkPeer(fd, [&](int sock) {
    if (!WriteAll(sock, frame)) return 10;
    UInt32 request = 0;
    SInt32 errn = -1;
    if (!ReadReply(sock, &request, &errn)) return 11;
    return request == 5 && errn == 0 ? 0 : 12;
  });
  EXPECT_EQ(0, ServeUntilExit(pid));
  EXPECT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }));
}

// A large reply waits in the output buffer (and on the budget) while its
// client takes it; a client that dies half-way through frees both.
TEST(DyingPeer, AClientThatDiesWhileItsReplyIsGoingOutFreesTheReply) {
  const std::string path = ListenHere();
  const ScopedBudget budget(3 << 20);
  constexpr size_t kText = 2 << 20;
  const std::string frame = LargeEchoFrame(kText, 'r', 6);
  ASSERT_TRUE(ServeUntil([&] { return OpenSockets() == 1; }));
  const int baseline = OpenDescriptors();

  for (Death death : {Death::kExit, Death::kKill}) {
    SCOPED_TRACE(Name(death));
    const int handled = gHandled;
    const int fd = RawConnect(path);
    ASSERT_GE(fd, 0);
    const pid_t pid = ForkPeer(fd, [&](int sock) {
      if (!WriteAll(sock, frame)) return 10;
      std::string part(256 << 10, '\0');
      if (recv(sock, part.data(), part.size(), MSG_WAITALL) != ssize_t(part.size())) return 11;
      if (death == Death::kKill) raise(SIGKILL);
      return 0;
    });
    EXPECT_EQ(death == Death::kExit ? 0 : 128 + SIGKILL, ServeUntilExit(pid));
    EXPECT_EQ(1, gHandled - handled);
    ASSERT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }))
        << OpenDescriptors() - baseline << " descriptors more than before";
  }
  // Nothing of the two replies is held: one more of them fits the budget
  // and is taken whole.
  const int fd = RawConnect(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = ForkPeer(fd, [&](int sock) {
    if (!WriteAll(sock, frame)) return 10;
    UInt32 request = 0;
    SInt32 errn = -1;
    AEDesc reply{typeNull, nullptr};
    if (!ReadReply(sock, &request, &errn, &reply)) return 11;
    const bool whole = AEGetDescDataSize(&reply) > Size(kText);
    AEDisposeDesc(&reply);
    return request == 6 && errn == 0 && whole ? 0 : 12;
  });
  EXPECT_EQ(0, ServeUntilExit(pid));
  EXPECT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }));
}

// Out of descriptors, with not even the one held in reserve to be had
// again, the listener is paused rather than polled in vain; once
// descriptors can be had again it takes the connections that waited.
TEST(DyingPeer, AListenerPausedForWantOfDescriptorsTakesConnectionsAgain) {
  const std::string path = ListenHere();
  ASSERT_TRUE(ServeUntil([&] { return OpenSockets() == 1; }));
  const int baseline = OpenDescriptors();
  Event echo('test', 'echo', Own());
  const std::string frame = FrameOf(echo.e, tr::kFrameEventWantsReply, 8);
  const int fd = RawConnect(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = ForkPeer(fd, [&](int sock) {
    if (!WriteAll(sock, frame)) return 10;
    UInt32 request = 0;
    SInt32 errn = -1;
    if (!ReadReply(sock, &request, &errn)) return 11;
    return request == 8 && errn == 0 ? 0 : 12;
  });
  const unsigned long accepts = sys::CallCount(sys::Call::Accept);
  sys::FailCall(sys::Call::Accept, EMFILE, 0, true);
  sys::FailCall(sys::Call::Open, EMFILE, 0, true);
  // The accept fails, the reserve is spent on a second try, which fails
  // too, and the reserve cannot be opened again.
  EXPECT_TRUE(ServeUntil([&] { return sys::CallCount(sys::Call::Accept) >= accepts + 2; }));
  EXPECT_EQ(baseline - 1, OpenDescriptors()) << "the reserve was spent";
  sys::ClearFaults();
  EXPECT_EQ(0, ServeUntilExit(pid));
  EXPECT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; })) << "the reserve is held again";
}

// --- A server that dies in the middle of its reply, toward a waiting send. ---

// 'test'/'back' to `peer`: it sends an echo back to this process and waits
// for its answer before it replies, so this process is client and server
// at once. noErr when all went through ("nested" in *text); otherwise the
// error that came out, of AESend or in the reply's 'errn'.
OSErr BackAndForth(const Peer& peer, std::string* text) {
  Event back('test', 'back', peer.psn());
  OSErr err = back.Send(nullptr, 20 * 60);
  *text = err == noErr ? back.Text() : "";
  if (err == noErr && *text == "<none>") err = OSErr(back.Long(keyErrorNumber));
  return err;
}

// A listener paused while this process waits in AESend listens again from
// the wait itself (the loop's sweep, which resumes it otherwise, does not
// run then): a peer that asks this process something back before it
// answers is taken, not left until the send times out.
TEST(DyingPeer, AListenerPausedForWantOfDescriptorsResumesDuringASendsWait) {
  const std::string path = ListenHere();
  Peer peer;
  ASSERT_TRUE(peer.ready);
  const int waiting = RawConnect(path);
  ASSERT_GE(waiting, 0);
  const unsigned long accepts = sys::CallCount(sys::Call::Accept);
  sys::FailCall(sys::Call::Accept, EMFILE, 0, true);
  sys::FailCall(sys::Call::Open, EMFILE, 0, true);
  ASSERT_TRUE(ServeUntil([&] { return sys::CallCount(sys::Call::Accept) >= accepts + 2; }));
  sys::ClearFaults();
  // Not a turn of the loop between here and the send.
  std::string text;
  EXPECT_EQ(noErr, BackAndForth(peer, &text));
  EXPECT_EQ("nested", text);
  close(waiting);
}

// Out of descriptors while a send waits, with the reserve in hand: the wait
// spends the reserve on taking the waiting connection off the queue and
// closing it, so that its peer learns at once, as the loop would; the send
// goes on, and the reserve is held again.
TEST(DyingPeer, OutOfDescriptorsDuringASendsWaitTheReserveClosesTheWaitingConnection) {
  const std::string path = ListenHere();
  Peer peer;
  ASSERT_TRUE(peer.ready);
  {
    Event first('test', 'echo', peer.psn());
    ASSERT_EQ(noErr, first.Send(nullptr, 20 * 60));  // the kept connection is open from here on
  }
  const struct {
    const char* what;
    int error;
  } cases[] = {{"EMFILE", EMFILE}, {"ENFILE", ENFILE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int baseline = OpenDescriptors();
    const int refused = RawConnect(path);
    ASSERT_GE(refused, 0);
    const unsigned long accepts = sys::CallCount(sys::Call::Accept);
    sys::FailCall(sys::Call::Accept, c.error);  // the next accept only
    // Not a turn of the loop between here and the send: its wait finds the
    // listener readable.
    Event echo('test', 'echo', peer.psn());
    EXPECT_EQ(noErr, echo.Send(nullptr, 20 * 60));
    sys::ClearFaults();
    EXPECT_GE(sys::CallCount(sys::Call::Accept), accepts + 2) << "the failed accept and the reserve's";
    char byte;
    EXPECT_EQ(0, recv(refused, &byte, 1, MSG_DONTWAIT)) << "closed by the process, not left waiting";
    EXPECT_EQ(baseline + 1, OpenDescriptors()) << "the reserve is held again (and the test holds its end)";
    close(refused);
  }
}

// The descriptors this process has open when it is connected to no peer:
// a round trip both ways with a fresh peer first, so that what the process
// opens once for good is open, then the peer goes and the loop is run until
// the listener is the only socket left (connections to peers that are gone,
// this one's and earlier tests', close when the loop sees their end).
int BaselineWithoutPeers() {
  ListenHere();
  {
    Peer peer;
    EXPECT_TRUE(peer.ready);
    std::string text;
    EXPECT_EQ(noErr, BackAndForth(peer, &text));
  }
  EXPECT_TRUE(ServeUntil([&] { return OpenSockets() == 1; }));
  return OpenDescriptors();
}

TEST(DyingPeer, WaitingSendGetsConnectionInvalidWhenTheReplyIsCutAtEveryByte) {
  struct Row {
    int bytes;  // -1: every count until the whole reply leaves
    Death death;
  };
  const Row rows[] = {{-1, Death::kExit}, {1, Death::kKill}, {20, Death::kKill}, {45, Death::kKill}};
  const int baseline = BaselineWithoutPeers();
  int whole = 0;
  for (const Row& row : rows) {
    for (int n = row.bytes < 0 ? 0 : row.bytes; n <= (row.bytes < 0 ? 4096 : row.bytes); ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes of the reply, then " + Name(row.death));
      OSErr err = noErr;
      {
        Peer peer;
        ASSERT_TRUE(peer.ready);
        Event cut('test', 'cut ', peer.psn());
        const SInt32 bytes = n;
        const Boolean kill = row.death == Death::kKill;
        ASSERT_EQ(noErr, AEPutParamPtr(&cut.e, keyDirectObject, typeSInt32, &bytes, sizeof bytes));
        ASSERT_EQ(noErr, AEPutParamPtr(&cut.e, 'kill', typeBoolean, &kill, sizeof kill));
        err = cut.Send(nullptr, 20 * 60);
        EXPECT_EQ(row.death == Death::kExit ? 3 : 128 + SIGKILL, peer.child->Wait());
        if (err == noErr) {
          // The whole reply left before the peer died.
          EXPECT_EQ("cut reply", cut.Text());
          whole = n;
        } else {
          EXPECT_EQ(connectionInvalid, err);
          EXPECT_EQ(typeNull, cut.reply.descriptorType);
          // A broken connection is closed at once.
          EXPECT_EQ(baseline, OpenDescriptors());
        }
      }
      // A whole reply leaves the connection kept; the loop sees its end.
      EXPECT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }))
          << OpenDescriptors() - baseline << " descriptors more than before";
      if (err == noErr || HasFatalFailure()) break;
    }
  }
  // A header of 20 bytes and a payload: every shorter cut was an error.
  EXPECT_GT(whole, 40);
  RecordProperty("reply_frame_bytes", whole);
  // The process still sends and receives.
  Peer peer;
  ASSERT_TRUE(peer.ready);
  std::string text;
  EXPECT_EQ(noErr, BackAndForth(peer, &text));
  EXPECT_EQ("nested", text);
}

// --- The transport's own calls failing, or moving few bytes at a time. ---

// Each run with a fresh peer, so that connecting, accepting and closing
// happen in every run, not only reading and sending.
TEST(DyingPeer, FaultAtEveryCallOfTheTransportGivesAnErrorOrSuccessNeverAHang) {
  const int baseline = BaselineWithoutPeers();
  // `transient`: EINTR and EAGAIN are passing conditions of this call,
  // to be retried or waited out. `connected`: the fault comes after a
  // round trip has made the connection to the peer, so that it lands in
  // the transport's own reads, not in those of the process list.
  struct Kind {
    const char* name;
    sys::Call call;
    bool transient;
    bool connected;
  } const kinds[] = {
      {"socket", sys::Call::Socket, false, false}, {"connect", sys::Call::Connect, true, false},
      {"accept", sys::Call::Accept, true, false},  {"close", sys::Call::Close, true, false},
      {"read", sys::Call::Read, true, true},       {"sendmsg", sys::Call::Sendmsg, true, true},
      {"poll", sys::Call::Poll, true, true},
  };
  const int errors[] = {EINTR, EAGAIN, EIO, ECONNRESET};
  int reached = 0;
  for (const Kind& kind : kinds) {
    for (int error : errors) {
      for (unsigned n = 0;; ++n) {
        SCOPED_TRACE(std::string(kind.name) + " failing with " + std::strerror(error) + " at its use " +
                     std::to_string(n));
        bool hit = false;
        {
          Peer peer;
          ASSERT_TRUE(peer.ready);
          if (kind.connected) {
            Event echo('test', 'echo', peer.psn());
            ASSERT_EQ(noErr, echo.Send());
          }
          std::string text;
          const unsigned long before = sys::CallCount(kind.call);
          sys::FailCall(kind.call, error, n);
          const OSErr err = BackAndForth(peer, &text);
          hit = sys::CallCount(kind.call) - before > n;
          sys::ClearFaults();
          if (kind.transient && (error == EINTR || error == EAGAIN)) {
            EXPECT_EQ(noErr, err);
          } else {
            EXPECT_NE(errAETimeout, err) << "a broken connection was waited on";
          }
          if (err == noErr) {
            EXPECT_EQ("nested", text);
          }
          // Whatever broke, the next round trip works.
          EXPECT_EQ(noErr, BackAndForth(peer, &text));
          EXPECT_EQ("nested", text);
        }
        // And once the peer is gone, nothing of it is left open.
        ASSERT_TRUE(ServeUntil([&] { return OpenDescriptors() == baseline; }))
            << OpenDescriptors() - baseline << " descriptors more than before";
        if (!hit || HasFatalFailure()) break;
        ++reached;
      }
    }
  }
  RecordProperty("runs_that_reached_a_fault", reached);
  EXPECT_GT(reached, 50);
}

TEST(DyingPeer, ShortReadsAndWritesStillCarryEveryFrameWhole) {
  ListenHere();
  Peer peer;
  ASSERT_TRUE(peer.ready);
  std::string large(300 << 10, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = char('a' + i % 25);
  const size_t limits[] = {1, 2, 7, 19, 20, 21, 100, 4093, 65535, 65537};
  for (size_t most : limits) {
    SCOPED_TRACE("at most " + std::to_string(most) + " bytes a call");
    sys::LimitTransfer(sys::Call::Read, most);
    sys::LimitTransfer(sys::Call::Sendmsg, most);
    const unsigned long reads = sys::CallCount(sys::Call::Read);
    std::string text;
    EXPECT_EQ(noErr, BackAndForth(peer, &text));
    EXPECT_EQ("nested", text);
    // Two frames in (the nested echo, the reply), of more than 40 bytes each.
    EXPECT_GE(sys::CallCount(sys::Call::Read) - reads, most < 40 ? 80 / most : 2) << "the limit held";
    if (most >= 1000) {
      // A frame larger than a read chunk, through the budget and the
      // output buffers of both ends.
      Event echo('test', 'echo', peer.psn());
      ASSERT_EQ(noErr, AEPutParamPtr(&echo.e, keyDirectObject, typeChar, large.data(), Size(large.size())));
      ASSERT_EQ(noErr, echo.Send(nullptr, 60 * 60));
      AEDesc got{typeNull, nullptr};
      ASSERT_EQ(noErr, AEGetParamDesc(&echo.reply, keyDirectObject, typeChar, &got));
      std::string back(size_t(AEGetDescDataSize(&got)), '\0');
      AEGetDescData(&got, back.data(), Size(back.size()));
      AEDisposeDesc(&got);
      EXPECT_TRUE(back == large);
    }
    sys::ClearFaults();
  }
}

// A list of `count` object specifiers, kept flattened as an appended list is.
OSErr SpecifierList(int count, AEDescList* list) {
  OSErr err = AECreateList(nullptr, 0, false, list);
  for (int i = 0; err == noErr && i < count; ++i) {
    std::string path = "/some/folder/item " + std::to_string(i);
    AEDesc spec{typeNull, nullptr};
    err = AEBuildDesc(&spec, nullptr, "obj {want:type(file), from:null(), form:name, seld:TEXT(@)}",
                      path.c_str());
    if (err == noErr) err = AEPutDesc(list, 0, &spec);
    AEDisposeDesc(&spec);
  }
  return err;
}

std::string FlatString(const AEDesc* d) {
  std::string bytes(size_t(AESizeOfFlattenedDesc(d)), '\0');
  Size actual = 0;
  if (AEFlattenDesc(d, bytes.data(), Size(bytes.size()), &actual) != noErr) bytes.clear();
  return bytes;
}

TEST(DyingPeer, ALargeListLeavesInPiecesWholeWhateverTheSocketTakes) {
  // An event holding a list of 2.8 MB, with parameters before and after it,
  // sent through one end of a socket pair and read at the other.
  const size_t limits[] = {4093, 65537, 0};
  for (size_t most : limits) {
    SCOPED_TRACE("at most " + std::to_string(most) + " bytes a call");
    AEDescList list{typeNull, nullptr};
    ASSERT_EQ(noErr, SpecifierList(25000, &list));
    AppleEvent event{typeNull, nullptr};
    ASSERT_EQ(noErr, AECreateAppleEvent('test', 'echo', nullptr, 7, 0, &event));
    ASSERT_EQ(noErr, AEPutParamPtr(&event, 'befo', typeChar, "before", 6));
    ASSERT_EQ(noErr, AEPutParamDesc(&event, keyDirectObject, &list));
    ASSERT_EQ(noErr, AEPutParamPtr(&event, 'aftr', typeChar, "after", 5));
    const std::string expected = FlatString(&event);
    ASSERT_GT(expected.size(), size_t(2) << 20);

    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
    auto sender = std::make_shared<tr::Connection>(sv[0], tr::Connection::Role::kServer);
    if (most != 0) sys::LimitTransfer(sys::Call::Sendmsg, most);
    ASSERT_EQ(noErr, sender->SendFrame(tr::kFrameReply, 9, 0, event));
    EXPECT_TRUE(sender->HasOutput()) << "more than a socket holds";
    // What is left goes from the event itself, which the connection holds.
    EXPECT_EQ(2u, macplatform::ae::NodeOf(&event)->refs.load());
    // The sender's own copies change and go: what leaves is what was sent.
    ASSERT_EQ(noErr, AEPutPtr(&list, 0, typeChar, "late", 4));
    ASSERT_EQ(noErr, AEDeleteItem(&list, 1));
    AEDisposeDesc(&list);
    ASSERT_EQ(noErr, AEPutParamPtr(&event, 'aftr', typeChar, "changed", 7));
    AEDisposeDesc(&event);

    std::string got;
    std::vector<char> chunk(1 << 16);
    const size_t total = tr::kFrameHeaderSize + expected.size();
    for (int idle = 0; got.size() < total && idle < 1000;) {
      if (sender->HasOutput()) {
        ASSERT_TRUE(sender->Flush());
      }
      const ssize_t n = ::read(sv[1], chunk.data(), chunk.size());
      if (n > 0) {
        got.append(chunk.data(), size_t(n));
        idle = 0;
      } else {
        ++idle;
        ::poll(nullptr, 0, 1);
      }
    }
    sys::ClearFaults();
    EXPECT_FALSE(sender->HasOutput());
    ASSERT_EQ(got.size(), total);
    UInt32 length = 0;
    std::memcpy(&length, got.data() + 16, 4);
    EXPECT_EQ(length, expected.size());
    EXPECT_TRUE(got.compare(tr::kFrameHeaderSize, std::string::npos, expected) == 0);
    sender.reset();
    ::close(sv[1]);
  }
}

TEST(DyingPeer, ALargeListCrossesBothWays) {
  ListenHere();
  Peer peer;
  ASSERT_TRUE(peer.ready);
  AEDescList list{typeNull, nullptr};
  ASSERT_EQ(noErr, SpecifierList(40000, &list));
  Event echo('test', 'echo', peer.psn());
  ASSERT_EQ(noErr, AEPutParamDesc(&echo.e, keyDirectObject, &list));
  ASSERT_EQ(noErr, echo.Send(nullptr, 60 * 60));
  AEDesc got{typeNull, nullptr};
  ASSERT_EQ(noErr, AEGetParamDesc(&echo.reply, keyDirectObject, typeWildCard, &got));
  EXPECT_TRUE(FlatString(&got) == FlatString(&list));
  long count = 0;
  EXPECT_EQ(noErr, AECountItems(&got, &count));
  EXPECT_EQ(40000, count);
  // Its items lie in the buffer the reply came in.
  const auto* packed = macplatform::ae::AsPacked(macplatform::ae::NodeOf(&got));
  ASSERT_NE(nullptr, packed);
  EXPECT_NE(nullptr, packed->owner);
  // The list received is the receiver's own: it changes without the reply.
  ASSERT_EQ(noErr, AEPutPtr(&got, 0, typeChar, "late", 4));
  ASSERT_EQ(noErr, AEDeleteItem(&got, 1));
  AEDesc first{typeNull, nullptr}, second{typeNull, nullptr}, again{typeNull, nullptr};
  ASSERT_EQ(noErr, AEGetNthDesc(&got, 1, typeWildCard, nullptr, &first));
  ASSERT_EQ(noErr, AEGetNthDesc(&list, 2, typeWildCard, nullptr, &second));
  EXPECT_TRUE(FlatString(&first) == FlatString(&second));
  ASSERT_EQ(noErr, AEGetParamDesc(&echo.reply, keyDirectObject, typeWildCard, &again));
  EXPECT_TRUE(FlatString(&again) == FlatString(&list));
  AEDisposeDesc(&first);
  AEDisposeDesc(&second);
  AEDisposeDesc(&again);
  AEDisposeDesc(&got);
  AEDisposeDesc(&list);
}

}  // namespace
