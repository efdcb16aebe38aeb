// FinderFlags.h — the Finder flags of an item's Finder information: bytes
// 8-9 of FSCatalogInfo.finderInfo, most significant first (the label in bits
// 1-3, kHasCustomIcon, kIsInvisible, kIsAlias, ...).
#pragma once

#include "platform/core/ByteOrder.h"
#include "platform/files/Files.h"

namespace macplatform::files {

inline constexpr size_t kFinderFlagsOffset = 8;

inline UInt16 FinderFlagsOf(const FSCatalogInfo& info) {
  return static_cast<UInt16>(ReadBigEndian(info.finderInfo + kFinderFlagsOffset, 2));
}

inline void SetFinderFlags(FSCatalogInfo* info, UInt16 flags) {
  info->finderInfo[kFinderFlagsOffset] = static_cast<UInt8>(flags >> 8);
  info->finderInfo[kFinderFlagsOffset + 1] = static_cast<UInt8>(flags);
}

}  // namespace macplatform::files
