// StringUTF8.h — the UTF-8 bytes of a CFString, for C++ that hands text to
// files, buses and terminals (beside ScopedCFRef).
#pragma once

#include <string>

#include "platform/corefoundation/CoreFoundation.h"

namespace macplatform::cf {

// What StringToUTF8 does with a U+0000 inside the string.
enum class Nul {
  kCut,     // the bytes end there, as a C string read back would
  kRefuse,  // no UTF-8 form: a file name, key or bus string cannot hold it
};

// The UTF-8 form of `string` into `out`. False, and `out` left as it was,
// for NULL, for a value that is no CFString, for a lone surrogate, and
// (kRefuse) for a string that holds U+0000.
[[nodiscard]] bool StringToUTF8(CFStringRef string, std::string* out, Nul nul = Nul::kCut);

// The same cut at a NUL, or "" where there is no UTF-8 form: for text that
// is shown or matched, where nothing is the answer to no text.
std::string UTF8Text(CFStringRef string);

// A new CFString of the UTF-8 `bytes`; NULL for bytes that are not UTF-8.
CFStringRef CreateStringFromUTF8(const std::string& bytes);

}  // namespace macplatform::cf
