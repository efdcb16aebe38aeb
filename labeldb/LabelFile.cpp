// LabelFile.cpp — the label bits of an item's Finder flags.
#include "labeldb/LabelDB.h"
#include "labeldb/LabelTableInternal.h"
#include "platform/files/FinderInfoStore.h"
#include "platform/files/FinderFlags.h"
#include "platform/preferences/FinderInfoPolicy.h"

Boolean gAffectFileModDate = false;

namespace {

enum {
  kLabelInfoWithDate = kFSCatInfoFinderInfo | kFSCatInfoContentMod,  // 0x840
};

// The File Manager keeps the item's tag lists and file-manager highlight in
// step with every label write; their names and colours are the label
// table's as it is now (changes not yet flushed included), handed down
// before each write.
void TWdb_i_HandDownTagNames(void) {
  std::array<std::string, 8> names;
  TWdb_i_TagNames(&names);
  macplatform::files::SetLabelTagNames(names);
  std::array<macplatform::files::LabelRGB, 8> colors;
  TWdb_i_LabelColors(&colors);
  macplatform::files::SetLabelColors(colors);
}

}  // namespace

void TWdb_Initialize(void) {}

macplatform::files::FinderInfoPolicy TWdb_FinderInfoPolicy(void) {
  macplatform::files::FinderInfoPolicy policy = macplatform::prefs::FinderInfoPolicyFromPreferences();
  TWdb_i_TagNames(&policy.labelNames);
  TWdb_i_LabelColors(&policy.labelColors);
  return policy;
}

SInt16 TWdb_GetLabel(const FSRef* ref) {
  SInt16 label = 0;
  FSCatalogInfo info;
  if (FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info, NULL, NULL, NULL) == noErr)
    label = static_cast<SInt16>((macplatform::files::FinderFlagsOf(info) >> 1) & 7);
  return label;
}

OSStatus TWdb_SetLabel(const FSRef* ref, SInt16 label) {
  FSCatalogInfo info;
  OSStatus result = FSGetCatalogInfo(ref, kFSCatInfoFinderInfo, &info, NULL, NULL, NULL);
  if (result != noErr) return result;

  TWdb_i_HandDownTagNames();
  UInt16 flags = macplatform::files::FinderFlagsOf(info);
  flags = static_cast<UInt16>((flags & ~kColor) | ((label & 7) << 1));
  macplatform::files::SetFinderFlags(&info, flags);

  if (gAffectFileModDate) {
    (void)GetUTCDateTime(&info.contentModDate, kUTCDefaultOptions);
    result = FSSetCatalogInfo(ref, kLabelInfoWithDate, &info);
    // A volume or owner that refuses the date still gets the label below.
    if (result != afpAccessDenied) return result;
  }
  return FSSetCatalogInfo(ref, kFSCatInfoFinderInfo, &info);
}
