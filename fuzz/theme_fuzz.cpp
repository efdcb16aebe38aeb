// Feeds arbitrary bytes to the readers of icon-theme files: an index.theme's
// directory list and a theme PNG (bounded, then decoded by gdk-pixbuf).
// Bad input gives no directory or no image; a directory given is of the
// "NxN/..." form without "..", and an image has exactly the pixels asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop/ThemeFiles.h"

using namespace macplatform::desktop;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int wanted : {16, 32}) {
    for (const std::string& dir : ThemeDirectoriesOfIndex(bytes, wanted)) {
      Check(dir.find("..") == std::string::npos);
      Check(!dir.empty() && dir[0] >= '0' && dir[0] <= '9' && dir.find('/') != std::string::npos);
    }
  }
  IconImage image;
  if (DecodeThemePNG(bytes, 16, &image)) Check(image.size == 16 && image.rgba.size() == 16 * 16 * 4);
  return 0;
}
