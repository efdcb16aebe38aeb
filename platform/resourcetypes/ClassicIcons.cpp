// ClassicIcons.cpp — pixels as the classic icon types (portable): 1-bit
// icon and mask, 8-bit mask, 32-bit colour (run-length form), 8-bit and
// 4-bit colour in the system's standard colour tables; see ClassicIcons.h.
#include "platform/resourcetypes/ClassicIcons.h"

#include <string>
#include <vector>

#include "platform/resourcetypes/IconFamilyFormat.h"
#include "platform/resourcetypes/IconTypes.h"

namespace macplatform::resourcetypes {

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
  std::vector<FamilyEntry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({types[i], data[i]});
  return WriteIconFamily(entries, family) ? OSErr(noErr) : OSErr(memFullErr);
}

}  // namespace macplatform::resourcetypes
