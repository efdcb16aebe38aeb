// Connection.cpp — frames over a non-blocking Unix stream socket.
#include "platform/appleevents/transport/Connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/appleevents/AEInternal.h"
#include "platform/appleevents/transport/Limits.h"
#include "platform/core/SysCalls.h"

namespace macplatform::ae::transport {

namespace {

struct Header {
  UInt32 magic;
  UInt32 kind;
  UInt32 request;
  UInt32 senderSerial;
  UInt32 length;
};
static_assert(sizeof(Header) == kFrameHeaderSize);

size_t MaxPayload() { return CurrentLimits().maxFramePayload; }

// Sends as much of [data, data+size) as the socket takes now; `sent`
// receives the count (0 when the socket is full). connectionInvalid when the
// socket refuses the send: whatever the errno, the connection is broken.
[[nodiscard]] OSErr SendSome(int fd, iovec* iov, size_t count, size_t* sent) {
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  const ssize_t n = sys::RetryInterrupted([&] { return sys::Sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return connectionInvalid;
  *sent = n < 0 ? 0 : size_t(n);
  return noErr;
}

[[nodiscard]] OSErr SendSome(int fd, const char* data, size_t size, size_t* sent) {
  iovec iov{const_cast<char*>(data), size};
  return SendSome(fd, &iov, 1, sent);
}

// A frame is sent in pieces when it is larger than this and a list in it
// kept flattened is at least this large.
constexpr size_t kPiecesFrom = 4 * kReadChunk;
// At most this many pieces: one sendmsg takes them all.
constexpr size_t kMaxPieces = 64;

}  // namespace

Connection::~Connection() {
  Close();
  ReleaseInput();
  for (Frame& frame : pending) AEDisposeDesc(&frame.desc);
}

// Closing keeps the unread input: what the peer sent before it went is
// still handed out by ReadFrames.
void Connection::Close() {
  if (fd_ < 0) return;
  if (source != 0) eventloop::RemoveFdSource(source);
  source = 0;
  sys::Close(fd_);
  fd_ = -1;
  std::vector<char>().swap(out_);
  outStart_ = 0;
  ReleasePieces();
  if (budget_ != nullptr) budget_->Give(outHeld_);
  outHeld_ = 0;
}

bool Connection::StartPieces(const void* header, const AEDesc& desc, size_t flat) {
  std::vector<FlatPiece> pieces;
  const Item it{0, desc.descriptorType, NodeOf(&desc)};
  const size_t total = FlattenToPieces(it, kPiecesFrom, &outOwn_, &pieces);
  const bool shared = std::any_of(pieces.begin(), pieces.end(), [](const FlatPiece& p) { return p.shared; });
  if (!shared || total != flat || pieces.size() + 1 > kMaxPieces) {
    std::vector<UInt8>().swap(outOwn_);
    return false;
  }
  std::memcpy(outHeader_, header, kFrameHeaderSize);
  outIov_.clear();
  outIov_.push_back(iovec{outHeader_, kFrameHeaderSize});
  for (const FlatPiece& p : pieces)
    if (p.size != 0) outIov_.push_back(iovec{const_cast<UInt8*>(p.bytes), p.size});
  outIovAt_ = 0;
  outDesc_ = desc;
  Retain(NodeOf(&desc));
  return true;
}

OSErr Connection::FlushPieces() {
  while (!closed() && outIovAt_ < outIov_.size()) {
    size_t sent = 0;
    if (SendSome(fd_, &outIov_[outIovAt_], outIov_.size() - outIovAt_, &sent) != noErr) {
      Close();
      return connectionInvalid;
    }
    if (sent == 0) return noErr;  // the socket is full: wait for POLLOUT
    size_t n = sent;
    while (n > 0 && outIovAt_ < outIov_.size()) {
      iovec& v = outIov_[outIovAt_];
      const size_t take = std::min(n, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + take;
      v.iov_len -= take;
      n -= take;
      if (v.iov_len == 0) ++outIovAt_;
    }
  }
  if (closed()) return connectionInvalid;
  ReleasePieces();
  return noErr;
}

void Connection::ReleasePieces() {
  Release(NodeOf(&outDesc_));
  outDesc_ = AEDesc{typeNull, nullptr};
  std::vector<UInt8>().swap(outOwn_);
  std::vector<iovec>().swap(outIov_);
  outIovAt_ = 0;
}

void Connection::ReleaseInput() {
  InputBuffer().swap(in_);
  inStart_ = inEnd_ = 0;
  frameTotal_ = 0;
  if (budget_ != nullptr) budget_->Give(inHeld_);
  inHeld_ = 0;
}

OSErr Connection::SendFrame(FrameKind kind, UInt32 request, UInt32 senderSerial,
                            const AEDesc& desc) {
  if (closed()) return connectionInvalid;
  const Size flat = AESizeOfFlattenedDesc(&desc);
  if (flat <= 0 || size_t(flat) > MaxPayload()) return paramErr;
  const Header header{kFrameMagic, UInt32(kind), request, senderSerial, UInt32(flat)};
  const size_t total = kFrameHeaderSize + size_t(flat);
  // A large frame holds its size on the budget until it has left; whatever
  // the socket takes at once is given back below.
  size_t held = 0;
  if (budget_ != nullptr && total > kReadChunk) {
    if (!budget_->Take(total)) return memFullErr;
    held = total;
  }
  auto keepHeld = [&] {
    if (held == 0) return;
    if (HasOutput()) {
      outHeld_ += held;
    } else {
      budget_->Give(held);
    }
  };

  const bool queued = HasOutput();
  if (!queued && size_t(flat) > kPiecesFrom && StartPieces(&header, desc, size_t(flat))) {
    if (FlushPieces() != noErr) {
      if (held != 0) budget_->Give(held);
      return connectionInvalid;
    }
    keepHeld();
    return noErr;
  }

  // The frame is put together in one buffer, reused from call to call, so
  // that it leaves with one system call and no allocation in the usual case.
  static thread_local std::vector<char> scratch;
  std::vector<char>& buffer = queued ? out_ : scratch;
  const size_t at = queued ? buffer.size() : 0;
  buffer.resize(at + total);
  std::memcpy(buffer.data() + at, &header, sizeof header);
  Size actual = 0;
  OSStatus err = AEFlattenDesc(&desc, buffer.data() + at + kFrameHeaderSize, flat, &actual);
  if (err != noErr || actual != flat) {
    buffer.resize(at);
    if (held != 0) budget_->Give(held);
    return err != noErr ? OSErr(err) : OSErr(errAECorruptData);
  }
  if (queued) {
    const bool ok = Flush();
    if (ok) keepHeld();
    else if (held != 0) budget_->Give(held);
    return ok ? OSErr(noErr) : OSErr(connectionInvalid);
  }

  size_t sent = 0;
  if (SendSome(fd_, scratch.data(), total, &sent) != noErr) {
    if (held != 0) budget_->Give(held);
    Close();
    return connectionInvalid;
  }
  if (sent < total) {
    if (total > 4 * kReadChunk) {
      // A big frame's buffer becomes the output as it is: no second copy.
      out_.swap(scratch);
      outStart_ = sent;
    } else {
      out_.assign(scratch.begin() + sent, scratch.begin() + total);
    }
  }
  keepHeld();
  if (scratch.capacity() > 4 * kReadChunk) std::vector<char>().swap(scratch);  // big frames do not stay
  return noErr;
}

bool Connection::Flush() {
  if (FlushPieces() != noErr) return false;
  if (outIovAt_ < outIov_.size()) return true;  // the socket is full
  while (!closed() && HasOutput()) {
    size_t sent = 0;
    if (SendSome(fd_, out_.data() + outStart_, out_.size() - outStart_, &sent) != noErr) {
      Close();
      return false;
    }
    if (sent == 0) return true;  // the socket is full: wait for POLLOUT
    outStart_ += sent;
  }
  if (closed()) return false;
  if (out_.capacity() > 4 * kReadChunk) {
    std::vector<char>().swap(out_);  // a big reply's buffer does not stay
  } else {
    out_.clear();
  }
  outStart_ = 0;
  if (budget_ != nullptr) budget_->Give(outHeld_);
  outHeld_ = 0;
  return true;
}

void Connection::TakeFrames(std::vector<Frame>* frames, size_t* count, size_t maxFrames,
                            ReadResult* result) {
  while (*count < maxFrames && inEnd_ - inStart_ >= kFrameHeaderSize) {
    Header header;
    std::memcpy(&header, in_.data() + inStart_, sizeof header);
    const bool kindFits = role_ == Role::kClient
                              ? header.kind == kFrameReply
                              : (header.kind == kFrameEventNoReply || header.kind == kFrameEventWantsReply);
    if (header.magic != kFrameMagic || !kindFits || header.length > MaxPayload()) {
      Close();
      return;
    }
    const size_t total = kFrameHeaderSize + header.length;
    // A frame larger than a read chunk is read only when the budget can
    // hold all of it: many peers with half a large frame each cannot
    // together take more than the budget.
    if (budget_ != nullptr && total > kReadChunk && inHeld_ == 0) {
      if (!budget_->Take(total)) {
        result->overBudget = true;
        result->kind = FrameKind(header.kind);
        result->request = header.request;
        return;
      }
      inHeld_ = total;
    }
    frameTotal_ = total;
    if (inEnd_ - inStart_ < total) return;  // the rest is still on its way
    Frame frame{FrameKind(header.kind), header.request, header.senderSerial, {typeNull, nullptr}};
    const auto* payload = reinterpret_cast<const UInt8*>(in_.data() + inStart_ + kFrameHeaderSize);
    // A large frame that is all the buffer holds gives the buffer to its
    // descriptor: large lists stay where they came in rather than being
    // copied, and the buffer goes with the last of them.
    Owner owner;
    if (total > 4 * kReadChunk && inEnd_ - inStart_ == total) {
      owner = std::make_shared<InputBuffer>(std::move(in_));
      in_ = InputBuffer();
      inStart_ = inEnd_ = 0;
    }
    Item item;
    if (UnflattenShared(payload, header.length, owner ? &owner : nullptr, &item) != noErr) {
      Close();
      return;
    }
    ItemToDesc(item, &frame.desc);
    frames->push_back(frame);
    ++*count;
    if (!owner) inStart_ += total;
    frameTotal_ = 0;
    if (inHeld_ != 0) {
      budget_->Give(inHeld_);
      inHeld_ = 0;
    }
  }
}

bool Connection::HasCompleteFrame() const {
  if (inEnd_ - inStart_ < kFrameHeaderSize) return false;
  Header header;
  std::memcpy(&header, in_.data() + inStart_, sizeof header);
  return header.length <= MaxPayload() && inEnd_ - inStart_ >= kFrameHeaderSize + header.length;
}

Connection::ReadResult Connection::ReadFrames(std::vector<Frame>* frames, size_t maxFrames) {
  ReadResult result;
  size_t count = 0;
  if (closed()) {
    TakeFrames(frames, &count, SIZE_MAX, &result);
    ReleaseInput();
    return result;
  }
  bool endOfStream = false;
  bool more = true;  // the socket may hold more
  for (;;) {
    TakeFrames(frames, &count, maxFrames, &result);
    if (closed() || result.overBudget || count >= maxFrames || !more) break;
    if (count > 0 && maxFrames != SIZE_MAX) break;
    // Make room: slide the unread bytes to the front, then grow toward what
    // the frame in progress still needs, never past it, so a big frame's
    // buffer ends at its own size. When the budget holds the frame's size,
    // the buffer is made that size at once (its pages are touched only as
    // bytes come: the buffer is not cleared); without a budget (a reply
    // coming to a sender) it grows with the bytes that have come, at most
    // doubling per read, so a header's claim alone costs nothing.
    size_t want = kReadChunk;
    const size_t have = inEnd_ - inStart_;
    if (frameTotal_ > have) {
      const size_t rest = frameTotal_ - have;
      want = std::max(want, inHeld_ != 0 ? rest : std::min(rest, have));
    }
    // Grown only when less than one read's worth of room is left: a buffer
    // that doubles is then copied a logarithmic number of times, not on
    // every read.
    const size_t least = std::min(want, kReadChunk);
    if (inStart_ > 0 && (inStart_ == inEnd_ || in_.size() - inEnd_ < least)) {
      std::memmove(in_.data(), in_.data() + inStart_, have);
      inEnd_ = have;
      inStart_ = 0;
    }
    if (in_.size() - inEnd_ < least) {
      if (inEnd_ + want > in_.capacity()) in_.reserve(inEnd_ + want);
      in_.resize(inEnd_ + want);
    }
    const size_t room = in_.size() - inEnd_;
    const ssize_t n = sys::RetryInterrupted([&] { return sys::Read(fd_, in_.data() + inEnd_, room); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        more = false;
        continue;
      }
      endOfStream = true;
      break;
    }
    if (n == 0) {
      endOfStream = true;
      break;
    }
    inEnd_ += size_t(n);
    // A short read drained the socket; poll tells when more comes.
    if (size_t(n) < room) more = false;
  }
  if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
  if (endOfStream) {
    // What came before the end is still handed out, however many frames.
    TakeFrames(frames, &count, SIZE_MAX, &result);
    Close();
  }
  if (closed()) {
    ReleaseInput();
  } else if (inStart_ == inEnd_ && in_.size() > 4 * kReadChunk) {
    InputBuffer().swap(in_);  // a big frame's buffer does not stay
  }
  return result;
}

void DisposeFrames(std::vector<Frame>* frames) {
  for (Frame& frame : *frames) AEDisposeDesc(&frame.desc);
  frames->clear();
}

}  // namespace macplatform::ae::transport
