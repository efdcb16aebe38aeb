// PlistCheck.h — the checks a property list's bytes pass before libplist
// parses them, for every reader of property lists (the preferences' domain
// files, the macOS tag list of an item).
//
// Portable; no libplist here: the checks read the bytes themselves, so that
// a hostile list never reaches the library (PlistCheck.cpp says why).
#pragma once

#include <cstddef>

namespace macplatform::plist {

// Deeper trees are refused: libplist and the walkers over its trees recurse.
constexpr int kMaxDepth = 256;
// Larger inputs are refused before libplist sees them.
constexpr size_t kMaxPlistBytes = 32u * 1024 * 1024;

// false for bytes that are not a well-formed property list within the
// bounds above (depth, no shared or cyclic containers in binary lists, leaf
// values that parse).
bool PlistBytesAcceptable(const void* bytes, size_t length);

}  // namespace macplatform::plist
