// IconTypes.h — the codes of the icon resource types: the icon family
// ('icns') and the classic icons it may hold, by size and depth.
//
// Header only, Mac names in the global namespace as the Icon Utilities
// (platform/icons/Icons.h, which includes this) give them; the codecs of
// this folder and the managers that call them share these, so each code is
// written once.
#pragma once

enum {
  kIconFamilyType = 'icns',

  // 32x32
  kLarge1BitMask = 'ICN#',
  kLarge4BitData = 'icl4',
  kLarge8BitData = 'icl8',
  kLarge32BitData = 'il32',
  kLarge8BitMask = 'l8mk',
  // 16x16
  kSmall1BitMask = 'ics#',
  kSmall4BitData = 'ics4',
  kSmall8BitData = 'ics8',
  kSmall32BitData = 'is32',
  kSmall8BitMask = 's8mk',
  // 16x12
  kMini1BitMask = 'icm#',
  kMini4BitData = 'icm4',
  kMini8BitData = 'icm8',
  // 48x48
  kHuge1BitMask = 'ich#',
  kHuge4BitData = 'ich4',
  kHuge8BitData = 'ich8',
  kHuge32BitData = 'ih32',
  kHuge8BitMask = 'h8mk',
};
