// CompactTables.h — three containers for tables of many rows, where a
// million rows must cost little more than their bytes.
//
// StringArena keeps strings end to end in pages of a fixed size: a string
// costs its bytes and nothing else, and growing never copies what is kept
// (so never holds two copies, as a doubling buffer does while it grows).
// IndexSet is a hash set of row numbers (4 bytes each, open addressing):
// the rows keep their keys, and the caller says how to hash and compare
// them, so no key is copied into the index.
// PathTable keeps paths as nodes of (parent node, last name): a million
// files of one folder cost their names, and a path is a 4-byte number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace macplatform {

class StringArena {
 public:
  // Where a string was put: hand it back to View.
  struct Ref {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };

  // Copies `s` in; a string never straddles two pages (one longer than a
  // page gets a page of its own).
  Ref Add(std::string_view s) {
    const std::size_t pageSize = s.size() > kPageSize ? s.size() : kPageSize;
    if (pages_.empty() || used_ + s.size() > pageSizes_.back()) {
      pages_.push_back(std::make_unique<char[]>(pageSize));
      pageSizes_.push_back(pageSize);
      used_ = 0;
    }
    Ref ref;
    ref.offset = (std::uint64_t(pages_.size() - 1) << kPageShift) | used_;
    ref.size = static_cast<std::uint32_t>(s.size());
    if (!s.empty()) std::memcpy(pages_.back().get() + used_, s.data(), s.size());
    used_ += s.size();
    return ref;
  }

  std::string_view View(Ref ref) const {
    const std::size_t page = static_cast<std::size_t>(ref.offset >> kPageShift);
    const std::size_t at = static_cast<std::size_t>(ref.offset & ((std::uint64_t(1) << kPageShift) - 1));
    return std::string_view(pages_[page].get() + at, ref.size);
  }

  void Clear() {
    pages_.clear();
    pageSizes_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kPageSize = 64 * 1024;
  static constexpr int kPageShift = 40;  // offsets within a page stay below 1 TiB
  std::vector<std::unique_ptr<char[]>> pages_;
  std::vector<std::size_t> pageSizes_;
  std::size_t used_ = 0;
};

class IndexSet {
 public:
  // The row equal to the one the caller has in mind, or kNone. `hash` is
  // that row's hash; `equal(i)` tells whether row i is it.
  template <typename Equal>
  std::uint32_t Find(std::size_t hash, Equal equal) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t row = slots_[i];
      if (row == kNone) return kNone;
      if (equal(row)) return row;
    }
  }

  // Adds row `row` (not in the set yet) under `hash`. Growing rehashes
  // every row with `hashOf(i)`.
  template <typename HashOf>
  void Insert(std::uint32_t row, std::size_t hash, HashOf hashOf) {
    if ((count_ + 1) * 2 > slots_.size()) Grow(hashOf);
    Place(row, hash);
    ++count_;
  }

  // Room for `rows` rows without growing.
  template <typename HashOf>
  void Reserve(std::size_t rows, HashOf hashOf) {
    if (rows * 2 > slots_.size()) Rehash(rows, hashOf);
  }

  std::size_t size() const { return count_; }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

 private:
  void Place(std::uint32_t row, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != kNone) i = (i + 1) & mask;
    slots_[i] = row;
  }

  template <typename HashOf>
  void Grow(HashOf hashOf) {
    Rehash(count_ + 1, hashOf);
  }

  // At most half the slots are used, so a probe ends soon.
  template <typename HashOf>
  void Rehash(std::size_t rows, HashOf hashOf) {
    std::size_t size = 16;
    while (size < rows * 2) size *= 2;
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(size, kNone);
    for (std::uint32_t row : old)
      if (row != kNone) Place(row, hashOf(row));
  }

  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Every path given to Add gets a number, the same for the same bytes, that
// stays valid as long as the table; Path gives the bytes back exactly.
// A path is cut at each '/' into names (empty ones included), so any string
// is a chain of names and two strings are equal exactly when their numbers
// are: "/a/b" is "" then "a" then "b", and "/" is "" then "". Adding a
// path numbers its folders too ("/a" above). Nothing is ever removed. Not thread-safe: the owner locks.
class PathTable {
 public:
  static constexpr std::uint32_t kNone = IndexSet::kNone;

  // The number of `path`, added when new; kNone only when the table holds
  // as many nodes as a number can tell apart.
  std::uint32_t Add(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return Child(kNone, path);
    const std::string_view parent = path.substr(0, slash);
    std::uint32_t parentNode;
    if (cachedParentNode_ != kNone && parent == cachedParent_) {
      parentNode = cachedParentNode_;
    } else {
      parentNode = AddWhole(parent);
      if (parentNode == kNone) return kNone;
      // Files are mostly named folder by folder: the next path likely has
      // the same parent, found then by one comparison.
      cachedParent_.assign(parent);
      cachedParentNode_ = parentNode;
    }
    return Child(parentNode, path.substr(slash + 1));
  }

  // The number of `path` if it was added, else kNone. Adds nothing.
  std::uint32_t Find(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && cachedParentNode_ != kNone && path.substr(0, slash) == cachedParent_)
      return FindChild(cachedParentNode_, path.substr(slash + 1), HashOf(cachedParentNode_, path.substr(slash + 1)));
    std::uint32_t node = kNone;
    for (std::size_t i = 0;;) {
      std::size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      const std::string_view name = path.substr(i, j - i);
      node = FindChild(node, name, HashOf(node, name));
      if (node == kNone || j == path.size()) return node;
      i = j + 1;
    }
  }

  // The bytes of path `node` (a number Add gave).
  std::string Path(std::uint32_t node) const {
    const Node& last = nodes_[node];
    if (last.parent != kNone && last.parent == cachedParentNode_) {
      std::string out;
      out.reserve(cachedParent_.size() + 1 + last.nameSize);
      out.append(cachedParent_).append(1, '/').append(NameOf(last));
      return out;
    }
    std::uint32_t chain[kMaxDepthOnStack];
    std::vector<std::uint32_t> deep;
    std::size_t depth = 0, size = 0;
    for (std::uint32_t n = node; n != kNone; n = nodes_[n].parent) {
      if (depth < kMaxDepthOnStack) {
        chain[depth] = n;
      } else {
        if (deep.empty()) deep.assign(chain, chain + kMaxDepthOnStack);
        deep.push_back(n);
      }
      size += nodes_[n].nameSize + 1;
      ++depth;
    }
    const std::uint32_t* at = deep.empty() ? chain : deep.data();
    std::string out;
    out.reserve(size);
    for (std::size_t i = depth; i-- > 0;) {
      const Node& n = nodes_[at[i]];
      if (i + 1 != depth) out.push_back('/');
      out.append(names_.View(StringArena::Ref{n.nameOffset, n.nameSize}));
    }
    return out;
  }

  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    std::uint32_t parent;  // kNone for the first name of a path
    std::uint32_t nameSize;
    std::uint64_t nameOffset;
  };
  static constexpr std::size_t kMaxDepthOnStack = 64;

  static std::size_t HashOf(std::uint32_t parent, std::string_view name) {
    std::uint64_t h = std::hash<std::string_view>()(name) ^ ((std::uint64_t(parent) + 1) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  std::string_view NameOf(const Node& n) const { return names_.View(StringArena::Ref{n.nameOffset, n.nameSize}); }

  std::uint32_t FindChild(std::uint32_t parent, std::string_view name, std::size_t hash) const {
    return index_.Find(hash, [&](std::uint32_t i) {
      const Node& n = nodes_[i];
      return n.parent == parent && n.nameSize == name.size() && NameOf(n) == name;
    });
  }

  // The node of `name` under `parent` (kNone: a first name), added when new.
  std::uint32_t Child(std::uint32_t parent, std::string_view name) {
    const std::size_t hash = HashOf(parent, name);
    const std::uint32_t found = FindChild(parent, name, hash);
    if (found != kNone) return found;
    if (nodes_.size() >= kNone || name.size() > kNone) return kNone;
    const StringArena::Ref ref = names_.Add(name);
    nodes_.push_back(Node{parent, ref.size, ref.offset});
    const std::uint32_t node = static_cast<std::uint32_t>(nodes_.size() - 1);
    index_.Insert(node, hash, [this](std::uint32_t i) { return HashOf(nodes_[i].parent, NameOf(nodes_[i])); });
    return node;
  }

  // The node of the whole of `path`, added name by name from its first.
  std::uint32_t AddWhole(std::string_view path) {
    std::uint32_t node = kNone;
    for (std::size_t i = 0;;) {
      std::size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      node = Child(node, path.substr(i, j - i));
      if (node == kNone || j == path.size()) return node;
      i = j + 1;
    }
  }

  std::deque<Node> nodes_;
  StringArena names_;
  IndexSet index_;
  std::string cachedParent_;
  std::uint32_t cachedParentNode_ = kNone;
};

}  // namespace macplatform
