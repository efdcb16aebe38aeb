// ErrorText.h — a result code in words for the platform's programs (macctl,
// finderd): "no such file or folder (-43)", from the platform's one table
// of words (platform/core/ResultWords.h), so that every message gives a
// plain reason and ends with the code.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"
#include "platform/core/ResultWords.h"

namespace tools {

inline std::string ErrorText(OSStatus err) {
  const char* words = macplatform::ResultCodeWords(err);
  return std::string(words != nullptr ? words : "unexpected error") + " (" + std::to_string(err) + ")";
}

}  // namespace tools
