// FinderInfoForms.h — the forms in which Linux holds the 32 bytes of an
// item's Finder information, and the bytes of each form.
//
// Portable: no system call. Where each form is kept, and which one a read
// takes, is FinderInfoStore's business; this file only knows the layouts:
//
//   form          kept in                              layout
//   hfsplus       attribute osx.com.apple.FinderInfo   32 bytes (the Linux
//                                                      hfsplus driver's view
//                                                      of the catalog record)
//   netatalk      attribute user.org.netatalk.Metadata AppleDouble v2 with a
//                                                      32-byte entry 9, among
//                                                      dates and the AFP ID
//   stream        attribute                            Samba's AfpInfo record:
//                 user.DosStream.AFP_AfpInfo:$DATA     60 bytes, FinderInfo at
//                                                      16, plus the NUL that
//                                                      streams_xattr adds
//   finderinfo    attribute user.com.apple.FinderInfo  32 bytes (macOS,
//                                                      rsync -X)
//   appledouble   the file "._NAME" beside the item    AppleDouble v2, the
//                                                      first 32 bytes of
//                                                      entry 9
//
// The enumeration's order is the order of precedence of a read.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/core/MacTypes.h"

namespace macplatform::files {

using FinderInfoBytes = std::array<UInt8, 32>;

enum class FinderInfoForm : UInt8 { kHfsPlus, kNetatalk, kStream, kFinderInfo, kAppleDouble };
inline constexpr int kFinderInfoFormCount = 5;

// "hfsplus", "netatalk", "stream", "finderinfo", "appledouble".
const char* FinderInfoFormName(FinderInfoForm form);
// false for any other name.
[[nodiscard]] bool FinderInfoFormFromName(std::string_view name, FinderInfoForm* form);
// The extended attribute that holds the form; nullptr for appledouble.
const char* FinderInfoFormAttribute(FinderInfoForm form);

// What a blob of a form says about the Finder information in it.
enum class BlobFinding {
  kFound,    // `*offset` is where the 32 bytes start
  kAbsent,   // a "._NAME" file without a Finder information entry (only a
             // resource fork): not a Finder information form at all
  kDamaged,  // not of the form's layout: report it, never rewrite it
};
[[nodiscard]] BlobFinding FindFinderInfoInBlob(FinderInfoForm form, std::string_view blob, size_t* offset);

// Whether the blob (whose Finder information, at `offset`, is about to be
// cleared) holds nothing else that its owner keeps: then the owner expects
// no blob at all for an item without Finder information. Always false for
// netatalk (dates and the AFP file ID) and hfsplus (the catalog record).
bool BlobHoldsNothingElse(FinderInfoForm form, std::string_view blob, size_t offset);

// Dates a new netatalk blob records, in seconds since 1970.
struct ItemDates {
  SInt64 created = 0;
  SInt64 modified = 0;
};

// A new blob of `form` holding `bytes`, laid out as its owner writes one:
// netatalk as Samba's vfs_fruit does (dates, an AFP file ID of 0), stream as
// the record Samba renders plus streams_xattr's NUL, appledouble with the
// Finder information entry and an empty resource fork after it.
std::string NewFinderInfoBlob(FinderInfoForm form, const FinderInfoBytes& bytes, const ItemDates& dates);

}  // namespace macplatform::files
