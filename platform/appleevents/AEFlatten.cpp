// AEFlatten.cpp — the wire form of descriptors: what travels between
// processes, and what AEGetDescData gives for a list, record or event.
//
// The layout is documented in docs/platform.md ("Flattened form"). Headers
// are big-endian; data bytes are copied as they are stored (the host's byte
// order: both ends are on the same machine). Reading never trusts a size: each
// length is checked against the bytes that remain before anything is
// allocated, item counts against the smallest size an item can have, and
// nesting is limited to kMaxDepth.
#include <cstdint>
#include <new>

#include "platform/appleevents/AEInternal.h"

namespace macplatform::ae {

namespace {

// The magic word and version open every flattened form; the version sits in the high half of the
// second 32-bit word and the low half must be zero.
constexpr UInt32 kMagic = 'AEfl';
constexpr UInt16 kVersion = 1;
// The top header is the magic word plus the version word. An element header holds the type, one
// kind byte, three zero bytes and a 32-bit body length.
constexpr size_t kTopHeader = 8;
constexpr size_t kElementHeader = 12;
// The smallest a keyed item can be (4 + 12 = 16 bytes). ReadItems and CheckItems use it to bound a
// claimed count before reserving anything.
constexpr size_t kMinItem = 4 + kElementHeader;  // keyword + an element without body
constexpr size_t kEventFields = 16;              // an event's fields before its attributes

// Kind byte of the element header. It tells the reader how to parse the body, apart from the
// descriptor type.
enum : UInt8 { kNoData = 0, kData = 1, kList = 2, kRecord = 3, kEvent = 4 };

// A received list of at least this many bytes stays in the buffer it came in.
constexpr size_t kAdoptFrom = 64 * 1024;

size_t ElementSize(const Item& it);

// Bytes of a count followed by keyed elements. For example, one data item of 5 bytes gives 4 + (4
// + 12 + 5) = 25.
size_t ItemsSize(const std::vector<Item>& items) {
  size_t n = 4;
  for (const Item& it : items) n += 4 + ElementSize(it);
  return n;
}

// Must match exactly what WriteElement emits, because callers allocate this many bytes and
// PieceElement writes it into headers. A missing node still costs its header.
size_t ElementSize(const Item& it) {
  const Node* n = it.node;
  if (!n) return kElementHeader;
  switch (n->kind) {
    case NodeKind::Data:
      return kElementHeader + static_cast<const DataNode*>(n)->size;
    case NodeKind::List:
    case NodeKind::Record:
      // A packed list writes its item count and then its stored bytes as they are, so its size
      // needs no walk over the items.
      if (auto* p = AsPacked(n)) return kElementHeader + 4 + p->size;
      return kElementHeader + ItemsSize(static_cast<const ListNode*>(n)->items);
    case NodeKind::Event: {
      auto* e = static_cast<const EventNode*>(n);
      return kElementHeader + kEventFields + ItemsSize(e->attributes) + ItemsSize(e->items);
    }
  }
  return kElementHeader;
}

// An event's own fields, before its attributes: class, ID, return ID (in
// the high half of a word), transaction ID.
void PutEventFields(const EventNode& e, UInt8* p) {
  PutBE32(p, e.eventClass);
  PutBE32(p + 4, e.eventID);
  // The return ID is 16 bits, so it goes in the high half. ReadElement rejects a nonzero low half.
  PutBE32(p + 8, UInt32(UInt16(e.returnID)) << 16);
  PutBE32(p + 12, UInt32(e.transactionID));
}

UInt8* WriteElement(const Item& it, UInt8* p);

UInt8* WriteItems(const std::vector<Item>& items, UInt8* p) {
  PutBE32(p, UInt32(items.size()));
  p += 4;
  for (const Item& it : items) {
    PutBE32(p, it.key);
    p = WriteElement(it, p + 4);
  }
  return p;
}

// The caller must supply ElementSize(it) bytes at `p`. The length field is filled in last, once
// the body's size is known from how far `p` advanced.
UInt8* WriteElement(const Item& it, UInt8* p) {
  UInt8* header = p;
  PutBE32(header, it.type);
  header[5] = header[6] = header[7] = 0;
  p += kElementHeader;
  const Node* n = it.node;
  if (!n) {
    header[4] = kNoData;
  } else {
    switch (n->kind) {
      case NodeKind::Data: {
        auto* d = static_cast<const DataNode*>(n);
        header[4] = kData;
        if (d->size) std::memcpy(p, d->bytes(), d->size);
        p += d->size;
        break;
      }
      case NodeKind::List:
      case NodeKind::Record:
        header[4] = n->kind == NodeKind::List ? kList : kRecord;
        if (auto* packed = AsPacked(n)) {
          PutBE32(p, UInt32(packed->offsets.size()));
          if (packed->size) std::memcpy(p + 4, packed->bytes, packed->size);
          p += 4 + packed->size;
        } else {
          p = WriteItems(static_cast<const ListNode*>(n)->items, p);
        }
        break;
      case NodeKind::Event: {
        auto* e = static_cast<const EventNode*>(n);
        header[4] = kEvent;
        PutEventFields(*e, p);
        p = WriteItems(e->attributes, p + kEventFields);
        p = WriteItems(e->items, p);
        break;
      }
    }
  }
  // The body length excludes the 12-byte header. For a 5-byte data node this gives 5, and the
  // element takes 17 bytes.
  PutBE32(header + 8, UInt32(p - header - kElementHeader));
  return p;
}

// Reads one element. With `out` NULL it is only checked: nothing is built
// (but an event, whose attributes are checked by setting them).
[[nodiscard]] OSErr ReadElement(const UInt8* p, size_t avail, int depth, const Owner* owner, Item* out,
                                size_t* used);

// Reads a count and that many keyed elements into `items`, filling exactly
// `len` bytes.
[[nodiscard]] OSErr ReadItems(const UInt8* p, size_t len, int depth, const Owner* owner, std::vector<Item>* items,
                              size_t* used) {
  // A forged count cannot force a huge reserve: with 100 bytes, (100 - 4) / 16 allows at most 6
  // items.
  if (len < 4) return errAECorruptData;
  UInt32 count = GetBE32(p);
  size_t pos = 4;
  if (count > (len - pos) / kMinItem) return errAECorruptData;
  items->reserve(count);
  for (UInt32 i = 0; i < count; ++i) {
    // Room for the next keyword and an element header must remain. ReadElement then checks the
    // element's own length against what is left.
    if (len - pos < kMinItem) return errAECorruptData;
    AEKeyword key = GetBE32(p + pos);
    pos += 4;
    Item it;
    size_t n = 0;
    OSErr err = ReadElement(p + pos, len - pos, depth, owner, &it, &n);
    if (err != noErr) return err;
    it.key = key;
    items->push_back(it);
    pos += n;
  }
  *used = pos;
  return noErr;
}

// The same checks without building anything; notes in `offsets` (may be
// NULL) where each item begins after the count.
[[nodiscard]] OSErr CheckItems(const UInt8* p, size_t len, int depth, std::vector<UInt32>* offsets, size_t* used) {
  if (len < 4) return errAECorruptData;
  UInt32 count = GetBE32(p);
  size_t pos = 4;
  if (count > (len - pos) / kMinItem) return errAECorruptData;
  if (offsets) offsets->reserve(count);
  for (UInt32 i = 0; i < count; ++i) {
    if (len - pos < kMinItem) return errAECorruptData;
    // The offset is relative to the bytes after the count, which are the bytes a packed list
    // keeps, so the first item is at offset 0.
    if (offsets) offsets->push_back(UInt32(pos - 4));
    pos += 4;
    size_t n = 0;
    OSErr err = ReadElement(p + pos, len - pos, depth, nullptr, nullptr, &n);
    if (err != noErr) return err;
    pos += n;
  }
  *used = pos;
  return noErr;
}

void ReleaseAll(std::vector<Item>& items) {
  for (Item& it : items) Release(it.node);
  items.clear();
}

// A list's body (count and keyed elements, `len` bytes), checked whole and
// kept packed: in the bytes of `owner` where they lie when it is given and
// the list is large, else copied.
[[nodiscard]] OSErr ReadPackedList(const UInt8* body, size_t len, int depth, const Owner* owner, Node** out) {
  // An element's length is a 32-bit field, so the offsets fit in 32 bits.
  PackedListNode* l = NewPackedList();
  // The whole body is checked before any byte is copied or adopted. Trailing bytes after the last
  // item (n != len) are treated as corrupt.
  if (!l) return memFullErr;
  size_t n = 0;
  OSErr err = CheckItems(body, len, depth, &l->offsets, &n);
  if (err == noErr && n != len) err = errAECorruptData;
  // The list is adopted only when an owner exists and is set, and the items take at least 64 KiB.
  // Otherwise the bytes are copied into the list's own storage.
  const bool adopt = owner && *owner && len - 4 >= kAdoptFrom;
  if (err == noErr && !adopt) err = l->Reserve(len - 4);
  if (err != noErr) {
    Release(l);
    return err;
  }
  if (adopt) {
    l->owner = *owner;
    // The adopted list points into the received buffer and holds `owner`, so that buffer must
    // outlive it. The count is not kept in `bytes`; offsets.size() gives it.
    l->bytes = const_cast<UInt8*>(body + 4);
    l->capacity = len - 4;
  } else if (len > 4) {
    std::memcpy(l->bytes, body + 4, len - 4);
  }
  l->size = len - 4;
  *out = l;
  return noErr;
}

[[nodiscard]] OSErr ReadElement(const UInt8* p, size_t avail, int depth, const Owner* owner, Item* out,
                                size_t* used) {
  // The depth limit stops deeply nested input from exhausting the stack through the ReadElement
  // and ReadItems recursion.
  if (depth > kMaxDepth) return errAECorruptData;
  if (avail < kElementHeader) return errAECorruptData;
  DescType type = GetBE32(p);
  UInt8 kind = p[4];
  if (p[5] || p[6] || p[7]) return errAECorruptData;
  size_t len = GetBE32(p + 8);
  // The length is compared against `avail` minus the header, which is known to be at least 12, so
  // the subtraction cannot wrap.
  if (len > avail - kElementHeader) return errAECorruptData;
  const UInt8* body = p + kElementHeader;
  // List, record and event types may only carry structured bodies. A plain-data or empty element
  // with one of these types is corrupt.
  bool structuredType = type == typeAEList || type == typeAERecord || type == typeAppleEvent;
  Item it;
  it.type = type;
  switch (kind) {
    case kNoData:
      if (len != 0 || structuredType) return errAECorruptData;
      break;
    case kData:
      if (structuredType) return errAECorruptData;
      if (!out) break;
      it.node = NewData(body, len);
      if (!it.node) return memFullErr;
      break;
    case kList:
    case kRecord: {
      // A list body must be typed typeAEList. A record body may carry any type except list or
      // Apple event, which allows types such as object specifiers.
      if (kind == kList ? type != typeAEList : (type == typeAEList || type == typeAppleEvent))
        return errAECorruptData;
      size_t n = 0;
      if (!out) {
        OSErr err = CheckItems(body, len, depth + 1, nullptr, &n);
        if (err == noErr && n != len) err = errAECorruptData;
        if (err != noErr) return err;
        break;
      }
      if (kind == kList) {
        OSErr err = ReadPackedList(body, len, depth + 1, owner, &it.node);
        if (err != noErr) return err;
        break;
      }
      ListNode* l = NewList(NodeKind::Record);
      if (!l) return memFullErr;
      OSErr err = ReadItems(body, len, depth + 1, owner, &l->items, &n);
      if (err == noErr && n != len) err = errAECorruptData;
      if (err != noErr) {
        Release(l);
        return err;
      }
      it.node = l;
      break;
    }
    case kEvent: {
      if (type != typeAppleEvent || len < kEventFields) return errAECorruptData;
      auto* e = new (std::nothrow) EventNode();
      if (!e) return memFullErr;
      e->eventClass = GetBE32(body);
      e->eventID = GetBE32(body + 4);
      UInt32 rt = GetBE32(body + 8);
      e->returnID = AEReturnID(UInt16(rt >> 16));
      e->transactionID = AETransactionID(GetBE32(body + 12));
      std::vector<Item> attrs;
      size_t pos = kEventFields, n = 0;
      // A nonzero low half of the return ID word fails at once, and the remaining steps are
      // skipped because `err` is already set.
      OSErr err = (rt & 0xFFFF) ? errAECorruptData : noErr;
      if (err == noErr) err = ReadItems(body + pos, len - pos, depth + 1, owner, &attrs, &n);
      if (err == noErr) {
        pos += n;
        err = ReadItems(body + pos, len - pos, depth + 1, owner, &e->items, &n);
      }
      // The attributes and parameters together must fill the body exactly.
      if (err == noErr && pos + n != len) err = errAECorruptData;
      for (const Item& a : attrs) {
        if (err != noErr) break;
        // Attributes go through SetAttributeItem, so one it refuses makes the input corrupt even
        // when only checking. The temporary vector is released on every path.
        if (SetAttributeItem(e, a.key, a, true) != noErr) err = errAECorruptData;
      }
      ReleaseAll(attrs);
      // In check-only mode the event was built just to validate its attributes, so it is released
      // and only the size is reported.
      if (err != noErr || !out) {
        Release(e);
        if (err != noErr) return err;
        break;
      }
      it.node = e;
      break;
    }
    default:
      return errAECorruptData;
  }
  // In check-only mode nothing is written to `out`, but `used` is still set so callers can step
  // past the element.
  if (out) *out = it;
  *used = kElementHeader + len;
  return noErr;
}

}  // namespace

size_t FlattenedSize(const Item& it) { return kTopHeader + ElementSize(it); }

// `out` must hold FlattenedSize(it) bytes.
void FlattenTo(const Item& it, UInt8* out) {
  PutBE32(out, kMagic);
  PutBE32(out + 4, UInt32(kVersion) << 16);
  WriteElement(it, out + kTopHeader);
}

namespace {

void PieceElement(const Item& it, size_t shareFrom, std::vector<UInt8>* own,
                  std::vector<FlatPiece>* pieces);

// Appends `n` bytes of room to `own`, in the last piece when that is own bytes.
UInt8* OwnRoom(size_t n, std::vector<UInt8>* own, std::vector<FlatPiece>* pieces) {
  // Pieces record an offset into `own`, not a pointer, because resize may move the buffer.
  // Consecutive own bytes share one piece.
  size_t at = own->size();
  own->resize(at + n);
  if (pieces->empty() || pieces->back().shared) pieces->push_back(FlatPiece{nullptr, at, 0});
  pieces->back().size += n;
  return own->data() + at;
}

void PieceItems(const std::vector<Item>& items, size_t shareFrom, std::vector<UInt8>* own,
                std::vector<FlatPiece>* pieces) {
  PutBE32(OwnRoom(4, own, pieces), UInt32(items.size()));
  for (const Item& it : items) {
    PutBE32(OwnRoom(4, own, pieces), it.key);
    PieceElement(it, shareFrom, own, pieces);
  }
}

void PieceElement(const Item& it, size_t shareFrom, std::vector<UInt8>* own,
                  std::vector<FlatPiece>* pieces) {
  const Node* n = it.node;
  const PackedListNode* packed = AsPacked(n);
  // No-data elements, data elements and packed lists smaller than `shareFrom` are copied into own
  // bytes. Larger packed lists are referenced, not copied.
  if (!n || n->kind == NodeKind::Data || (packed && packed->size < shareFrom)) {
    WriteElement(it, OwnRoom(ElementSize(it), own, pieces));
    return;
  }
  UInt8* header = OwnRoom(kElementHeader, own, pieces);
  PutBE32(header, it.type);
  header[4] = n->kind == NodeKind::List ? kList : n->kind == NodeKind::Record ? kRecord : kEvent;
  header[5] = header[6] = header[7] = 0;
  // The body length comes from ElementSize because the body is emitted later, piece by piece,
  // rather than written here.
  PutBE32(header + 8, UInt32(ElementSize(it) - kElementHeader));
  if (packed) {
    PutBE32(OwnRoom(4, own, pieces), UInt32(packed->offsets.size()));
    // This shared piece points at the list's stored bytes, so the list must stay alive while the
    // pieces are in use.
    pieces->push_back(FlatPiece{packed->bytes, 0, packed->size, true});
    return;
  }
  // Events and records are walked item by item so that large packed lists nested inside them can
  // still be shared.
  if (n->kind == NodeKind::Event) {
    auto* e = static_cast<const EventNode*>(n);
    PutEventFields(*e, OwnRoom(kEventFields, own, pieces));
    PieceItems(e->attributes, shareFrom, own, pieces);
  }
  PieceItems(static_cast<const ListNode*>(n)->items, shareFrom, own, pieces);
}

}  // namespace

size_t FlattenToPieces(const Item& it, size_t shareFrom, std::vector<UInt8>* own,
                       std::vector<FlatPiece>* pieces) {
  own->clear();
  pieces->clear();
  UInt8* top = OwnRoom(kTopHeader, own, pieces);
  PutBE32(top, kMagic);
  PutBE32(top + 4, UInt32(kVersion) << 16);
  PieceElement(it, shareFrom, own, pieces);
  size_t total = 0;
  for (FlatPiece& piece : *pieces) {
    // Pointers are resolved only now, after `own` has stopped growing.
    if (!piece.shared) piece.bytes = own->data() + piece.at;
    total += piece.size;
  }
  return total;
}

size_t KeyedElementSize(const Item& it) { return 4 + ElementSize(it); }

void WriteKeyedElement(const Item& it, UInt8* out) {
  PutBE32(out, it.key);
  WriteElement(it, out + 4);
}

// The first 4 bytes are the key and the element must fill the rest exactly. On trailing bytes the
// item just read is released.
OSErr ReadKeyedElement(const UInt8* bytes, size_t size, Item* out) {
  if (size < kMinItem) return errAECorruptData;
  size_t used = 0;
  OSErr err = ReadElement(bytes + 4, size - 4, 0, nullptr, out, &used);
  if (err != noErr) return err;
  if (used != size - 4) {
    ReleaseItem(*out);
    return errAECorruptData;
  }
  out->key = GetBE32(bytes);
  return noErr;
}

// A cheap sniff of the header only. Unlike UnflattenShared, it rejects any other version word
// without parsing the body.
bool LooksFlattened(const UInt8* bytes, size_t size) {
  return bytes && size >= kTopHeader + kElementHeader && GetBE32(bytes) == kMagic &&
         GetBE32(bytes + 4) == (UInt32(kVersion) << 16);
}

OSErr Unflatten(const UInt8* bytes, size_t size, Item* out) { return UnflattenShared(bytes, size, nullptr, out); }

OSErr UnflattenShared(const UInt8* bytes, size_t size, const Owner* owner, Item* out) {
  if (!bytes || size < kTopHeader + kElementHeader || GetBE32(bytes) != kMagic)
    return errAECorruptData;
  // A different version yields errAENewerVersion, not a corruption error, so callers can tell the
  // two apart.
  if ((GetBE32(bytes + 4) >> 16) != kVersion) return errAENewerVersion;
  if ((GetBE32(bytes + 4) & 0xFFFF) != 0) return errAECorruptData;
  size_t used = 0;
  OSErr err = ReadElement(bytes + kTopHeader, size - kTopHeader, 0, owner, out, &used);
  if (err != noErr) return err;
  if (used != size - kTopHeader) {
    ReleaseItem(*out);
    return errAECorruptData;
  }
  // A top-level element has no key.
  out->key = 0;
  return noErr;
}

}  // namespace macplatform::ae

using namespace macplatform::ae;

// A null descriptor gives 0.
Size AESizeOfFlattenedDesc(const AEDesc* theAEDesc) {
  if (!theAEDesc) return 0;
  return Size(FlattenedSize(Item{0, theAEDesc->descriptorType, NodeOf(theAEDesc)}));
}

OSStatus AEFlattenDesc(const AEDesc* theAEDesc, Ptr buffer, Size bufferSize, Size* actualSize) {
  if (!theAEDesc || !buffer || bufferSize < 0) return paramErr;
  Item it{0, theAEDesc->descriptorType, NodeOf(theAEDesc)};
  size_t size = FlattenedSize(it);
  // The needed size is reported even when the buffer is too small, so a caller can allocate that
  // much and retry.
  if (actualSize) *actualSize = Size(size);
  if (size_t(bufferSize) < size) return errAEBufferTooSmall;
  FlattenTo(it, reinterpret_cast<UInt8*>(buffer));
  return noErr;
}

OSStatus AEUnflattenDesc(const void* buffer, AEDesc* result) {
  if (!buffer || !result) return paramErr;
  const auto* p = static_cast<const UInt8*>(buffer);
  if (GetBE32(p) != 'AEfl') return errAECorruptData;
  // No size is given, so the total is read from the top element's length field at offset 16 and
  // added to both headers. For example, a length of 5 gives 8 + 12 + 5 = 25.
  size_t size = 8 + 12 + size_t(GetBE32(p + 8 + 8));
  return AEUnflattenDescFromBytes(buffer, Size(size), result);
}

OSStatus AEUnflattenDescFromBytes(const void* buffer, Size bufferSize, AEDesc* result) {
  if (!buffer || !result || bufferSize < 0) return paramErr;
  Item it;
  OSErr err = Unflatten(static_cast<const UInt8*>(buffer), size_t(bufferSize), &it);
  if (err != noErr) return err;
  ItemToDesc(it, result);
  return noErr;
}
