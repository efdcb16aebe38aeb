// AEDescriptors.cpp — descriptors, lists, records, Apple events, parameters
// and attributes.
//
// Sections:
//   1. Nodes: allocation, sharing, copy on write.
//   2. Descriptors: AECreateDesc ... AEReplaceDescData.
//   3. Lists and records.
//   4. Apple events: creation, parameters, attributes, 'miss'.
//
// Every public function checks its pointers first (paramErr) and never
// changes a caller's descriptor on failure, except where it says so.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/appleevents/AEDispatch.h"
#include "platform/appleevents/AEInternal.h"
#include "platform/core/SysCalls.h"

namespace macplatform::ae {

// ---------------------------------------------------------------------------
// 1. Nodes.

void Release(Node* n) {
  if (!n) return;
  if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (n->kind) {
    case NodeKind::Data: {
      auto* d = static_cast<DataNode*>(n);
      d->~DataNode();
      ::operator delete(d);
      return;
    }
    case NodeKind::List:
    case NodeKind::Record: {
      // A packed list holds its elements as bytes, not child nodes, so it has no references to
      // drop.
      if (n->packed) {
        delete static_cast<PackedListNode*>(n);
        return;
      }
      auto* l = static_cast<ListNode*>(n);
      for (Item& it : l->items) Release(it.node);
      delete l;
      return;
    }
    case NodeKind::Event: {
      auto* e = static_cast<EventNode*>(n);
      for (Item& it : e->items) Release(it.node);
      for (Item& it : e->attributes) Release(it.node);
      delete e;
      return;
    }
  }
}

DataNode* NewData(const void* data, size_t size) {
  // The payload lives right after the header in one block, so a data node of size n takes
  // sizeof(DataNode) + n bytes.
  void* block = ::operator new(sizeof(DataNode) + size, std::nothrow);
  if (!block) return nullptr;
  auto* d = new (block) DataNode();
  d->size = size;
  if (size) {
    // Null data with a nonzero size gives a zero-filled payload instead of failing.
    if (data)
      std::memcpy(d->bytes(), data, size);
    else
      std::memset(d->bytes(), 0, size);
  }
  return d;
}

// Returns null on allocation failure; every caller checks for it.
ListNode* NewList(NodeKind kind) { return new (std::nothrow) ListNode(kind); }

PackedListNode* NewPackedList() { return new (std::nothrow) PackedListNode(); }

namespace {

// Lists of more bytes than this are kept in mapped memory: a large block
// from malloc is copied when it grows and may leave its old place behind
// in the heap.
constexpr size_t kMapFrom = size_t(1) << 20;
constexpr size_t kPage = 4096;

}  // namespace

// A node with an owner shares another node's bytes, so it frees nothing itself; otherwise the
// bytes are unmapped or freed to match how Reserve got them.
PackedListNode::~PackedListNode() {
  if (owner) return;  // the bytes are the owner's
  if (mapped)
    sys::UnmapMemory(bytes, capacity);
  else
    std::free(bytes);
}

// Ensures room for `more` bytes past `size`, keeping the used bytes. Sizes stay within 32 bits
// because offsets are UInt32; growth past that returns errAEIndexTooLarge, which PutNthItem treats
// as a cue to switch the list to the item form.
OSErr PackedListNode::Reserve(size_t more) {
  if (more > UINT32_MAX - size) return errAEIndexTooLarge;
  // Borrowed bytes (owner set) must be copied before any write, so the early return applies only
  // to bytes this node owns.
  if (!owner && size + more <= capacity) return noErr;
  // Grows by at least half the capacity, with a floor of 256 bytes. Example: size 0, capacity 0,
  // more 10 gives max(10, 0) = 10, then 256.
  size_t want = std::max(size + more, capacity + capacity / 2);
  want = std::min<size_t>(std::max<size_t>(want, 256), UINT32_MAX);
  if (want < kMapFrom && !mapped) {
    // With an owner, realloc gets nullptr and behaves like malloc, so the owner's bytes stay
    // untouched and are copied in on the next line.
    void* grown = std::realloc(owner ? nullptr : bytes, want);
    if (!grown) return memFullErr;
    if (owner && size) std::memcpy(grown, bytes, size);
    owner.reset();
    bytes = static_cast<UInt8*>(grown);
    capacity = want;
    return noErr;
  }
  // Mapped sizes at least double the capacity and are rounded up to whole pages. Example: capacity
  // 1 MiB and a small append give max(1.5 MiB, 2 MiB) = 2 MiB, already page-aligned.
  want = (std::max(want, 2 * capacity) + kPage - 1) / kPage * kPage;
  // Remapping is possible only when the current block is a mapping this node owns; heap or
  // borrowed bytes are copied into a fresh mapping.
  const bool remap = mapped && !owner;
  void* block = remap ? sys::RemapMemory(bytes, capacity, want) : sys::MapMemory(want);
  if (block == MAP_FAILED) return memFullErr;
  if (!remap) {
    if (size) std::memcpy(block, bytes, size);
    if (owner)
      owner.reset();
    else
      std::free(bytes);
    // From here on the list stays mapped, even if it is later cleared.
    mapped = true;
  }
  bytes = static_cast<UInt8*>(block);
  capacity = want;
  return noErr;
}

// Appends one element as bytes. Its offset is recorded before it is written, so offsets[i] is
// always the start of element i. `value` is only read; its reference stays with the caller.
OSErr AppendPacked(PackedListNode* list, const Item& value) {
  size_t need = KeyedElementSize(value);
  // Room is reserved before the offset is pushed, so a failed Reserve leaves offsets and bytes
  // consistent.
  OSErr err = list->Reserve(need);
  if (err != noErr) return err;
  try {
    list->offsets.push_back(UInt32(list->size));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  WriteKeyedElement(value, list->bytes + list->size);
  list->size += need;
  return noErr;
}

// `index` is zero-based and must be below the count; no bounds check is made here. Either path
// hands *out to the caller, who releases it with ReleaseItem.
OSErr ItemAt(const ListNode* l, size_t index, Item* out) {
  if (auto* p = AsPacked(l)) {
    size_t at = p->offsets[index];
    // An element runs from its offset to End(index), the next element's offset or the used size.
    return ReadKeyedElement(p->bytes + at, p->End(index) - at, out);
  }
  *out = l->items[index];
  // The item form shares the child node, so the returned reference is counted here.
  Retain(out->node);
  return noErr;
}

namespace {

void RetainAll(std::vector<Item>& items) {
  for (Item& it : items) Retain(it.node);
}

}  // namespace

// Copies only the top node. Children of lists, records and events are shared and retained, not
// copied, so changes to the copy go through copy on write again at each level.
Node* CloneNode(const Node* n) {
  switch (n->kind) {
    case NodeKind::Data: {
      auto* d = static_cast<const DataNode*>(n);
      return NewData(d->bytes(), d->size);
    }
    case NodeKind::List:
    case NodeKind::Record: {
      // A packed clone gets its own bytes and offsets, taken in one Reserve so the bytes are
      // copied once.
      if (auto* packed = AsPacked(n)) {
        PackedListNode* l = NewPackedList();
        if (!l) return nullptr;
        if (l->Reserve(packed->size) != noErr) {
          Release(l);
          return nullptr;
        }
        try {
          l->offsets = packed->offsets;
        } catch (const std::bad_alloc&) {
          Release(l);
          return nullptr;
        }
        if (packed->size) std::memcpy(l->bytes, packed->bytes, packed->size);
        l->size = packed->size;
        return l;
      }
      auto* src = static_cast<const ListNode*>(n);
      auto* l = new (std::nothrow) ListNode(n->kind);
      if (!l) return nullptr;
      l->items = src->items;
      RetainAll(l->items);
      return l;
    }
    case NodeKind::Event: {
      auto* src = static_cast<const EventNode*>(n);
      auto* e = new (std::nothrow) EventNode();
      if (!e) return nullptr;
      e->items = src->items;
      e->attributes = src->attributes;
      e->eventClass = src->eventClass;
      e->eventID = src->eventID;
      e->returnID = src->returnID;
      e->transactionID = src->transactionID;
      // The read set is copied too, so a clone starts with the same 'miss' state as its source.
      e->readKeys = src->readKeys;
      RetainAll(e->items);
      RetainAll(e->attributes);
      return e;
    }
  }
  return nullptr;
}

namespace {

// The item form of a packed list.
ListNode* Unpack(const PackedListNode* packed) {
  // A packed list is always a List, never a Record, so the unpacked form keeps that kind.
  ListNode* l = NewList(NodeKind::List);
  if (!l) return nullptr;
  size_t count = packed->offsets.size();
  try {
    // Reserving up front means the push_back below cannot reallocate or throw; only ItemAt can
    // fail inside the loop.
    l->items.reserve(count);
  } catch (const std::bad_alloc&) {
    Release(l);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    Item it;
    if (ItemAt(packed, i, &it) != noErr) {
      Release(l);
      return nullptr;
    }
    l->items.push_back(it);
  }
  return l;
}

// Copy on write, the one place: `d`'s node made its own, in the item form
// unless `keepPacked`.
ListNode* OwnList(AEDesc* d, bool keepPacked) {
  // Data nodes have no list form, so null is returned for them as for an empty descriptor.
  Node* n = NodeOf(d);
  if (!n || n->kind == NodeKind::Data) return nullptr;
  const PackedListNode* packed = AsPacked(n);
  bool shared = n->refs.load(std::memory_order_acquire) != 1;
  // A sole holder changes the node in place, unless it is packed and the caller needs items.
  if (!shared && (!packed || keepPacked)) return static_cast<ListNode*>(n);
  // Example: a list held by two descriptors (refs 2) is cloned; the Release below drops the shared
  // node to refs 1 for the other holder, and this descriptor points at its own copy.
  Node* copy = packed && !keepPacked ? Unpack(packed) : CloneNode(n);
  if (!copy) return nullptr;
  // When the node was not shared but only unpacked, this Release frees the packed original.
  Release(n);
  d->dataHandle = StorageOf(copy);
  return static_cast<ListNode*>(copy);
}

}  // namespace

// Gives the item form, which replace, delete and keyed updates need.
ListNode* MutableList(AEDesc* d) { return OwnList(d, false); }

// Keeps a packed list packed, so appends can go on writing bytes.
ListNode* AppendableList(AEDesc* d) { return OwnList(d, true); }

// Data nodes report their raw size; lists, records and events report the size of their flattened
// form, which is what AEGetDescData produces.
size_t ItemDataSize(const Item& it) {
  if (!it.node) return 0;
  if (auto* d = AsData(it.node)) return d->size;
  return FlattenedSize(it);
}

// Copies at most `max` bytes and truncates silently; callers learn the full size from
// ItemDataSize.
void CopyItemData(const Item& it, void* dst, size_t max) {
  if (!it.node || !dst || max == 0) return;
  if (auto* d = AsData(it.node)) {
    std::memcpy(dst, d->bytes(), std::min(max, d->size));
    return;
  }
  size_t size = FlattenedSize(it);
  if (max >= size) {
    FlattenTo(it, static_cast<UInt8*>(dst));
    return;
  }
  // A structure that does not fit is flattened whole into a temporary buffer first, since
  // FlattenTo writes the full size.
  std::vector<UInt8> tmp(size);
  FlattenTo(it, tmp.data());
  std::memcpy(dst, tmp.data(), max);
}

// Builds an owned item from caller bytes. Structured types are parsed from their flattened form;
// other types are kept as raw bytes.
OSErr MakeItem(DescType type, const void* data, size_t size, Item* out) {
  if (size > 0 && !data) return paramErr;
  Item it;
  it.type = type;
  const auto* bytes = static_cast<const UInt8*>(data);
  if (type == typeAEList || type == typeAERecord || type == typeAppleEvent) {
    // Empty data gives an empty structure; new lists start packed, records and events in the item
    // form.
    if (size == 0) {
      Node* n = type == typeAppleEvent ? static_cast<Node*>(new (std::nothrow) EventNode())
                : type == typeAEList     ? static_cast<Node*>(NewPackedList())
                                         : NewList(NodeKind::Record);
      if (!n) return memFullErr;
      it.node = n;
      *out = it;
      return noErr;
    }
    Item parsed;
    OSErr err = Unflatten(bytes, size, &parsed);
    if (err != noErr) return errAECorruptData;
    // The flattened bytes must decode to the same type and the matching node kind, so typeAEList
    // data that holds a record is refused.
    bool fits = parsed.type == type && parsed.node &&
                ((type == typeAEList && parsed.node->kind == NodeKind::List) ||
                 (type == typeAERecord && parsed.node->kind == NodeKind::Record) ||
                 (type == typeAppleEvent && parsed.node->kind == NodeKind::Event));
    if (!fits) {
      ReleaseItem(parsed);
      return errAECorruptData;
    }
    // A parsed item carries no keyword of its own; the caller sets one where needed.
    parsed.key = 0;
    *out = parsed;
    return noErr;
  }
  // A typeNull descriptor with no data has no node at all.
  if (type == typeNull && size == 0) {
    *out = it;
    return noErr;
  }
  // The data of a record of another type ('obj ', ...) as AEGetDescData gave it.
  if (LooksFlattened(bytes, size)) {
    Item parsed;
    if (Unflatten(bytes, size, &parsed) == noErr) {
      // Only a record body whose declared type matches is taken as structured; anything else falls
      // through and is stored as raw bytes.
      if (parsed.type == type && parsed.node && parsed.node->kind == NodeKind::Record) {
        parsed.key = 0;
        *out = parsed;
        return noErr;
      }
      ReleaseItem(parsed);
    }
  }
  it.node = NewData(bytes, size);
  if (!it.node) return memFullErr;
  *out = it;
  return noErr;
}

namespace {
std::atomic<unsigned long> gKeyLookupSteps{0};
}  // namespace

// Linear search that returns the first match; keyed puts replace in place, so a key appears at
// most once. The number of items examined is added to a process-wide counter.
const Item* FindKey(const ListNode* list, AEKeyword key) {
  // Records and events only: they are never packed.
  const Item* found = nullptr;
  size_t looked = 0;
  for (const Item& it : list->items) {
    ++looked;
    if (it.key == key) {
      found = &it;
      break;
    }
  }
  // Relaxed ordering suffices because the counter is only a running total with no other data tied
  // to it.
  gKeyLookupSteps.fetch_add(looked, std::memory_order_relaxed);
  return found;
}

unsigned long KeyLookupSteps() { return gKeyLookupSteps.load(std::memory_order_relaxed); }

}  // namespace macplatform::ae

using namespace macplatform::ae;

namespace {

// Coerces `stored` as a getter asks: '****' or the same type give it as it is.
[[nodiscard]] OSErr Coerced(const Item& stored, DescType desired, Item* out) {
  // No coercion is needed, so the stored node is shared. The extra reference means the caller
  // always releases *out, whichever path ran.
  if (desired == typeWildCard || desired == stored.type) {
    *out = stored;
    Retain(out->node);
    return noErr;
  }
  return CoerceItem(stored, desired, out);
}

// The common tail of every ...Ptr getter.
[[nodiscard]] OSErr OutputPtr(const Item& stored, DescType desired, DescType* typeCode, void* dataPtr,
                              Size maximumSize, Size* actualSize) {
  // Shared by the list, record and attribute getters. A null dataPtr or maximumSize of 0 only
  // reports type and size.
  Item value;
  OSErr err = Coerced(stored, desired, &value);
  if (err != noErr) return err;
  size_t size = ItemDataSize(value);
  if (maximumSize > 0 && dataPtr) CopyItemData(value, dataPtr, size_t(maximumSize));
  if (typeCode) *typeCode = value.type;
  // actualSize is the full size even when the copy was cut to maximumSize, so callers can detect
  // truncation.
  if (actualSize) *actualSize = Size(size);
  ReleaseItem(value);
  return noErr;
}

[[nodiscard]] OSErr OutputDesc(const Item& stored, DescType desired, AEDesc* result) {
  Item value;
  OSErr err = Coerced(stored, desired, &value);
  if (err != noErr) return err;
  // The reference from Coerced passes into result, so it is not released here, unlike in
  // OutputPtr.
  ItemToDesc(value, result);
  return noErr;
}

const ListNode* ListOf(const AEDesc* d) { return AsList(NodeOf(d)); }

// Records and events (parameters); lists are refused.
const ListNode* KeyedOf(const AEDesc* d, OSErr* err) {
  // Null covers both empty descriptors and data descriptors.
  const ListNode* l = ListOf(d);
  if (!l || l->kind == NodeKind::List) {
    *err = errAEWrongDataType;
    return nullptr;
  }
  return l;
}

// Consumes `value`: it is stored on success and released on every failure, so callers must not
// release it afterwards.
[[nodiscard]] OSErr PutKeyItem(AEDesc* record, Item& value) {
  const ListNode* l = ListOf(record);
  if (!l || l->kind == NodeKind::List) {
    ReleaseItem(value);
    return errAEWrongDataType;
  }
  ListNode* m = MutableList(record);
  if (!m) {
    ReleaseItem(value);
    return memFullErr;
  }
  // An existing key is replaced where it stands, so the order of the other keys is kept.
  for (Item& it : m->items) {
    if (it.key == value.key) {
      Release(it.node);
      it = value;
      return noErr;
    }
  }
  m->items.push_back(value);
  return noErr;
}

const Item* GetKeyItem(const AEDesc* record, AEKeyword key, OSErr* err) {
  const ListNode* l = KeyedOf(record, err);
  if (!l) return nullptr;
  const Item* it = FindKey(l, key);
  if (!it) {
    *err = errAEDescNotFound;
    return nullptr;
  }
  // Reading a parameter marks it read, which removes it from what keyMissedKeywordAttr reports.
  if (l->kind == NodeKind::Event) static_cast<const EventNode*>(l)->MarkRead(it->key);
  return it;
}

// The item at `index` (from 1), a reference owned by the caller.
[[nodiscard]] OSErr NthItem(const AEDesc* list, long index, Item* out) {
  const ListNode* l = ListOf(list);
  if (!l) return errAEWrongDataType;
  if (index < 1 || size_t(index) > CountOf(l)) return errAEIllegalIndex;
  OSErr err = ItemAt(l, size_t(index - 1), out);
  if (err != noErr) return err;
  // Reading an event by index counts as reading that parameter, as with a keyed get.
  if (l->kind == NodeKind::Event) static_cast<const EventNode*>(l)->MarkRead(out->key);
  return noErr;
}

// Like PutKeyItem, consumes `value` on every path. Index 0 or count + 1 appends; 1 through count
// replaces that item. Example: with 3 items, indexes 0 and 4 append, 5 is errAEIllegalIndex.
[[nodiscard]] OSErr PutNthItem(AEDescList* list, long index, Item& value) {
  const ListNode* l = ListOf(list);
  if (!l || l->kind != NodeKind::List) {
    ReleaseItem(value);
    return errAEWrongDataType;
  }
  size_t count = CountOf(l);
  if (index < 0 || size_t(index) > count + 1) {
    ReleaseItem(value);
    return errAEIllegalIndex;
  }
  // List items carry no keyword, even when `value` came from a record.
  value.key = 0;
  bool append = index == 0 || size_t(index) == count + 1;
  ListNode* m = append ? AppendableList(list) : MutableList(list);
  if (m && AsPacked(m)) {
    // An append to a packed list; past what 32-bit offsets can reach the
    // list goes on in the item form.
    OSErr err = AppendPacked(static_cast<PackedListNode*>(m), value);
    if (err != errAEIndexTooLarge) {
      // AppendPacked copies the value into bytes, so the item's reference is dropped on success as
      // well as on failure.
      ReleaseItem(value);
      return err;
    }
    // The packed list has reached its 32-bit limit; it is unpacked and the append goes on in the
    // item form.
    m = MutableList(list);
  }
  if (!m) {
    ReleaseItem(value);
    return memFullErr;
  }
  if (append) {
    m->items.push_back(value);
  } else {
    Item& slot = m->items[size_t(index - 1)];
    Release(slot.node);
    slot = value;
  }
  return noErr;
}

std::atomic<UInt32> gNextReturnID{0};

// Each call takes the next counter value and skips 0 and kAutoGenerateReturnID, retrying until
// neither comes up, including after the counter wraps.
AEReturnID NewReturnID() {
  for (;;) {
    auto id = AEReturnID(gNextReturnID.fetch_add(1, std::memory_order_relaxed) + 1);
    if (id != 0 && id != kAutoGenerateReturnID) return id;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Descriptors.

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
  // A negative size is refused before the cast to size_t, which would otherwise make it huge.
  if (!result || dataSize < 0) return paramErr;
  Item it;
  OSErr err = MakeItem(typeCode, dataPtr, size_t(dataSize), &it);
  if (err != noErr) return err;
  ItemToDesc(it, result);
  return noErr;
}

OSErr AEDisposeDesc(AEDesc* theAEDesc) {
  if (!theAEDesc) return paramErr;
  Release(NodeOf(theAEDesc));
  // The descriptor is left as an empty typeNull, so disposing it again releases nothing.
  SetDesc(theAEDesc, typeNull, nullptr);
  return noErr;
}

OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result) {
  if (!theAEDesc || !result) return paramErr;
  Node* n = NodeOf(theAEDesc);
  // An event gets its own top node, so that which parameters were read
  // ('miss') is kept apart for each copy.
  if (n && n->kind == NodeKind::Event) {
    n = CloneNode(n);
    if (!n) return memFullErr;
  } else {
    // Other kinds are shared by reference; a later change to either descriptor goes through copy
    // on write.
    Retain(n);
  }
  SetDesc(result, theAEDesc->descriptorType, n);
  return noErr;
}

Size AEGetDescDataSize(const AEDesc* theAEDesc) {
  if (!theAEDesc) return 0;
  // An empty or null descriptor has size 0.
  return Size(ItemDataSize(Item{0, theAEDesc->descriptorType, NodeOf(theAEDesc)}));
}

OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize) {
  if (!theAEDesc || (!dataPtr && maximumSize > 0) || maximumSize < 0) return paramErr;
  CopyItemData(Item{0, theAEDesc->descriptorType, NodeOf(theAEDesc)}, dataPtr,
               size_t(maximumSize));
  return noErr;
}

OSErr AEReplaceDescData(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* theAEDesc) {
  if (!theAEDesc || dataSize < 0) return paramErr;
  Item it;
  // The new contents are built first, so on failure the descriptor keeps its old data.
  OSErr err = MakeItem(typeCode, dataPtr, size_t(dataSize), &it);
  if (err != noErr) return err;
  Release(NodeOf(theAEDesc));
  ItemToDesc(it, theAEDesc);
  return noErr;
}

// ---------------------------------------------------------------------------
// 3. Lists and records.

OSErr AECreateList(const void* /*factoringPtr*/, Size /*factoredSize*/, Boolean isRecord,
                   AEDescList* resultList) {
  if (!resultList) return paramErr;
  // The factoring arguments are ignored. Lists start in the packed form, records in the item form.
  ListNode* l = isRecord ? NewList(NodeKind::Record) : NewPackedList();
  if (!l) return memFullErr;
  SetDesc(resultList, isRecord ? typeAERecord : typeAEList, l);
  return noErr;
}

OSErr AECountItems(const AEDescList* theAEDescList, long* theCount) {
  if (!theAEDescList || !theCount) return paramErr;
  const ListNode* l = ListOf(theAEDescList);
  // Records and events count too: every node kind that has items is accepted, and only data
  // descriptors are refused.
  if (!l) return errAEWrongDataType;
  *theCount = long(CountOf(l));
  return noErr;
}

OSErr AEPutPtr(AEDescList* theAEDescList, long index, DescType typeCode, const void* dataPtr,
               Size dataSize) {
  if (!theAEDescList || dataSize < 0) return paramErr;
  Item it;
  OSErr err = MakeItem(typeCode, dataPtr, size_t(dataSize), &it);
  if (err != noErr) return err;
  return PutNthItem(theAEDescList, index, it);
}

OSErr AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc) {
  if (!theAEDescList || !theAEDesc) return paramErr;
  // The item is an owned reference, which PutNthItem stores or releases.
  Item it = DescToItem(theAEDesc);
  return PutNthItem(theAEDescList, index, it);
}

OSErr AEGetNthPtr(const AEDescList* theAEDescList, long index, DescType desiredType,
                  AEKeyword* theAEKeyword, DescType* typeCode, void* dataPtr, Size maximumSize,
                  Size* actualSize) {
  if (!theAEDescList) return paramErr;
  Item it;
  OSErr err = NthItem(theAEDescList, index, &it);
  if (err != noErr) return err;
  err = OutputPtr(it, desiredType, typeCode, dataPtr, maximumSize, actualSize);
  // List items have no keyword, so '****' is reported for them.
  if (err == noErr && theAEKeyword) *theAEKeyword = it.key ? it.key : AEKeyword(typeWildCard);
  ReleaseItem(it);
  return err;
}

OSErr AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType,
                   AEKeyword* theAEKeyword, AEDesc* result) {
  if (!theAEDescList || !result) return paramErr;
  Item it;
  OSErr err = NthItem(theAEDescList, index, &it);
  if (err != noErr) return err;
  err = OutputDesc(it, desiredType, result);
  if (err == noErr && theAEKeyword) *theAEKeyword = it.key ? it.key : AEKeyword(typeWildCard);
  ReleaseItem(it);
  return err;
}

OSErr AESizeOfNthItem(const AEDescList* theAEDescList, long index, DescType* typeCode,
                      Size* dataSize) {
  if (!theAEDescList) return paramErr;
  Item it;
  OSErr err = NthItem(theAEDescList, index, &it);
  if (err != noErr) return err;
  if (typeCode) *typeCode = it.type;
  if (dataSize) *dataSize = Size(ItemDataSize(it));
  ReleaseItem(it);
  return noErr;
}

OSErr AEDeleteItem(AEDescList* theAEDescList, long index) {
  if (!theAEDescList) return paramErr;
  const ListNode* l = ListOf(theAEDescList);
  if (!l) return errAEWrongDataType;
  // The index is checked before MutableList, so a bad index never triggers a copy or an unpack.
  if (index < 1 || size_t(index) > CountOf(l)) return errAEIllegalIndex;
  ListNode* m = MutableList(theAEDescList);
  if (!m) return memFullErr;
  Release(m->items[size_t(index - 1)].node);
  m->items.erase(m->items.begin() + (index - 1));
  return noErr;
}

Boolean AECheckIsRecord(const AEDesc* theDesc) {
  if (!theDesc) return false;
  const Node* n = NodeOf(theDesc);
  // An Apple event has its own node kind, so it does not count as a record here.
  return n && n->kind == NodeKind::Record;
}

OSErr AEPutKeyPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode,
                  const void* dataPtr, Size dataSize) {
  if (!theAERecord || dataSize < 0) return paramErr;
  Item it;
  OSErr err = MakeItem(typeCode, dataPtr, size_t(dataSize), &it);
  if (err != noErr) return err;
  // The keyword is set after MakeItem, which clears it on parsed structures.
  it.key = theAEKeyword;
  return PutKeyItem(theAERecord, it);
}

OSErr AEPutKeyDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
  if (!theAERecord || !theAEDesc) return paramErr;
  Item it = DescToItem(theAEDesc, theAEKeyword);
  return PutKeyItem(theAERecord, it);
}

OSErr AEGetKeyPtr(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
  if (!theAERecord) return paramErr;
  OSErr err = noErr;
  const Item* it = GetKeyItem(theAERecord, theAEKeyword, &err);
  if (!it) return err;
  return OutputPtr(*it, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}

OSErr AEGetKeyDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType,
                   AEDesc* result) {
  if (!theAERecord || !result) return paramErr;
  OSErr err = noErr;
  const Item* it = GetKeyItem(theAERecord, theAEKeyword, &err);
  if (!it) return err;
  return OutputDesc(*it, desiredType, result);
}

OSErr AESizeOfKeyDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType* typeCode,
                      Size* dataSize) {
  if (!theAERecord) return paramErr;
  OSErr err = noErr;
  const Item* it = GetKeyItem(theAERecord, theAEKeyword, &err);
  if (!it) return err;
  if (typeCode) *typeCode = it->type;
  if (dataSize) *dataSize = Size(ItemDataSize(*it));
  return noErr;
}

OSErr AEDeleteKeyDesc(AERecord* theAERecord, AEKeyword theAEKeyword) {
  if (!theAERecord) return paramErr;
  OSErr err = noErr;
  const ListNode* l = KeyedOf(theAERecord, &err);
  if (!l) return err;
  // Checking first avoids copying a shared record only to find nothing to delete.
  if (!FindKey(l, theAEKeyword)) return errAEDescNotFound;
  ListNode* m = MutableList(theAERecord);
  if (!m) return memFullErr;
  for (auto it = m->items.begin(); it != m->items.end(); ++it) {
    if (it->key == theAEKeyword) {
      Release(it->node);
      m->items.erase(it);
      break;
    }
  }
  return noErr;
}

// ---------------------------------------------------------------------------
// 4. Apple events.

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID,
                         const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result) {
  if (!result) return paramErr;
  auto* e = new (std::nothrow) EventNode();
  if (!e) return memFullErr;
  e->eventClass = theAEEventClass;
  e->eventID = theAEEventID;
  // Only the auto-generate value is replaced; any other return ID, 0 included, is kept as given.
  e->returnID = returnID == kAutoGenerateReturnID ? NewReturnID() : returnID;
  e->transactionID = transactionID;
  // The target becomes the address attribute only when it is not an empty typeNull descriptor.
  if (target && (target->descriptorType != typeNull || NodeOf(target)))
    e->attributes.push_back(DescToItem(target, keyAddressAttr));
  SetDesc(result, typeAppleEvent, e);
  return noErr;
}

OSErr AEPutParamPtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                    const void* dataPtr, Size dataSize) {
  // Parameters are the event's keyed items, so the record functions serve events unchanged.
  return AEPutKeyPtr(theAppleEvent, theAEKeyword, typeCode, dataPtr, dataSize);
}

OSErr AEPutParamDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
  return AEPutKeyDesc(theAppleEvent, theAEKeyword, theAEDesc);
}

OSErr AEGetParamPtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType desiredType,
                    DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
  return AEGetKeyPtr(theAppleEvent, theAEKeyword, desiredType, typeCode, dataPtr, maximumSize,
                     actualSize);
}

OSErr AEGetParamDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                     DescType desiredType, AEDesc* result) {
  return AEGetKeyDesc(theAppleEvent, theAEKeyword, desiredType, result);
}

OSErr AESizeOfParam(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType* typeCode,
                    Size* dataSize) {
  return AESizeOfKeyDesc(theAppleEvent, theAEKeyword, typeCode, dataSize);
}

OSErr AEDeleteParam(AppleEvent* theAppleEvent, AEKeyword theAEKeyword) {
  return AEDeleteKeyDesc(theAppleEvent, theAEKeyword);
}

namespace macplatform::ae {

namespace {

// Tells whether `key` is listed in the optional-keyword attribute. If several such attributes
// exist, the last one is used. The attribute may be a list of 4-byte keywords or a single 4-byte
// keyword; items of any other size never match.
bool IsOptional(const EventNode* ev, AEKeyword key) {
  const Item* optk = nullptr;
  for (const Item& a : ev->attributes)
    if (a.key == keyOptionalKeywordAttr) optk = &a;
  if (!optk) return false;
  if (const ListNode* l = AsList(optk->node)) {
    for (size_t i = 0, count = CountOf(l); i < count; ++i) {
      Item k;
      // On a read error the key counts as not optional, so it can still be reported as missed.
      if (ItemAt(l, i, &k) != noErr) return false;
      const DataNode* d = AsData(k.node);
      UInt32 code = 0;
      if (d && d->size == 4) std::memcpy(&code, d->bytes(), 4);
      bool found = d && d->size == 4 && code == key;
      ReleaseItem(k);
      if (found) return true;
    }
    return false;
  }
  const DataNode* d = AsData(optk->node);
  UInt32 code = 0;
  if (d && d->size == 4) std::memcpy(&code, d->bytes(), 4);
  return d && d->size == 4 && code == key;
}

// Copies the field's bytes as they lie in memory into a new data node.
[[nodiscard]] OSErr FixedItem(DescType type, const void* data, size_t size, Item* out) {
  out->type = type;
  out->node = NewData(data, size);
  return out->node ? noErr : memFullErr;
}

}  // namespace

// The class, ID, return ID and transaction ID come from the event's fixed fields, and 'miss' is
// computed on each call; other attributes are looked up in the stored list. *out is always an
// owned reference.
OSErr GetAttributeItem(const EventNode* ev, AEKeyword key, Item* out) {
  switch (key) {
    case keyEventClassAttr:
      return FixedItem(typeType, &ev->eventClass, 4, out);
    case keyEventIDAttr:
      return FixedItem(typeType, &ev->eventID, 4, out);
    case keyReturnIDAttr:
      return FixedItem(typeSInt16, &ev->returnID, 2, out);
    case keyTransactionIDAttr:
      return FixedItem(typeSInt32, &ev->transactionID, 4, out);
    case keyMissedKeywordAttr:
      // Reports only the first parameter that is neither read nor optional. Example: parameters a
      // and b with a read and b not optional give b; once b has been read too, errAEDescNotFound.
      for (const Item& p : ev->items) {
        if (!ev->WasRead(p.key) && !IsOptional(ev, p.key)) return FixedItem(typeKeyword, &p.key, 4, out);
      }
      return errAEDescNotFound;
    default:
      break;
  }
  for (const Item& a : ev->attributes) {
    if (a.key == key) {
      *out = a;
      Retain(out->node);
      return noErr;
    }
  }
  return errAEDescNotFound;
}

// Fixed fields are set by coercing to their type and copying only if the size matches exactly.
// `value` is retained, not consumed, so callers release their own item afterwards.
OSErr SetAttributeItem(EventNode* ev, AEKeyword key, const Item& value, bool received) {
  auto fixed = [&](DescType type, void* field, size_t size) -> OSErr {
    Item v;
    OSErr err = CoerceItem(value, type, &v);
    if (err != noErr) return err;
    const DataNode* d = AsData(v.node);
    // Example: a 4-byte typeSInt32 coerced for keyReturnIDAttr must still come out as 2 bytes,
    // otherwise errAEWrongDataType and the field is unchanged.
    if (!d || d->size != size) err = errAEWrongDataType;
    if (err == noErr) std::memcpy(field, d->bytes(), size);
    ReleaseItem(v);
    return err;
  };
  switch (key) {
    case keyEventClassAttr:
      return fixed(typeType, &ev->eventClass, 4);
    case keyEventIDAttr:
      return fixed(typeType, &ev->eventID, 4);
    case keyReturnIDAttr:
      return fixed(typeSInt16, &ev->returnID, 2);
    case keyTransactionIDAttr:
      return fixed(typeSInt32, &ev->transactionID, 4);
    case keyMissedKeywordAttr:
      return errAENotModifiable;
    case keyEventSourceAttr:
    case keySenderPIDAttr:
    case keyOriginalAddressAttr:
      // These attributes can be set only on the receiving side, through SetReceivedAttribute.
      if (!received) return errAENotModifiable;
      break;
    default:
      break;
  }
  Item v = value;
  v.key = key;
  Retain(v.node);
  for (Item& a : ev->attributes) {
    if (a.key == key) {
      Release(a.node);
      a = v;
      return noErr;
    }
  }
  ev->attributes.push_back(v);
  return noErr;
}

}  // namespace macplatform::ae

namespace {

const EventNode* EventOf(const AppleEvent* e) { return AsEvent(NodeOf(e)); }

[[nodiscard]] OSErr PutAttribute(AppleEvent* theAppleEvent, AEKeyword key, const Item& value, bool received) {
  if (!EventOf(theAppleEvent)) return errAENotAppleEvent;
  // MutableList gives the event its own node first, so other descriptors sharing it see no change.
  auto* m = static_cast<EventNode*>(MutableList(theAppleEvent));
  if (!m) return memFullErr;
  return SetAttributeItem(m, key, value, received);
}

}  // namespace

OSErr AEGetAttributePtr(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                        DescType desiredType, DescType* typeCode, void* dataPtr, Size maximumSize,
                        Size* actualSize) {
  if (!theAppleEvent) return paramErr;
  const EventNode* ev = EventOf(theAppleEvent);
  if (!ev) return errAENotAppleEvent;
  Item stored;
  OSErr err = GetAttributeItem(ev, theAEKeyword, &stored);
  if (err != noErr) return err;
  err = OutputPtr(stored, desiredType, typeCode, dataPtr, maximumSize, actualSize);
  // GetAttributeItem hands back an owned item, which is released once its data has been copied
  // out.
  ReleaseItem(stored);
  return err;
}

OSErr AEGetAttributeDesc(const AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         DescType desiredType, AEDesc* result) {
  if (!theAppleEvent || !result) return paramErr;
  const EventNode* ev = EventOf(theAppleEvent);
  if (!ev) return errAENotAppleEvent;
  Item stored;
  OSErr err = GetAttributeItem(ev, theAEKeyword, &stored);
  if (err != noErr) return err;
  err = OutputDesc(stored, desiredType, result);
  ReleaseItem(stored);
  return err;
}

OSErr AEPutAttributePtr(AppleEvent* theAppleEvent, AEKeyword theAEKeyword, DescType typeCode,
                        const void* dataPtr, Size dataSize) {
  if (!theAppleEvent || dataSize < 0) return paramErr;
  Item it;
  OSErr err = MakeItem(typeCode, dataPtr, size_t(dataSize), &it);
  if (err != noErr) return err;
  // PutAttribute retains what it stores, so this function's own reference is dropped on every
  // path.
  err = PutAttribute(theAppleEvent, theAEKeyword, it, false);
  ReleaseItem(it);
  return err;
}

OSErr AEPutAttributeDesc(AppleEvent* theAppleEvent, AEKeyword theAEKeyword,
                         const AEDesc* theAEDesc) {
  if (!theAppleEvent || !theAEDesc) return paramErr;
  Item it = DescToItem(theAEDesc);
  OSErr err = PutAttribute(theAppleEvent, theAEKeyword, it, false);
  ReleaseItem(it);
  return err;
}

// Same as AEPutAttributePtr but passes received = true, so the sender-related attributes can be
// set as well.
OSErr macplatform::ae::SetReceivedAttribute(AppleEvent* event, AEKeyword key, DescType type,
                                             const void* data, Size size) {
  if (!event || size < 0) return paramErr;
  Item it;
  OSErr err = MakeItem(type, data, size_t(size), &it);
  if (err != noErr) return err;
  err = PutAttribute(event, key, it, true);
  ReleaseItem(it);
  return err;
}
