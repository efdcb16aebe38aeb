// ScopedCFRef.h — a CoreFoundation reference released at the end of its scope.
//
// For C++ that is not written against the Mac API (the platform's programs,
// tests), beside ScopedDesc; the system's own code keeps to the Mac's
// explicit CFRelease.
#pragma once

#include "platform/corefoundation/CoreFoundation.h"

namespace macplatform::cf {

// Owns the one reference it is given (nullptr: none) and releases it when it
// goes away. Not copyable: a reference is released once.
struct ScopedCFRef {
  CFTypeRef ref = nullptr;
  ScopedCFRef() = default;
  explicit ScopedCFRef(CFTypeRef r) : ref(r) {}
  ~ScopedCFRef() {
    if (ref != nullptr) CFRelease(ref);
  }
  ScopedCFRef(const ScopedCFRef&) = delete;
  ScopedCFRef& operator=(const ScopedCFRef&) = delete;
  // The reference as the type the caller knows it has.
  template <typename T>
  T as() const {
    return static_cast<T>(ref);
  }
};

}  // namespace macplatform::cf
