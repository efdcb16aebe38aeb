// KeptUntilWait.h — what one call keeps for the call that follows it on the
// same thread, let go before the thread waits.
//
// A File Manager read keeps the item it reached (an O_PATH descriptor) for
// the label write that follows it. A thread that goes on to wait (for
// events, for a reply, for time) must not keep it: a held descriptor keeps
// its volume busy, so it cannot be unmounted, and a removed file's space in
// use. Every place that blocks (the event loop's turn, a send waiting for
// its reply or retrying a busy target) calls ReleaseKept() first. Kept per
// thread; one thing at a time.
#pragma once

#include <memory>

namespace macplatform {

// Keeps `kept` until ReleaseKept() or the next KeepUntilWait() on this
// thread, which destroy it (its last owner being this slot).
void KeepUntilWait(std::shared_ptr<void> kept);

// Lets go of what this thread keeps, if anything.
void ReleaseKept();

}  // namespace macplatform
