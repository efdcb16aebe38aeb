// Clock.cpp — see Clock.h.
#include "platform/core/Clock.h"

#include <time.h>

namespace macplatform {

double MonotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long long MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // tv_sec is widened before the multiply, so the product is a long long: 2 s and 500 ns give
  // 2000000500.
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace macplatform
