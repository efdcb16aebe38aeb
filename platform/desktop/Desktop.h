// Desktop.h — what a Linux desktop knows about an item, for the stand-in
// Finder: its comment, its kind in words, its icon.
//
// Sections:
//   1. Comments: the freedesktop attribute "user.xdg.comment" (UTF-8).
//   2. Kinds: the item's content type from the shared-mime-info database
//      (GIO) and that type's description.
//   3. Icons: the item's custom icon (its resource fork), else its type's
//      icon from the installed icon theme, decoded by gdk-pixbuf, else a
//      built-in generic document or folder icon; all as icon family bytes
//      (.icns) with the classic 32x32 and 16x16 types and masks.
//
// Paths are absolute POSIX paths; a final symbolic link is followed. Every
// function returns a result code and fills its outputs only on success. No
// function throws or prints. docs/platform.md, "Desktop items", has the
// choices.
#pragma once

#include <string>
#include <vector>

#include "platform/core/MacTypes.h"
#include "platform/resourcetypes/ClassicIcons.h"

namespace macplatform::desktop {

// ---------------------------------------------------------------------------
// 1. Comments.

// The attribute that holds an item's comment.
inline constexpr char kCommentAttribute[] = "user.xdg.comment";
// The longest comment read or written; Linux file systems keep at most
// 64 KiB in one attribute value.
constexpr size_t kMaxCommentSize = 65536;

// The item's comment, UTF-8; an item without one has the empty comment.
// Any bytes are read: well-formed UTF-8 as it is (a NUL inside included),
// every other byte as Windows-1252 (docs/platform.md). fnfErr
// when there is no item; errFSOperationNotSupported when its file system
// keeps no user attributes; other failures as the errno table gives them.
[[nodiscard]] OSErr GetItemComment(const std::string& path, std::string* comment);
// Writes the comment in one setxattr; the empty comment removes the
// attribute. Not UTF-8, or longer than kMaxCommentSize: paramErr. Longer
// than the file system keeps in one attribute (ext4: about a block, less
// the item's other attributes): errFSAttributeTooBig, not dskFulErr.
[[nodiscard]] OSErr SetItemComment(const std::string& path, const std::string& comment);

// ---------------------------------------------------------------------------
// 2. Kinds.

// The item's content type (a MIME type, "inode/directory" for a folder),
// guessed by GIO from its name and its first 4 KiB.
[[nodiscard]] OSErr GetItemContentType(const std::string& path, std::string* contentType);
// The description of the item's content type, as the desktop shows it
// ("Folder", "plain text document", "PNG image"), in UTF-8.
[[nodiscard]] OSErr GetItemKind(const std::string& path, std::string* kind);

// ---------------------------------------------------------------------------
// 3. Icons.

constexpr ResType kCustomIconResType = 'icns';
constexpr SInt16 kCustomIconResID = -16455;

// Images are resourcetypes::IconImage (RGBA), which the classic types are
// made of (platform/resourcetypes/ClassicIcons.h).
using resourcetypes::IconImage;

// Where an icon came from.
enum class IconSource { kCustom, kTheme, kBuiltIn };

// The item's custom icon: the bytes of its 'icns' resource -16455.
// resNotFound when it has none (also when it has no resource fork).
[[nodiscard]] OSErr GetItemCustomIcon(const std::string& path, std::string* family);
// Stores `family` (icon family bytes, checked) as the item's custom icon
// and sets kHasCustomIcon; its other resources and flags are kept, and
// every icon resource of the ID (a map may hold it twice) is replaced. An
// item without a resource fork gets one, taken away again when the icon
// cannot be stored. Not an icon family: paramErr; a map marked mapReadOnly:
// addResFailed. A failure leaves the fork as it was; the flag is set last.
[[nodiscard]] OSErr SetItemCustomIcon(const std::string& path, const std::string& family);
// Removes every custom icon resource of the item (its other resources are
// kept; a fork with nothing changed is not written) and clears
// kHasCustomIcon. A fork left holding no resource is taken away (the
// attribute, or its entry in "._NAME", and a "._NAME" left holding nothing),
// but for a data fork that is a resource file. An item without a resource
// fork has no icon: only the flag is cleared.
[[nodiscard]] OSErr ClearItemCustomIcon(const std::string& path);

// The largest theme image file read (bytes) and decoded (pixels a side).
constexpr size_t kMaxThemeIconFileSize = 1 << 20;
constexpr int kMaxThemeIconSide = 1024;
// What one theme icon lookup may cost: the theme files it looks for (a
// name in a directory; the hicolor theme lists about 300 directories of
// fixed size), and the files among them it reads and decodes. A file that
// failed to decode is remembered by its identity (device, inode,
// modification time, size) and not read again until it changes.
constexpr size_t kMaxThemeIconCandidates = 4096;
constexpr size_t kMaxThemeIconDecodes = 8;

// The icon of the item's type from the icon theme at `size` pixels a side
// (32 or 16): a PNG of the theme's own directories only, scaled. resNotFound
// when the theme has none.
[[nodiscard]] OSErr GetThemeIconImage(const std::string& path, int size, IconImage* image);
// The built-in generic document or folder icon.
void BuiltInIconImage(bool folder, int size, IconImage* image);

// The item's icon as icon family bytes: its custom icon, else its theme
// icon, else the built-in one. `source` (may be NULL) tells which.
[[nodiscard]] OSErr GetItemIconFamily(const std::string& path, std::string* family, IconSource* source);

}  // namespace macplatform::desktop
