// ThemeFiles.h — the readers of icon-theme files, inside platform/desktop,
// its tests and its fuzzer: the directory list of an index.theme and the
// lookup of an icon through the themes' directories (ThemeIcons.cpp), and
// a theme PNG (PNGDecoding.cpp).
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

// How many times DecodeThemePNG has been called since the process started
// (for the tests that bound the work of one request).
unsigned long ThemePNGDecodeCount();

// One icon theme: its folder, and the directories to look in, in order.
struct ThemeRoot {
  std::string root;
  std::vector<std::string> directories;
};

// The first of `names` (in order; each looked for through every theme, in
// order) found as ROOT/DIRECTORY/NAME.png that decodes, scaled to `size`;
// resNotFound when none does.
[[nodiscard]] OSErr LookUpThemeIcon(const std::vector<std::string>& names, const std::vector<ThemeRoot>& themes,
                                    int size, IconImage* image);

}  // namespace macplatform::desktop
