// Connection.h — one Unix stream socket between two processes that carries
// Apple events and their replies as frames.
//
// Internal to the transport. A frame is a 20-byte header followed by the
// flattened descriptor (AEFlattenDesc). The header, in host byte order (both
// ends are on the same machine):
//   magic 'AEfr' | kind | request number | sender serial | payload length
// Kinds: an event that wants no reply, an event that wants one, a reply. The
// request number is chosen by the sender, unique within the sending process,
// and echoed by the reply; it matches replies to waiting sends even when two
// events carry the same return ID. Payloads over the frame limit
// (Limits::maxFramePayload, kMaxFramePayload unless set), an
// unknown magic or kind, or a payload that does not unflatten close the
// connection: a broken peer loses its own connection and nothing else.
//
// Sockets are non-blocking. Bytes are read as they come and partial frames
// wait in the connection's buffer; bytes that the socket did not take wait
// in its output buffer until it is writable again.
//
// An incoming connection may be given a Budget shared by all of a process's
// incoming connections: a frame larger than one read chunk is only read when
// the budget has room for the whole of it, and a large reply that the peer
// has not taken yet holds its size on the budget until it has left.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/appleevents/AppleEvents.h"
#include "platform/eventloop/EventLoopSources.h"

namespace macplatform::ae::transport {

constexpr UInt32 kFrameMagic = 'AEfr';
constexpr size_t kFrameHeaderSize = 20;
// Largest flattened event or reply carried unless the limits say less:
// 1 GiB. It stops a runaway peer; it does not cap a real reply (a
// selection of a million items flattens to a few hundred MiB).
constexpr size_t kMaxFramePayload = size_t(1) << 30;

enum FrameKind : UInt32 {
  kFrameEventNoReply = 1,
  kFrameEventWantsReply = 2,
  kFrameReply = 3,
};

// Room made for each read: large enough that a burst of small frames comes
// in with one call, small enough to keep an idle connection cheap. Frames
// and replies up to this size never touch the budget.
constexpr size_t kReadChunk = 64 * 1024;

// Bytes shared by the incoming connections of a process beyond their first
// read chunk each. Not locked: the transport runs on the main thread.
class Budget {
 public:
  explicit Budget(size_t limit) : limit_(limit) {}
  // Holds `n` bytes; false (and nothing held) when they do not fit. When
  // nothing is held, any `n` fits: the budget bounds what many peers hold
  // together, the frame limit what one frame may; a frame larger than the
  // budget is taken alone.
  [[nodiscard]] bool Take(size_t n) {
    if (used_ != 0 && (n > limit_ || used_ > limit_ - n)) return false;
    used_ += n;
    return true;
  }
  void Give(size_t n) { used_ -= n < used_ ? n : used_; }
  size_t used() const { return used_; }
  size_t limit() const { return limit_; }
  void set_limit(size_t limit) { limit_ = limit; }

 private:
  size_t limit_;
  size_t used_ = 0;
};

// An allocator that leaves new chars uninitialised: a buffer made for a
// large frame costs memory only as bytes are read into it.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using InputBuffer = std::vector<char, UninitAllocator<char>>;

// A complete frame taken off the wire, its payload already unflattened.
struct Frame {
  FrameKind kind;
  UInt32 request;
  UInt32 senderSerial;
  AEDesc desc;  // owned; the receiver disposes of it
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Role { kClient, kServer };

  // `budget` (incoming connections only; may be null) must outlive it.
  Connection(int fd, Role role, Budget* budget = nullptr) : fd_(fd), role_(role), budget_(budget) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  Role role() const { return role_; }
  bool closed() const { return fd_ < 0; }
  bool HasOutput() const { return outIovAt_ < outIov_.size() || outStart_ < out_.size(); }

  // Flattens `desc` behind a frame header and sends it with one sendmsg;
  // whatever the socket does not take now stays in the output buffer. A
  // large frame that holds a large list kept flattened is sent in pieces
  // instead: the list's bytes from where they lie (the descriptor is held
  // until they have left), the rest from a small buffer.
  // paramErr for a descriptor larger than the frame limit, memFullErr for a frame
  // larger than a read chunk that the budget has no room for,
  // connectionInvalid when the peer has gone (the connection is then
  // closed).
  [[nodiscard]] OSErr SendFrame(FrameKind kind, UInt32 request, UInt32 senderSerial, const AEDesc& desc);
  // Writes buffered output, as much as the socket takes now; false when the
  // connection broke (it is then closed: its only failure, so no code).
  [[nodiscard]] bool Flush();

  // What made ReadFrames stop short of a frame: the budget had no room for
  // it. Its header is known, so the transport can still answer it.
  struct ReadResult {
    bool overBudget = false;
    FrameKind kind = kFrameEventNoReply;
    UInt32 request = 0;
  };

  // Hands out complete frames, at most `maxFrames`: first those already in
  // the buffer; the socket is read only when the buffer holds none. On end
  // of file, a read error or a bad frame the connection closes; the frames
  // completed before that are still handed out. On a closed connection it
  // hands out every complete frame left in the buffer and empties it.
  ReadResult ReadFrames(std::vector<Frame>* frames, size_t maxFrames = SIZE_MAX);
  // Whether the buffer holds a whole frame that ReadFrames has not handed out.
  bool HasCompleteFrame() const;

  // Closes the socket (once) and forgets the event loop source.
  void Close();

  // Bookkeeping of the transport.
  eventloop::SourceId source = 0;
  bool dispatching = false;        // a handler for one of its frames is running
  std::deque<Frame> pending;       // server: events not dispatched yet
  UInt32 peerSerial = 0;           // client: the target's serial number
  pid_t peerPid = 0;               // client: the target's pid
  double lastActive = 0;           // server: when a frame last came in or a reply left

 private:
  // Takes complete frames off the front of the buffer; stops at a bad frame
  // (closing) or at one the budget has no room for.
  void TakeFrames(std::vector<Frame>* frames, size_t* count, size_t maxFrames, ReadResult* result);
  void ReleaseInput();
  // Sending in pieces: set up (false when `desc` holds no large list kept
  // flattened), sent as far as the socket takes (connectionInvalid when the
  // connection broke and closed), and let go.
  bool StartPieces(const void* header, const AEDesc& desc, size_t flat);
  [[nodiscard]] OSErr FlushPieces();
  void ReleasePieces();

  int fd_;
  Role role_;
  Budget* budget_;
  InputBuffer in_;
  size_t inStart_ = 0;
  size_t inEnd_ = 0;
  size_t frameTotal_ = 0;  // header and payload of the frame at inStart_, once its header is in
  size_t inHeld_ = 0;      // bytes held on the budget for that frame
  std::vector<char> out_;
  size_t outStart_ = 0;
  size_t outHeld_ = 0;     // bytes held on the budget for buffered output
  // A frame going out in pieces (before anything in out_): the descriptor
  // held, the frame's header and own bytes, and what is left to send.
  AEDesc outDesc_{typeNull, nullptr};
  char outHeader_[kFrameHeaderSize] = {};
  std::vector<UInt8> outOwn_;
  std::vector<iovec> outIov_;
  size_t outIovAt_ = 0;
};

// Disposes of the descriptors of frames that will not be used.
void DisposeFrames(std::vector<Frame>* frames);

}  // namespace macplatform::ae::transport
