// Limits.h — what the incoming Apple-event connections of one process may
// take from it, so that no peer of the same user can exhaust its memory or
// descriptors.
//
// Internal to the transport; set by tests and the test peer to small values.
#pragma once

#include <cstddef>

#include "platform/appleevents/transport/Connection.h"

namespace macplatform::ae::transport {

struct Limits {
  // Incoming connections at once; one more is accepted and the connection
  // idle longest with nothing in progress is closed to make room (the new
  // one is closed at once only when every one has something in progress).
  size_t maxConnections = 128;
  // Largest payload of a frame sent or taken in, on any connection: a
  // header that claims more closes the connection, a descriptor that
  // flattens to more is paramErr.
  size_t maxFramePayload = kMaxFramePayload;
  // Bytes that frames larger than one read chunk (64 KiB) may hold while
  // they come in, together with large replies the peers have not taken
  // yet. A frame that does not fit is answered with memFullErr and its
  // connection closed; a reply that does not fit is replaced by memFullErr.
  // One frame or reply larger than the whole budget still passes when
  // nothing else holds any of it.
  size_t bufferBudget = size_t(64) << 20;
  // An incoming connection with nothing in progress that has not completed
  // a frame or taken a reply for this long is closed.
  double idleSeconds = 60.0;
};

// The limits in force in this process.
Limits CurrentLimits();
// Replaces them; the new idle time applies from the next check.
void SetLimits(const Limits& limits);

}  // namespace macplatform::ae::transport
