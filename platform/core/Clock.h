// Clock.h — the platform's one monotonic clock, for deadlines, timers and
// ages that a change of the wall clock must not move.
#pragma once

namespace macplatform {

// Seconds since an arbitrary fixed point (CLOCK_MONOTONIC).
double MonotonicSeconds();
// The same clock in nanoseconds.
long long MonotonicNanos();

}  // namespace macplatform
