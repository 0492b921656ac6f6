// KeyIndex: where each key of a large list of keyed entries sits, so that a
// lookup costs the same whatever the list's size. It keeps positions only
// and reads the keys from the entries themselves, through a function given
// at construction; the JSON DOM's objects (object_map.h) and the records'
// maps (types::Map) keep one beside their entries, and the links' opaque
// capability objects use one to read and compare their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qox::json {

// Open addressing over positions (a slot holds position + 1, 0 is free), at
// most half full: a slot costs four bytes. A key given twice is found at
// its first position.
class KeyIndex {
 public:
  using KeyAt = std::string_view (*)(const void* entries, size_t i);
  static constexpr size_t npos = static_cast<size_t>(-1);
  // Whether n entries can be indexed (positions fit a slot).
  static bool Fits(size_t n) { return n < UINT32_MAX; }

  explicit KeyIndex(KeyAt keyAt) : keyAt_(keyAt) {}
  // Indexes positions [0, n) afresh.
  void Build(const void* entries, size_t n);
  // Adds position Count(), the entry just appended.
  void Append(const void* entries);
  size_t Lookup(const void* entries, std::string_view key) const;
  size_t Count() const { return count_; }

 private:
  void Insert(const void* entries, size_t i);
  std::vector<uint32_t> slots_;
  size_t count_ = 0;  // positions [0, count_) are indexed
  KeyAt keyAt_;
};

namespace detail {
// SipHash with C compression and D finalization rounds under the key
// (k0, k1); the index hashes with SipHash-1-3 under a key made at start.
template <int C, int D>
uint64_t SipHash(uint64_t k0, uint64_t k1, std::string_view data);
extern template uint64_t SipHash<2, 4>(uint64_t, uint64_t, std::string_view);
}  // namespace detail

}  // namespace qox::json
