// ScopedDesc.h — a descriptor disposed of at the end of its scope.
//
// For the platform's own C++ (its programs and tests); the system's folders
// keep to the Mac's explicit AEDisposeDesc.
#pragma once

#include <string>

#include "platform/appleevents/AppleEvents.h"

namespace macplatform::ae {

struct ScopedDesc {
  AEDesc d = {typeNull, nullptr};
  ScopedDesc() = default;
  ScopedDesc(const ScopedDesc&) = delete;
  ScopedDesc& operator=(const ScopedDesc&) = delete;
  ~ScopedDesc() { AEDisposeDesc(&d); }
  // So that `&desc` fills it, as the Mac calls that make a descriptor expect.
  AEDesc* operator&() { return &d; }
  const AEDesc* get() const { return &d; }
  DescType type() const { return d.descriptorType; }
  // The descriptor's data; empty when it has none or it cannot be read.
  std::string Bytes() const {
    std::string bytes(size_t(AEGetDescDataSize(&d)), '\0');
    if (!bytes.empty() && AEGetDescData(&d, bytes.data(), Size(bytes.size())) != noErr) bytes.clear();
    return bytes;
  }
};

}  // namespace macplatform::ae
