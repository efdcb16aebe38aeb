// AppleDoubleMerge.h — what a "._NAME" file holds, and merging it into its
// item's extended attributes, as the Mac's dot_clean does.
//
// Linux only; every call goes through the seam. For the tools (macctl
// dot-clean, macctl label -v). A resource fork too large for one attribute
// goes into "._NAME" (ForkStore.h), and tools that copy or move the file
// alone (cp -a, rsync -aX, mv, gio copy) leave "._NAME" behind: these calls
// let a user fold such files back into the attributes where the file system
// now takes them, and find the ones whose item is gone.
//
// Only an AppleDouble file holding Finder information (entry 9, 32 bytes,
// with nothing after them but an empty macOS attribute header) and a
// resource fork (entry 2) is merged; one that holds anything else is left
// as it is, so nothing it holds is ever lost.
#pragma once

#include <string>

#include "platform/core/MacTypes.h"

namespace macplatform::resources {

// What the "._NAME" beside an item holds.
struct AppleDoubleContents {
  bool present = false;     // a "._NAME" file is there
  bool parsed = false;      // it is an AppleDouble file
  bool finderInfo = false;  // its Finder information is not all zeros
  bool fork = false;        // it holds a resource fork that is not empty
  bool other = false;       // it holds something else (other entries, macOS attributes)
};

// Reads the "._NAME" beside the item at `path` (no link followed). A name too
// long to have one, or none there: noErr with nothing present. A "._NAME"
// that is no plain file, or too large, is present and not parsed.
[[nodiscard]] OSErr ReadAppleDoubleContents(const std::string& path, AppleDoubleContents* contents);

// Whose metadata wins when the item's attributes already hold some.
enum class DoubleKeep {
  kNative,       // the item's attributes are kept; "._NAME"'s copy goes
  kAppleDouble,  // "._NAME"'s Finder information and fork replace them
};

enum class DoubleMerge {
  kMerged,     // the attributes hold it all; "._NAME" was removed
  kOrphan,     // its item is gone; nothing was changed
  kLeft,       // it holds what cannot be merged, or is no AppleDouble file: left as it is
  kRefused,    // the file system takes no attribute of that size (or none): left as it is
};

// Merges the AppleDouble file at `doublePath` (FOLDER/._NAME) into the
// extended attributes of its item FOLDER/NAME and removes it: the resource
// fork into user.com.apple.ResourceFork first (the attribute a file system
// may refuse), then the Finder information into the item's attribute forms
// (user.com.apple.FinderInfo when it has none). `why`, when given, receives
// words for kLeft and kRefused. noErr with the outcome, or the error of a
// call that failed (the file then stays).
[[nodiscard]] OSErr MergeAppleDouble(const std::string& doublePath, DoubleKeep keep, DoubleMerge* outcome,
                                     std::string* why = nullptr);

// Removes the AppleDouble file at `doublePath` when its item is gone and it
// is an AppleDouble file; a file of another kind, or one whose item came
// back, is left (`*removed` false).
[[nodiscard]] OSErr RemoveOrphanAppleDouble(const std::string& doublePath, bool* removed);

}  // namespace macplatform::resources
