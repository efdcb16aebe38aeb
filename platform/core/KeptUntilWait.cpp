// KeptUntilWait.cpp — see KeptUntilWait.h.
#include "platform/core/KeptUntilWait.h"

#include <utility>

namespace macplatform {
namespace {

std::shared_ptr<void>& Kept() {
  // One slot per thread, so keeping or releasing on one thread never touches what another thread
  // keeps.
  thread_local std::shared_ptr<void> kept;
  return kept;
}

}  // namespace

void KeepUntilWait(std::shared_ptr<void> kept) { Kept() = std::move(kept); }

void ReleaseKept() { Kept().reset(); }

}  // namespace macplatform
