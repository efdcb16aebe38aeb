// ForkStore.h — where an item's resource fork lives on Linux, and reading
// and writing it there.
//
// Linux only; every call goes through the seam. Internal to
// platform/resources. A path is followed through symbolic links to the file
// it names, whose fork is read and written (its "._NAME" is the one beside
// it). Three places, looked at in this order:
//   1. the extended attribute "user.com.apple.ResourceFork" (what macOS
//      shows and rsync -X carries);
//   2. the AppleDouble file "._NAME" beside the item (what macOS writes on
//      other volumes, and Samba's vfs_fruit by default);
//   3. the data fork, when it is a resource file itself.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::resources {

inline constexpr const char* kResourceForkAttribute = "user.com.apple.ResourceFork";

enum class ForkPlace { kNone, kAttribute, kAppleDouble, kDataFork };

// Finds the fork of the item at `path` and reads it into `bytes`. kNone
// (with noErr) when the item has none. Errors: the item's own (fnfErr, ...),
// mapReadErr for a "._NAME" file that is not AppleDouble or a fork too big
// to be a resource file.
[[nodiscard]] OSErr ReadForkAt(const std::string& path, ForkPlace* place, std::string* bytes);

// Writes `bytes` as the whole fork of the item at `path`, atomically, where
// it already is (`*place`); kNone puts a new fork into the attribute when the
// file system takes it, else into "._NAME". A fork that has outgrown the
// attribute moves to "._NAME". `*place` becomes where the fork is now. A data
// fork whose file has several hard links is rewritten in place (not
// atomically) so that the links stay one file.
[[nodiscard]] OSErr WriteForkAt(const std::string& path, ForkPlace* place, const std::string& bytes);

// Takes the fork at `place` (kAttribute or kAppleDouble) away from the item
// at `path`: the attribute is removed; the AppleDouble file's fork entry is
// emptied (an empty entry is no fork), and the file removed when no other
// entry holds anything (Finder information of 32 zero bytes holds
// nothing). paramErr for another place.
[[nodiscard]] OSErr RemoveForkAt(const std::string& path, ForkPlace place);

}  // namespace macplatform::resources
