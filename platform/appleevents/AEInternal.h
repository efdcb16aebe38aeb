// AEInternal.h — how descriptors are stored, for the sources of the Apple
// Event Manager only.
//
// A descriptor's dataHandle points at a Node: an immutable, reference-counted
// block shared by every copy. AEDuplicateDesc and putting a descriptor into a
// list only take a reference; a change to a shared node first copies it
// (copy on write), and the copy is shallow: its items keep sharing their own
// nodes. So building, copying and walking lists, records and events costs one
// allocation per node that really changes.
//
//   Data    one block: the node header followed by the bytes.
//   List    ordered items, each with an optional keyword (a record coerced to
//           a list keeps them). A list made from bytes or by appending is
//           packed: its items stay in their flattened form, end to end, with
//           where each begins; an item is parsed only when it is taken. Any
//           change but an append turns it into the item form first.
//   Record  keyed items; any descriptor type ('reco', 'obj ', ...).
//   Event   a record (its items are the parameters) plus the attributes.
//
// A NULL node means "no data" (the null descriptor, and descriptors such as a
// bare property code that carry a type only).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/appleevents/AppleEvents.h"

namespace macplatform::ae {

enum class NodeKind : UInt8 { Data, List, Record, Event };

struct Node;

// Whatever keeps alive a block of bytes that packed lists lie in (a received
// frame's buffer).
using Owner = std::shared_ptr<const void>;

// One element of a list, record or event, and a free-standing value inside
// the manager (type plus owned reference).
struct Item {
  AEKeyword key = 0;
  DescType type = typeNull;
  Node* node = nullptr;  // one reference owned by the item
};
// 16 bytes: a list of a million items, each a record of four, holds five
// million of them.
static_assert(sizeof(Item) == 16);

struct Node {
  std::atomic<UInt32> refs{1};
  NodeKind kind;
  bool packed = false;  // a PackedListNode
  explicit Node(NodeKind k) : kind(k) {}
};

struct DataNode : Node {
  size_t size = 0;
  DataNode() : Node(NodeKind::Data) {}
  UInt8* bytes() { return reinterpret_cast<UInt8*>(this + 1); }
  const UInt8* bytes() const { return reinterpret_cast<const UInt8*>(this + 1); }
};

struct ListNode : Node {
  std::vector<Item> items;
  explicit ListNode(NodeKind k) : Node(k) {}
};

// A list in its flattened form: each item's keyword and element, end to end
// as they travel (the list's own count and header excluded), and where each
// begins. `items` stays empty. Bytes made by a peer are checked whole when
// the list is made, so taking an item only fails when memory runs out.
struct PackedListNode : ListNode {
  UInt8* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool mapped = false;  // `bytes` is mapped memory, else malloc's
  Owner owner;          // when set, `bytes` lie in its block (read only)
  std::vector<UInt32> offsets;
  PackedListNode() : ListNode(NodeKind::List) { packed = true; }
  ~PackedListNode();
  PackedListNode(const PackedListNode&) = delete;
  PackedListNode& operator=(const PackedListNode&) = delete;
  size_t End(size_t i) const { return i + 1 < offsets.size() ? offsets[i + 1] : size; }
  // Room for `more` bytes: noErr, memFullErr, or errAEIndexTooLarge when
  // the offsets would no longer fit in 32 bits. A large list's bytes are
  // mapped memory, which grows by moving pages: never a copy, and nothing
  // left behind.
  [[nodiscard]] OSErr Reserve(size_t more);
};

struct EventNode : ListNode {
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  AEReturnID returnID = 0;
  AETransactionID transactionID = 0;
  std::vector<Item> attributes;  // everything else: 'addr', 'optk', 'timo', ...
  // The keywords of the parameters read since dispatch (for
  // keyMissedKeywordAttr): few, so a short list.
  mutable std::vector<AEKeyword> readKeys;
  EventNode() : ListNode(NodeKind::Event) {}
  void MarkRead(AEKeyword key) const {
    for (AEKeyword k : readKeys)
      if (k == key) return;
    readKeys.push_back(key);
  }
  bool WasRead(AEKeyword key) const {
    for (AEKeyword k : readKeys)
      if (k == key) return true;
    return false;
  }
};

// Limits that keep hostile or runaway input from exhausting the stack.
constexpr int kMaxDepth = 64;

// --- References ------------------------------------------------------------
inline Node* Retain(Node* n) {
  if (n) n->refs.fetch_add(1, std::memory_order_relaxed);
  return n;
}
void Release(Node* n);
inline void ReleaseItem(Item& it) {
  Release(it.node);
  it.node = nullptr;
  it.type = typeNull;
}

inline Node* NodeOf(const AEDesc* d) { return reinterpret_cast<Node*>(d->dataHandle); }
inline AEDataStorage StorageOf(Node* n) { return reinterpret_cast<AEDataStorage>(n); }
inline void SetDesc(AEDesc* d, DescType type, Node* n) {
  d->descriptorType = type;
  d->dataHandle = StorageOf(n);
}
// Hands an item's reference over to a descriptor.
inline void ItemToDesc(Item& it, AEDesc* d) {
  SetDesc(d, it.type, it.node);
  it.node = nullptr;
  it.type = typeNull;
}
inline Item DescToItem(const AEDesc* d, AEKeyword key = 0) {
  Item it;
  it.key = key;
  it.type = d->descriptorType;
  it.node = Retain(NodeOf(d));
  return it;
}

inline const DataNode* AsData(const Node* n) {
  return n && n->kind == NodeKind::Data ? static_cast<const DataNode*>(n) : nullptr;
}
inline const ListNode* AsList(const Node* n) {
  return n && n->kind != NodeKind::Data ? static_cast<const ListNode*>(n) : nullptr;
}
inline const EventNode* AsEvent(const Node* n) {
  return n && n->kind == NodeKind::Event ? static_cast<const EventNode*>(n) : nullptr;
}
inline const PackedListNode* AsPacked(const Node* n) {
  return n && n->packed ? static_cast<const PackedListNode*>(n) : nullptr;
}

// Reading a list or record whatever its form: the number of items, and the
// item at `index` (from 0) as a reference owned by the caller.
inline size_t CountOf(const ListNode* l) {
  if (auto* p = AsPacked(l)) return p->offsets.size();
  return l->items.size();
}
[[nodiscard]] OSErr ItemAt(const ListNode* l, size_t index, Item* out);

// A new data node holding a copy of `size` bytes (NULL data gives zeros);
// NULL when memory ran out.
DataNode* NewData(const void* data, size_t size);
ListNode* NewList(NodeKind kind);
PackedListNode* NewPackedList();
// Shallow copy: the items share their nodes.
Node* CloneNode(const Node* n);

// The node of `d`, copied first when another holder shares it, so that it
// may be changed in place; a packed list is turned into the item form.
ListNode* MutableList(AEDesc* d);
// The same for an append only: a packed list stays packed (copied when
// shared).
ListNode* AppendableList(AEDesc* d);
// Appends `value` (its keyword kept) in its flattened form: noErr,
// memFullErr, or errAEIndexTooLarge when the list would outgrow its 32-bit
// offsets (nothing changed but for noErr).
[[nodiscard]] OSErr AppendPacked(PackedListNode* list, const Item& value);

// --- Values ------------------------------------------------------------------
// The bytes of an item: a data node's bytes; for a list, record or event the
// flattened form (so that AEGetDescData and AECreateDesc round-trip them).
size_t ItemDataSize(const Item& it);
void CopyItemData(const Item& it, void* dst, size_t max);

// Makes an item of `type` from bytes, as AECreateDesc does: 'list', 'reco'
// and 'aevt' data (and other data in the flattened form of a record) become
// structured nodes; `type` 'null' with no bytes is the null descriptor.
[[nodiscard]] OSErr MakeItem(DescType type, const void* data, size_t size, Item* out);

// Coerces `in` to `to` (the built-in table and the installed handlers).
[[nodiscard]] OSErr CoerceItem(const Item& in, DescType to, Item* out);

// 'reco' <-> 'ifam' (AEIconCoercion.cpp), built in like the table's pairs.
bool IsIconFamilyCoercion(const Item& in, DescType to);
[[nodiscard]] OSErr CoerceIconFamily(const Item& in, DescType to, Item* out);

// Lists and records: the item with `key`, or NULL.
const Item* FindKey(const ListNode* list, AEKeyword key);
// How many items FindKey has looked at since the process started: the cost
// of keyed lookups, for the tests that bound the work of one request.
unsigned long KeyLookupSteps();

// Events: attributes as items.
[[nodiscard]] OSErr GetAttributeItem(const EventNode* ev, AEKeyword key, Item* out);
[[nodiscard]] OSErr SetAttributeItem(EventNode* ev, AEKeyword key, const Item& value, bool received);

// Wire form (AEFlatten.cpp).
size_t FlattenedSize(const Item& it);
// Writes the flattened form (header included) at `out`, which holds
// FlattenedSize(it) bytes.
void FlattenTo(const Item& it, UInt8* out);
// Reads a flattened form of exactly `size` bytes.
[[nodiscard]] OSErr Unflatten(const UInt8* bytes, size_t size, Item* out);
// The same, where `owner` (may be NULL) keeps the bytes alive and unchanged
// for as long as it lives: large lists stay in them rather than being copied.
[[nodiscard]] OSErr UnflattenShared(const UInt8* bytes, size_t size, const Owner* owner, Item* out);
// One item of a list as packed: keyword and element.
size_t KeyedElementSize(const Item& it);
void WriteKeyedElement(const Item& it, UInt8* out);
[[nodiscard]] OSErr ReadKeyedElement(const UInt8* bytes, size_t size, Item* out);
// The flattened form of `it` as pieces to send one after the other: the
// bytes of each packed list of `shareFrom` bytes or more as they lie in the
// list (`shared`; valid while the list is held and not changed), all else
// written into `own`. Gives the total size, which is FlattenedSize(it).
struct FlatPiece {
  const UInt8* bytes = nullptr;
  size_t at = 0;  // where in `own`, for a piece that is not shared
  size_t size = 0;
  bool shared = false;
};
size_t FlattenToPieces(const Item& it, size_t shareFrom, std::vector<UInt8>* own,
                       std::vector<FlatPiece>* pieces);
// True when the bytes begin with the flattened form's magic.
bool LooksFlattened(const UInt8* bytes, size_t size);

// Printing (AEPrint.cpp).
void PrintItem(const Item& it, std::string* out);

// Big-endian helpers for codes and wire fields.
inline void PutBE32(UInt8* p, UInt32 v) {
  p[0] = UInt8(v >> 24);
  p[1] = UInt8(v >> 16);
  p[2] = UInt8(v >> 8);
  p[3] = UInt8(v);
}
inline UInt32 GetBE32(const UInt8* p) {
  return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

}  // namespace macplatform::ae
