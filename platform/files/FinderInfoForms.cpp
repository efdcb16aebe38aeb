// FinderInfoForms.cpp — finding the Finder information in each form's blob,
// and new blobs laid out as each form's owner lays them out.
//
// The layouts were taken from the formats' published descriptions and
// checked against what Samba 4.17's vfs_fruit writes (the peer test has a
// real smbd write every fixture it compares with).
#include "platform/core/ByteOrder.h"
#include "platform/files/FinderInfoForms.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/files/AppleDouble.h"

namespace macplatform::files {
namespace {

constexpr size_t kFinderInfoSize = 32;

// Samba's AfpInfo record: signature "AFP\0", version 1.0 (bytes 00 00 01 00),
// 4 reserved bytes, the backup date, the Finder information, 6 bytes of
// ProDOS information and 6 reserved. streams_xattr stores a stream's bytes
// with a NUL after them, so the attribute is 61 bytes.
constexpr size_t kAfpInfoSize = 60;
constexpr size_t kAfpFinderInfoOffset = 16;
constexpr char kAfpHeader[8] = {'A', 'F', 'P', '\0', 0x00, 0x00, 0x01, 0x00};

struct FormName {
  FinderInfoForm form;
  const char* name;
  const char* attribute;
};
constexpr FormName kForms[kFinderInfoFormCount] = {
    {FinderInfoForm::kHfsPlus, "hfsplus", "osx.com.apple.FinderInfo"},
    {FinderInfoForm::kNetatalk, "netatalk", "user.org.netatalk.Metadata"},
    {FinderInfoForm::kStream, "stream", "user.DosStream.AFP_AfpInfo:$DATA"},
    {FinderInfoForm::kFinderInfo, "finderinfo", "user.com.apple.FinderInfo"},
    {FinderInfoForm::kAppleDouble, "appledouble", nullptr},
};

void Put(std::string* b, size_t at, UInt32 v) { WriteBigEndian(b, at, v, 4); }

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// The Finder information entry of an AppleDouble blob, its index in
// `entries`: kAbsent when it has none, kDamaged when the blob does not parse
// or holds two.
[[nodiscard]] BlobFinding FinderInfoEntry(std::string_view blob, std::vector<DoubleEntry>* entries, size_t* index) {
  if (!ParseAppleDouble(blob, entries)) return BlobFinding::kDamaged;
  BlobFinding finding = BlobFinding::kAbsent;
  for (size_t i = 0; i < entries->size(); ++i) {
    if ((*entries)[i].id != kFinderInfoEntry) continue;
    if (finding == BlobFinding::kFound) return BlobFinding::kDamaged;  // two: which one would be meant?
    finding = BlobFinding::kFound;
    *index = i;
  }
  return finding;
}

// Seconds since 1 January 2000 UTC, as AppleDouble's dates count, clamped to
// the signed 32 bits they have.
UInt32 AppleDoubleDate(SInt64 unixSeconds) {
  SInt64 s = unixSeconds - 946684800;
  s = std::clamp<SInt64>(s, INT32_MIN, INT32_MAX);
  return static_cast<UInt32>(static_cast<SInt32>(s));
}

}  // namespace

const char* FinderInfoFormName(FinderInfoForm form) { return kForms[static_cast<int>(form)].name; }

const char* FinderInfoFormAttribute(FinderInfoForm form) { return kForms[static_cast<int>(form)].attribute; }

bool FinderInfoFormFromName(std::string_view name, FinderInfoForm* form) {
  for (const FormName& f : kForms) {
    if (name == f.name) {
      *form = f.form;
      return true;
    }
  }
  return false;
}

BlobFinding FindFinderInfoInBlob(FinderInfoForm form, std::string_view blob, size_t* offset) {
  switch (form) {
    case FinderInfoForm::kHfsPlus:
    case FinderInfoForm::kFinderInfo:
      if (blob.size() != kFinderInfoSize) return BlobFinding::kDamaged;
      *offset = 0;
      return BlobFinding::kFound;
    case FinderInfoForm::kStream:
      if (blob.size() != kAfpInfoSize && !(blob.size() == kAfpInfoSize + 1 && blob.back() == '\0'))
        return BlobFinding::kDamaged;
      if (blob.substr(0, sizeof kAfpHeader) != std::string_view(kAfpHeader, sizeof kAfpHeader))
        return BlobFinding::kDamaged;
      *offset = kAfpFinderInfoOffset;
      return BlobFinding::kFound;
    case FinderInfoForm::kNetatalk:
    case FinderInfoForm::kAppleDouble: {
      std::vector<DoubleEntry> entries;
      size_t i = 0;
      const BlobFinding entry = FinderInfoEntry(blob, &entries, &i);
      if (entry == BlobFinding::kDamaged) return BlobFinding::kDamaged;
      if (entry == BlobFinding::kAbsent) {
        // netatalk's blob exists for the Finder information; a "._NAME"
        // file may hold only a resource fork.
        return form == FinderInfoForm::kAppleDouble ? BlobFinding::kAbsent : BlobFinding::kDamaged;
      }
      const DoubleEntry& e = entries[i];
      // netatalk's entry is exactly 32 bytes; macOS's may go on with the
      // item's other extended attributes.
      if (form == FinderInfoForm::kNetatalk ? e.length != kFinderInfoSize : e.length < kFinderInfoSize)
        return BlobFinding::kDamaged;
      // The 32 bytes must be the entry's own: a write there must not change
      // the header, the entry table or another entry.
      if (e.offset < 26 + 12 * entries.size()) return BlobFinding::kDamaged;
      for (size_t k = 0; k < entries.size(); ++k) {
        const DoubleEntry& o = entries[k];
        if (k != i && o.length > 0 && o.offset < e.offset + kFinderInfoSize &&
            e.offset < static_cast<UInt64>(o.offset) + o.length)
          return BlobFinding::kDamaged;
      }
      *offset = e.offset;
      return BlobFinding::kFound;
    }
  }
  return BlobFinding::kDamaged;
}

bool BlobHoldsNothingElse(FinderInfoForm form, std::string_view blob, size_t offset) {
  switch (form) {
    case FinderInfoForm::kFinderInfo:
      return true;
    case FinderInfoForm::kHfsPlus:
    case FinderInfoForm::kNetatalk:
      return false;
    case FinderInfoForm::kStream: {
      // The reserved word, ProDOS information and the rest zero; the backup
      // date zero or "never" (0x80000000, which Samba writes either way round).
      std::string_view backup = blob.substr(12, 4);
      const bool noBackup = AllZero(backup) || backup == std::string_view("\x80\0\0\0", 4) ||
                            backup == std::string_view("\0\0\0\x80", 4);
      return AllZero(blob.substr(8, 4)) && noBackup && AllZero(blob.substr(48));
    }
    case FinderInfoForm::kAppleDouble: {
      std::vector<DoubleEntry> entries;
      if (!ParseAppleDouble(blob, &entries)) return false;
      for (const DoubleEntry& e : entries) {
        if (e.id == kFinderInfoEntry ? (e.offset != offset || e.length != kFinderInfoSize) : e.length != 0)
          return false;
      }
      return true;
    }
  }
  return false;
}

std::string NewFinderInfoBlob(FinderInfoForm form, const FinderInfoBytes& bytes, const ItemDates& dates) {
  const std::string_view info(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (form) {
    case FinderInfoForm::kHfsPlus:
    case FinderInfoForm::kFinderInfo:
      return std::string(info);
    case FinderInfoForm::kStream: {
      std::string out(kAfpInfoSize + 1, '\0');
      out.replace(0, sizeof kAfpHeader, kAfpHeader, sizeof kAfpHeader);
      Put(&out, 12, 0x80000000);  // never backed up
      out.replace(kAfpFinderInfoOffset, info.size(), info);
      return out;
    }
    case FinderInfoForm::kNetatalk: {
      // vfs_fruit's layout: eight entries, a 200-byte comment area (empty),
      // then the dates (created, modified, backed up, accessed), the AFP file
      // information, and netatalk's four private entries (empty); 402 bytes.
      struct {
        UInt32 id, offset, length;
      } const table[] = {
          {4, 0x9A, 0},           {8, 0x162, 16},         {9, 0x7A, 32},          {14, 0x172, 4},
          {0x80444556, 0x176, 0}, {0x80494E4F, 0x17E, 0}, {0x8053594E, 0x186, 0}, {0x8053567E, 0x18E, 0},
      };
      std::string out(402, '\0');
      Put(&out, 0, kAppleDoubleMagic);
      Put(&out, 4, 0x00020000);
      out[25] = static_cast<char>(std::size(table));
      for (size_t i = 0; i < std::size(table); ++i) {
        Put(&out, 26 + 12 * i, table[i].id);
        Put(&out, 30 + 12 * i, table[i].offset);
        Put(&out, 34 + 12 * i, table[i].length);
      }
      out.replace(0x7A, info.size(), info);
      Put(&out, 0x162, AppleDoubleDate(dates.created));
      Put(&out, 0x166, AppleDoubleDate(dates.modified));
      Put(&out, 0x16A, 0x80000000);  // never backed up
      Put(&out, 0x16E, AppleDoubleDate(dates.modified));
      return out;
    }
    case FinderInfoForm::kAppleDouble: {
      // The header of a new "._NAME" (macOS's filler), then two entries:
      // the Finder information at 50 and an empty fork after it, last, where
      // the Resource Manager can grow it in place.
      std::string out = NewAppleDouble("");
      out.resize(26);
      out[25] = 2;
      std::string table(24, '\0');
      Put(&table, 0, kFinderInfoEntry);
      Put(&table, 4, 50);
      Put(&table, 8, 32);
      Put(&table, 12, kResourceForkEntry);
      Put(&table, 16, 82);
      Put(&table, 20, 0);
      out += table;
      out += info;
      return out;
    }
  }
  return {};
}

}  // namespace macplatform::files
