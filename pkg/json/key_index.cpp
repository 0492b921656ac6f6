#include "pkg/json/key_index.h"

#include <sys/random.h>

#include <cstring>
#include <utility>

namespace qox::json {

namespace detail {

// SipHash with C compression and D finalization rounds under a 128-bit key.
template <int C, int D>
uint64_t SipHash(uint64_t k0, uint64_t k1, std::string_view data) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto word = [](const char* p, size_t n) {  // n bytes, little-endian
    uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) m |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    return m;
  };
  auto absorb = [&](uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  };
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) absorb(word(data.data() + i, 8));
  absorb(word(data.data() + whole, data.size() - whole) | (uint64_t(data.size()) << 56));
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

template uint64_t SipHash<2, 4>(uint64_t, uint64_t, std::string_view);

}  // namespace detail

namespace {

// Keys come from outside (a connector's schema, a control-plane answer): a
// hash under a key of this process's own, which the sender cannot know,
// keeps keys made to share slots from turning lookups into long scans.
size_t HashKey(std::string_view key) {
  static const auto seed = [] {
    uint64_t k[2] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    unsigned char bytes[sizeof k];
    if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) std::memcpy(k, bytes, sizeof k);
    return std::pair{k[0], k[1]};
  }();
  return static_cast<size_t>(detail::SipHash<1, 3>(seed.first, seed.second, key));
}

}  // namespace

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
  for (size_t h = HashKey(key) & mask;; h = (h + 1) & mask) {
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
  for (size_t h = HashKey(key) & mask; slots_[h] != 0; h = (h + 1) & mask)
    if (keyAt_(entries, slots_[h] - 1) == key) return slots_[h] - 1;
  return npos;
}

}  // namespace qox::json
