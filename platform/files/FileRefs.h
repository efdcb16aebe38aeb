// FileRefs.h — internal helpers of the File Manager for the platform's other
// managers (CFURL, Apple event coercions, the stand-in Finder).
//
// Not part of the Mac API: only platform/ includes it. Results are result
// codes, never exceptions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/Files.h"

namespace macplatform::files {

// An FSRef for the item at `path` (relative paths are made absolute from the
// current folder; a final symbolic link is followed).
[[nodiscard]] OSErr MakeFSRef(const std::string& path, FSRef* ref, bool* isDirectory = nullptr);

// The absolute path of the item `ref` names, after checking it is still the
// same item (fnfErr when it is gone or was replaced, errFSBadFSRef for bytes
// that are no FSRef of this process); with `isFolder`, whether it is a
// folder, from the same check (one statx in all).
[[nodiscard]] OSErr PathOfFSRef(const FSRef& ref, std::string* path, bool* isFolder = nullptr);

// FSRefs and paths in four bytes each, for a caller that keeps very many
// (the Finder's selection): numbers in the tables this process keeps anyway,
// valid for the life of the process.
//
// The row of the item `ref` names: it stands for that item's identity
// (device, inode, birth time) and never changes. errFSBadFSRef for bytes
// that are no FSRef of this process.
[[nodiscard]] OSErr RowOfFSRef(const FSRef& ref, UInt32* row);
// The FSRef of row `row`, the same bytes as every FSRef made of that item;
// errFSBadFSRef for a number no row has.
[[nodiscard]] OSErr FSRefOfRow(UInt32 row, FSRef* ref);
// The number of the path `path` (any bytes, kept exactly), added when new;
// the same bytes always give the same number. kNoPathNumber only when the
// table is full (four thousand million paths).
constexpr UInt32 kNoPathNumber = 0xFFFFFFFFu;
UInt32 PathNumber(std::string_view path);
// The number of `path` if it has one, else kNoPathNumber; adds nothing.
UInt32 FindPathNumber(std::string_view path);
// The path of a number PathNumber gave (empty for any other number).
std::string PathOfNumber(UInt32 number);

// What an alias record holds, once its bytes were checked.
struct AliasContents {
  OSType userType = 0;
  UInt16 size = 0;  // the record's total size in bytes
  dev_t device = 0;
  ino_t inode = 0;
  SInt64 birthSeconds = 0;  // 0 when the file system keeps no birth time
  UInt32 birthNanoseconds = 0;
  bool isFolder = false;
  std::string path;  // absolute
};

// Checks the `size` bytes at `bytes` as an alias record and, when `contents`
// is not NULL, fills it. Never reads past `size`. A NULL pointer or a
// malformed record (shorter than its header, size field larger than the
// bytes, unknown version, path length past the end, relative path, NUL in the
// path, absurd lengths) gives paramErr.
[[nodiscard]] OSErr ParseAlias(const void* bytes, size_t size, AliasContents* contents);

// The bytes of a new alias record of `ref`.
[[nodiscard]] OSErr MakeAliasBytes(const FSRef& ref, std::vector<UInt8>* bytes);
// The same, made from what the reference records (path, identity) and
// `isFolder`, without looking at the item: for a caller that checked the
// item a moment ago in the same piece of work (finderd answers a request
// with one check of its item). errFSBadFSRef for bytes of no reference.
[[nodiscard]] OSErr MakeAliasBytesOfCheckedItem(const FSRef& ref, bool isFolder, std::vector<UInt8>* bytes);

// Resolves the alias record held in the `size` bytes at `bytes` (the
// coercion of 'alis' data to 'fsrf'). `wasChanged` may be NULL; with `path`
// and `isFolder`, the item's absolute path and kind, from the same look at
// it (no second statx).
[[nodiscard]] OSErr ResolveAliasBytes(const void* bytes, size_t size, FSRef* target, bool* wasChanged,
                                      std::string* path = nullptr, bool* isFolder = nullptr);

}  // namespace macplatform::files
