// TransportTestSupport.h — what the transport's test programs share: a
// running ae_peer, an event owned by the test, and raw frames written to and
// read from a socket as a peer that is not this platform would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/appleevents/transport/Connection.h"
#include "platform/processes/Processes.h"
#include "testing/TestSupport.h"

namespace tw::aetest {

// This process's serial number.
inline ProcessSerialNumber Own() {
  // Starts from {0, 0}, so a failing GetCurrentProcess gives a zero serial. The EXPECT records the
  // failure without stopping the test.
  ProcessSerialNumber psn{0, 0};
  EXPECT_EQ(noErr, GetCurrentProcess(&psn));
  return psn;
}

// A running ae_peer.
struct Peer {
  explicit Peer(std::vector<std::string> args = {}) {
    // The program name goes first, so the given args become the tail of argv. For example,
    // Peer({"--no-listen"}) runs "ae_peer --no-listen".
    args.insert(args.begin(), "ae_peer");
    child = std::make_unique<tw::test::Child>(args);
    // Waits for the peer to print "ready SERIAL". If WaitFor gives up, ready stays false and
    // serial stays 0, so psn() is then {0, 0}.
    ready = tw::test::WaitFor([&] { return child->Stdout().find("ready ") != std::string::npos; });
    // Parses the number after the six characters of "ready ", and stoul stops at the newline. For
    // example, "ready 42\n" gives serial 42.
    if (ready) serial = UInt32(std::stoul(child->Stdout().substr(child->Stdout().find("ready ") + 6)));
  }
  ~Peer() {
    // Kills only a peer that is still running, so one that quit on 'quit' or exited through 'die '
    // is left as it ended.
    if (child->running()) child->Signal(SIGKILL);
  }
  ProcessSerialNumber psn() const { return {0, serial}; }
  std::unique_ptr<tw::test::Child> child;
  bool ready = false;
  UInt32 serial = 0;
};

// An event owned by the test.
struct Event {
  AppleEvent e{typeNull, nullptr};
  AppleEvent reply{typeNull, nullptr};
  // A failing EXPECT does not stop construction, so e can stay a typeNull desc that a later Send
  // must cope with.
  Event(AEEventClass cls, AEEventID id, DescType addrType, const void* addr, Size size) {
    AEAddressDesc target{typeNull, nullptr};
    EXPECT_EQ(noErr, AECreateDesc(addrType, addr, size, &target));
    EXPECT_EQ(noErr, AECreateAppleEvent(cls, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e));
    AEDisposeDesc(&target);
  }
  Event(AEEventClass cls, AEEventID id, ProcessSerialNumber psn)
      : Event(cls, id, typeProcessSerialNumber, &psn, sizeof psn) {}
  ~Event() {
    // Disposes the reply too, whether or not Send ever filled it.
    AEDisposeDesc(&e);
    AEDisposeDesc(&reply);
  }
  // Blocks until the reply arrives or the timeout passes. The reply is kept in reply for Text and
  // Long to read.
  OSErr Send(AEIdleUPP idle = nullptr, SInt32 timeout = kAEDefaultTimeout) {
    return AESend(&e, &reply, kAEWaitReply, kAENormalPriority, timeout, idle, nullptr);
  }
  std::string Text(AEKeyword key = keyDirectObject) {
    char buf[256];
    DescType type;
    Size size = 0;
    if (AEGetParamPtr(&reply, key, typeChar, &type, buf, sizeof buf, &size) != noErr) return "<none>";
    // size can report the whole length of a longer text, so it is clamped to the 256 bytes buf
    // holds.
    return std::string(buf, size_t(std::min<Size>(size, sizeof buf)));
  }
  SInt32 Long(AEKeyword key = keyDirectObject) {
    // -99999 comes back unchanged when the parameter is missing, because AEGetParamPtr's result is
    // not checked.
    SInt32 v = -99999;
    DescType type;
    Size size = 0;
    AEGetParamPtr(&reply, key, typeSInt32, &type, &v, sizeof v, &size);
    return v;
  }
};

inline int RawConnect(const std::string& path) {
  // A bare stream socket, not a Connection: the test writes and reads frames itself. The result is
  // -1 when connect fails.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path longer than sun_path is cut short, and the zeroed addr keeps the last byte as its
  // terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A frame carrying `event`, as a sender puts it on the wire.
inline std::string FrameOf(const AppleEvent& event, UInt32 kind, UInt32 request) {
  const Size size = AESizeOfFlattenedDesc(&event);
  std::string payload(size_t(size), '\0');
  Size actual = 0;
  EXPECT_EQ(noErr, AEFlattenDesc(&event, payload.data(), size, &actual));
  // Five UInt32 words in host byte order: magic, kind, request number, 4096, payload length. For
  // example, a 200-byte flattened event gives a 220-byte frame.
  const UInt32 header[5] = {macplatform::ae::transport::kFrameMagic, kind, request, 4096, UInt32(size)};
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

inline bool WriteAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL makes writing to a closed peer an error rather than a SIGPIPE that ends the test.
  // A short send also counts as failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Reads one reply frame (waiting at most 20 s): its request number and the
// 'errn' it carries (0 when none). False when none came.
inline bool ReadReply(int fd, UInt32* request, SInt32* errn, AEDesc* whole = nullptr) {
  timeval tv{20, 0};
  // The 20 s timeout bounds each recv, and MSG_WAITALL makes each recv wait for its full count or
  // that timeout.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  UInt32 header[5];
  if (recv(fd, header, sizeof header, MSG_WAITALL) != ssize_t(sizeof header)) return false;
  // A frame that is not a reply is a failure, not skipped, so the next frame on the socket must be
  // the reply.
  if (header[0] != macplatform::ae::transport::kFrameMagic || header[1] != macplatform::ae::transport::kFrameReply)
    return false;
  // The payload length is header word 4, as FrameOf writes it.
  std::string payload(header[4], '\0');
  if (recv(fd, payload.data(), payload.size(), MSG_WAITALL) != ssize_t(payload.size())) return false;
  AEDesc reply{typeNull, nullptr};
  // On any false return, *request and *errn are left untouched.
  if (AEUnflattenDescFromBytes(payload.data(), Size(payload.size()), &reply) != noErr) return false;
  *request = header[2];
  *errn = 0;
  DescType type;
  Size size = 0;
  // Leaves *errn at 0 when the reply has no keyErrorNumber.
  AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, &type, errn, sizeof *errn, &size);
  if (whole != nullptr) {
    *whole = reply;
  } else {
    AEDisposeDesc(&reply);
  }
  return true;
}

}  // namespace tw::aetest
