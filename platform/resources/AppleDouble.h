// AppleDouble.h — the AppleDouble codec as the Resource Manager uses it.
//
// The codec itself lives with the File Manager (platform/files/AppleDouble.h),
// which reads the Finder information entry of the same files; these names let
// the Resource Manager's sources say what they always said.
#pragma once

#include "platform/files/AppleDouble.h"

namespace macplatform::resources {

using files::DoubleEntry;
using files::ForkOfAppleDouble;
using files::kAppleDoubleMagic;
using files::kFinderInfoEntry;
using files::kResourceForkEntry;
using files::NewAppleDouble;
using files::ParseAppleDouble;
using files::ReplaceForkInAppleDouble;

}  // namespace macplatform::resources
