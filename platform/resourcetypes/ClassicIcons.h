// ClassicIcons.h — the classic icon types ('ICN#', 'ics#', 'icl8', 'ics8',
// 'icl4', 'ics4', 'il32', 'is32', 'l8mk', 's8mk') made of pixels, for the
// desktop's icons of items.
//
// Portable: no system calls. Writing only: nothing here reads classic icon
// data from outside (an icon family carries them unread, IconFamilyFormat.h).
#pragma once

#include <string>
#include <vector>

#include "platform/core/MacTypes.h"

namespace macplatform::resourcetypes {

// An image of `size` x `size` pixels, RGBA, 8 bits each, not premultiplied.
struct IconImage {
  int size = 0;
  std::vector<UInt8> rgba;
};

// The ten classic types (ICN#, l8mk, il32, icl8, icl4, ics#, s8mk, is32,
// ics8, ics4) of a 32x32 and a 16x16 image, as icon family bytes. il32 and
// is32 are in the family format's run-length form. Images of other sizes,
// or whose pixels do not fill them: paramErr.
[[nodiscard]] OSErr ClassicIconFamily(const IconImage& large, const IconImage& small, std::string* family);

}  // namespace macplatform::resourcetypes
