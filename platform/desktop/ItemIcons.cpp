// ItemIcons.cpp — an item's icon as icon family bytes, and the built-in
// icons it falls back on.
//
// Sections:
//   1. The built-in generic document and folder icons.
//   2. The item's icon: custom, theme, built-in, as the classic types
//      (platform/resourcetypes/ClassicIcons.h).
#include <string>

#include "platform/desktop/Desktop.h"
#include "platform/resourcetypes/ClassicIcons.h"

namespace macplatform::desktop {

// ---------------------------------------------------------------------------
// 1. The built-in icons, drawn on a 32-unit grid scaled to the size: a page
// with a folded corner, or a folder with its tab.

void BuiltInIconImage(bool folder, int size, IconImage* image) {
  image->size = size;
  image->rgba.assign(size_t(size) * size * 4, 0);
  auto put = [image, size](int x, int y, UInt8 r, UInt8 g, UInt8 b) {
    UInt8* p = &image->rgba[(size_t(y) * size + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 0xFF;
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int u = x * 32 / size, v = y * 32 / size;  // grid units
      if (folder) {
        const bool tab = v >= 6 && v < 9 && u >= 2 && u < 13;
        const bool body = v >= 9 && v < 28 && u >= 2 && u < 30;
        if (!tab && !body) continue;
        const bool edge = u == 2 || u == 29 || v == 27 || (tab && (v == 6 || u == 12)) || (body && v == 9);
        if (edge) put(x, y, 0x00, 0x00, 0x00);
        else put(x, y, 0x66, 0x99, 0xFF);
      } else {
        if (u < 6 || u >= 26 || v < 2 || v >= 30) continue;
        const int corner = (u - 19) - (v - 2);  // beyond the fold's diagonal: cut away
        if (corner > 0) continue;
        const bool edge = u == 6 || u == 25 || v == 2 || v == 29 || corner == 0 || (u == 19 && v <= 9) ||
                          (v == 9 && u >= 19);
        if (edge) put(x, y, 0x00, 0x00, 0x00);
        else put(x, y, 0xFF, 0xFF, 0xFF);
      }
    }
}

// ---------------------------------------------------------------------------
// 2. The item's icon.

OSErr GetItemIconFamily(const std::string& path, std::string* family, IconSource* source) {
  if (family == nullptr) return paramErr;
  OSErr err = GetItemCustomIcon(path, family);
  if (err == noErr) {
    if (source != nullptr) *source = IconSource::kCustom;
    return noErr;
  }
  if (err != resNotFound && err != mapReadErr) return err;  // a damaged fork is passed over, not fatal
  std::string type;
  err = GetItemContentType(path, &type);
  if (err != noErr) return err;
  IconImage large, small;
  IconSource from = IconSource::kTheme;
  if (GetThemeIconImage(path, 32, &large) != noErr || GetThemeIconImage(path, 16, &small) != noErr) {
    const bool folder = type == "inode/directory";
    BuiltInIconImage(folder, 32, &large);
    BuiltInIconImage(folder, 16, &small);
    from = IconSource::kBuiltIn;
  }
  err = resourcetypes::ClassicIconFamily(large, small, family);
  if (err == noErr && source != nullptr) *source = from;
  return err;
}

}  // namespace macplatform::desktop
