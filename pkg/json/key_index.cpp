#include "pkg/json/key_index.h"

#include <functional>

namespace qox::json {

void KeyIndex::Build(const void* entries, size_t n) {
  size_t cap = 32;
  while (cap < 2 * n) cap *= 2;
  slots_.assign(cap, 0);
  count_ = 0;
  for (size_t i = 0; i < n; ++i) Insert(entries, i);
}

void KeyIndex::Append(const void* entries) {
  if (2 * (count_ + 1) > slots_.size()) return Build(entries, count_ + 1);
  Insert(entries, count_);
}

void KeyIndex::Insert(const void* entries, size_t i) {
  std::string_view key = keyAt_(entries, i);
  size_t mask = slots_.size() - 1;
  for (size_t h = std::hash<std::string_view>{}(key) & mask;; h = (h + 1) & mask) {
    if (slots_[h] == 0) {
      slots_[h] = static_cast<uint32_t>(i + 1);
      break;
    }
    if (keyAt_(entries, slots_[h] - 1) == key) break;  // the first one stands
  }
  count_ = i + 1;
}

size_t KeyIndex::Lookup(const void* entries, std::string_view key) const {
  size_t mask = slots_.size() - 1;
  for (size_t h = std::hash<std::string_view>{}(key) & mask; slots_[h] != 0; h = (h + 1) & mask)
    if (keyAt_(entries, slots_[h] - 1) == key) return slots_[h] - 1;
  return npos;
}

}  // namespace qox::json
