// ClassicIcons.cpp — an item's icon as the classic icon types, and where
// that icon comes from.
//
// Sections:
//   1. Pixels to classic types: 1-bit icon and mask, 8-bit mask, 32-bit
//      colour (run-length form), 8-bit and 4-bit colour in the system's
//      standard colour tables.
//   2. The built-in generic document and folder icons.
//   3. The item's icon: custom, theme, built-in.
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/icons/IconFamilyFormat.h"
#include "platform/icons/Icons.h"

namespace macplatform::desktop {

// ---------------------------------------------------------------------------
// 1. Pixels to classic types.

namespace {

const UInt8* Pixel(const IconImage& image, int x, int y) { return &image.rgba[(size_t(y) * image.size + x) * 4]; }

bool Opaque(const UInt8* p) { return p[3] >= 0x80; }

// Dark enough to be black in the 1-bit icon.
bool Dark(const UInt8* p) { return Opaque(p) && (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 < 0x80; }

// 1-bit icon then 1-bit mask, rows of size/8 bytes, leftmost pixel in the
// high bit.
std::string OneBitAndMask(const IconImage& image) {
  const int n = image.size;
  std::string icon(size_t(n) * n / 8, '\0'), mask(icon.size(), '\0');
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const size_t at = size_t(y) * n / 8 + x / 8;
      const char bit = char(0x80 >> (x % 8));
      if (Dark(Pixel(image, x, y))) icon[at] |= bit;
      if (Opaque(Pixel(image, x, y))) mask[at] |= bit;
    }
  return icon + mask;
}

std::string EightBitMask(const IconImage& image) {
  std::string mask;
  for (int y = 0; y < image.size; ++y)
    for (int x = 0; x < image.size; ++x) mask.push_back(char(Pixel(image, x, y)[3]));
  return mask;
}

// The family format's run-length form of one channel: a byte h < 0x80 is
// followed by h + 1 literal bytes; h >= 0x80 by one byte repeated h - 0x7D
// times (3 to 130).
void PackChannel(const std::vector<UInt8>& in, std::string* out) {
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 130 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      out->push_back(char(0x80 + run - 3));
      out->push_back(char(in[i]));
      i += run;
      continue;
    }
    // Literal bytes up to the next run of three or 128 bytes.
    size_t start = i, count = 0;
    while (i < in.size() && count < 128) {
      if (i + 2 < in.size() && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
      ++i;
      ++count;
    }
    out->push_back(char(count - 1));
    out->append(reinterpret_cast<const char*>(&in[start]), count);
  }
}

std::string ThirtyTwoBit(const IconImage& image) {
  std::string out;
  for (int c = 0; c < 3; ++c) {
    std::vector<UInt8> channel;
    for (int y = 0; y < image.size; ++y)
      for (int x = 0; x < image.size; ++x) channel.push_back(Pixel(image, x, y)[c]);
    PackChannel(channel, &out);
  }
  return out;
}

// The standard 8-bit colour table: entries 0 to 214 are the colour cube of
// levels FF CC 99 66 33 00 (index r*36 + g*6 + b by level number), 255 is
// black. Transparent pixels are white (0).
UInt8 EightBitIndex(const UInt8* p) {
  if (!Opaque(p)) return 0;
  auto level = [](UInt8 v) { return (255 - v + 25) / 51; };
  const int index = level(p[0]) * 36 + level(p[1]) * 6 + level(p[2]);
  return index == 215 ? 255 : UInt8(index);
}

// The standard 4-bit colour table.
const UInt8 kFourBitTable[16][3] = {
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
};

UInt8 FourBitIndex(const UInt8* p) {
  if (!Opaque(p)) return 0;
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    long d = 0;
    for (int c = 0; c < 3; ++c) d += long(p[c] - kFourBitTable[i][c]) * long(p[c] - kFourBitTable[i][c]);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return UInt8(best);
}

std::string EightBit(const IconImage& image) {
  std::string out;
  for (int y = 0; y < image.size; ++y)
    for (int x = 0; x < image.size; ++x) out.push_back(char(EightBitIndex(Pixel(image, x, y))));
  return out;
}

std::string FourBit(const IconImage& image) {
  std::string out;
  for (int y = 0; y < image.size; ++y)
    for (int x = 0; x < image.size; x += 2)
      out.push_back(char(FourBitIndex(Pixel(image, x, y)) << 4 | FourBitIndex(Pixel(image, x + 1, y))));
  return out;
}

bool WellFormed(const IconImage& image, int size) {
  return image.size == size && image.rgba.size() == size_t(size) * size * 4;
}

}  // namespace

OSErr ClassicIconFamily(const IconImage& large, const IconImage& small, std::string* family) {
  if (family == nullptr || !WellFormed(large, 32) || !WellFormed(small, 16)) return paramErr;
  const std::string data[10] = {OneBitAndMask(large), EightBitMask(large), ThirtyTwoBit(large), EightBit(large),
                                FourBit(large),       OneBitAndMask(small), EightBitMask(small),
                                ThirtyTwoBit(small),  EightBit(small),      FourBit(small)};
  const ResType types[10] = {kLarge1BitMask, kLarge8BitMask, kLarge32BitData, kLarge8BitData, kLarge4BitData,
                             kSmall1BitMask, kSmall8BitMask, kSmall32BitData, kSmall8BitData, kSmall4BitData};
  std::vector<icons::FamilyEntry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({types[i], data[i]});
  return icons::WriteIconFamily(entries, family) ? OSErr(noErr) : OSErr(memFullErr);
}

// ---------------------------------------------------------------------------
// 2. The built-in icons, drawn on a 32-unit grid scaled to the size: a page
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
// 3. The item's icon.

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
  err = ClassicIconFamily(large, small, family);
  if (err == noErr && source != nullptr) *source = from;
  return err;
}

}  // namespace macplatform::desktop
