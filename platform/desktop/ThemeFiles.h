// ThemeFiles.h — the two readers of icon-theme files, inside platform/desktop
// and its fuzzer: the directory list of an index.theme, and a theme PNG.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"

namespace macplatform::desktop {

// The directories an index.theme lists under "Directories=" that hold
// icons of one fixed size ("NxN/..."; no "..") in the order to look at them
// for `size`: that size, then larger ones from the nearest, then smaller.
std::vector<std::string> ThemeDirectoriesOfIndex(const std::string& index, int size);

// Decodes a PNG (gdk-pixbuf's PNG loader only) and scales it to `size` x
// `size`. False for anything that is not a PNG whose header says at most
// kMaxThemeIconSide pixels a side, or that does not decode.
bool DecodeThemePNG(const std::string& bytes, int size, IconImage* image);

}  // namespace macplatform::desktop
