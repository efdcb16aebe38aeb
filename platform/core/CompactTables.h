// CompactTables.h — two containers for tables of many rows, where a
// million rows must cost little more than their bytes.
//
// StringArena keeps strings end to end in pages of a fixed size: a string
// costs its bytes and nothing else, and growing never copies what is kept
// (so never holds two copies, as a doubling buffer does while it grows).
// IndexSet is a hash set of row numbers (4 bytes each, open addressing):
// the rows keep their keys, and the caller says how to hash and compare
// them, so no key is copied into the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

}  // namespace macplatform
