// AEIconCoercion.cpp — the coercions between an icon record ('reco') and an
// icon family ('ifam').
//
// An icon record holds one parameter per icon: the keyword is the icon type
// and the data are the icon's bytes. 'ifam' data are the icon family format,
// the bytes of an .icns file (platform/resourcetypes/IconFamilyFormat.h).
// Record to family writes one entry per parameter, in the record's order;
// family to record makes one parameter per entry, keyword and descriptor
// type both the entry type. So both directions keep every icon and its
// bytes, whatever the type. What cannot convert without loss is refused
// with errAECoercionFail: a parameter that is a list or record, a family
// with two entries of one type (a record keeps one per keyword), malformed
// family data.
//
// A list of one unkeyed 'ifam' item (what a reply's direct object holding a
// family becomes when it is coerced to 'list') converts to 'reco' as that
// item does; the built-in table would refuse it for want of keywords.
//
// One coercion costs at most kMaxIconRecordEntries entries: a real family
// has a few dozen, and a request that asked for more would hold the process
// that serves it. More is errAEIndexTooLarge, found before anything is made.
// The work is linear in the entries: repeated types are found with a hash
// set, never by looking through the record made so far.
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/appleevents/AEInternal.h"
#include "platform/resourcetypes/IconFamilyFormat.h"
#include "platform/icons/Icons.h"

namespace macplatform::ae {

namespace {

constexpr size_t kMaxIconRecordEntries = 4096;

[[nodiscard]] OSErr RecordToFamily(const Item& in, Item* out) {
  const ListNode* record = AsList(in.node);
  if (in.node != nullptr && (record == nullptr || record->kind != NodeKind::Record)) return errAECoercionFail;
  std::vector<resourcetypes::FamilyEntry> entries;
  if (record != nullptr) {
    if (CountOf(record) > kMaxIconRecordEntries) return errAEIndexTooLarge;
    for (const Item& it : record->items) {
      const DataNode* d = AsData(it.node);
      if (it.node != nullptr && d == nullptr) return errAECoercionFail;
      entries.push_back({it.key, d ? std::string_view(reinterpret_cast<const char*>(d->bytes()), d->size)
                                   : std::string_view()});
    }
  }
  std::string bytes;
  if (!resourcetypes::WriteIconFamily(entries, &bytes)) return errAECoercionFail;
  out->type = typeIconFamily;
  out->node = NewData(bytes.data(), bytes.size());
  return out->node ? noErr : memFullErr;
}

[[nodiscard]] OSErr FamilyToRecord(const Item& in, Item* out) {
  const DataNode* d = AsData(in.node);
  if (d == nullptr) return errAECoercionFail;
  std::vector<resourcetypes::FamilyEntry> entries;
  switch (resourcetypes::ParseIconFamilyAtMost(std::string_view(reinterpret_cast<const char*>(d->bytes()), d->size),
                                       kMaxIconRecordEntries, &entries)) {
    case resourcetypes::FamilyParse::kOk: break;
    case resourcetypes::FamilyParse::kMalformed: return errAECoercionFail;
    case resourcetypes::FamilyParse::kTooManyEntries: return errAEIndexTooLarge;
  }
  ListNode* record = NewList(NodeKind::Record);
  if (record == nullptr) return memFullErr;
  try {
    std::unordered_set<OSType> types(entries.size());
    for (const resourcetypes::FamilyEntry& e : entries)
      if (!types.insert(e.type).second) {
        Release(record);
        return errAECoercionFail;  // a record keeps one item per keyword
      }
    record->items.reserve(entries.size());  // so that the appends below cannot throw
  } catch (const std::bad_alloc&) {
    Release(record);
    return memFullErr;
  }
  for (const resourcetypes::FamilyEntry& e : entries) {
    DataNode* data = NewData(e.data.data(), e.data.size());
    if (data == nullptr) {
      Release(record);
      return memFullErr;
    }
    Item item;
    item.key = e.type;
    item.type = e.type;
    item.node = data;
    record->items.push_back(item);
  }
  *out = Item{0, typeAERecord, record};
  return noErr;
}

}  // namespace

namespace {

// The family inside a list of one unkeyed 'ifam' item (a reference owned
// by the caller), else false.
bool OnlyFamilyOf(const Item& in, Item* only) {
  const ListNode* list = AsList(in.node);
  if (in.type != typeAEList || list == nullptr || list->kind != NodeKind::List || CountOf(list) != 1)
    return false;
  Item it;
  if (ItemAt(list, 0, &it) != noErr) return false;
  if (it.key == 0 && it.type == typeIconFamily) {
    *only = it;
    return true;
  }
  ReleaseItem(it);
  return false;
}

}  // namespace

bool IsIconFamilyCoercion(const Item& in, DescType to) {
  if (to == typeIconFamily) return in.type == typeAERecord;
  if (to != typeAERecord) return false;
  if (in.type == typeIconFamily) return true;
  Item only;
  if (!OnlyFamilyOf(in, &only)) return false;
  ReleaseItem(only);
  return true;
}

OSErr CoerceIconFamily(const Item& in, DescType to, Item* out) {
  if (to == typeIconFamily) return RecordToFamily(in, out);
  Item only;
  if (!OnlyFamilyOf(in, &only)) return FamilyToRecord(in, out);
  OSErr err = FamilyToRecord(only, out);
  ReleaseItem(only);
  return err;
}

}  // namespace macplatform::ae
