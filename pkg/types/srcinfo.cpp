#include "pkg/types/srcinfo.h"

#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <unordered_map>

namespace qox::types {

namespace {

// Interned texts: appended, never moved or freed. Chunk k holds 4096 << k
// texts, so 21 chunks cover every 32-bit number and the table starts small.
// Readers index the chunks without a lock (a text is complete before its
// number is handed out).
class TextTable {
 public:
  TextTable() { Slot(0); }  // slot 0: the empty text, never handed out
  uint32_t Intern(std::string_view s) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(s); it != index_.end()) return it->second;
    uint32_t id = next_++;
    std::string& slot = Slot(id);
    slot.assign(s);
    index_.emplace(std::string_view(slot), id);
    return id;
  }
  const std::string& Get(uint32_t id) const {
    auto [k, i] = Where(id);
    return chunks_[k].load(std::memory_order_acquire)[i];
  }

 private:
  static constexpr unsigned kFirstBits = 12;  // the first chunk holds 4096
  static std::pair<unsigned, uint64_t> Where(uint32_t id) {
    uint64_t n = uint64_t{id} + (uint64_t{1} << kFirstBits);
    unsigned k = static_cast<unsigned>(std::bit_width(n)) - kFirstBits - 1;
    return {k, n - (uint64_t{1} << (k + kFirstBits))};
  }
  // The slot of id, making its chunk when it is the chunk's first (under mu_).
  std::string& Slot(uint32_t id) {
    auto [k, i] = Where(id);
    std::string* chunk = chunks_[k].load(std::memory_order_relaxed);
    if (!chunk) {
      chunk = new std::string[size_t{1} << (k + kFirstBits)];
      chunks_[k].store(chunk, std::memory_order_release);
    }
    return chunk[i];
  }

  std::mutex mu_;
  std::unordered_map<std::string_view, uint32_t> index_;
  uint32_t next_ = 1;
  std::array<std::atomic<std::string*>, 22> chunks_{};
};

TextTable& Table() {
  static TextTable* t = new TextTable();  // lives as long as the values that refer to it
  return *t;
}

}  // namespace

uint32_t Text::Intern(std::string_view s) { return Table().Intern(s); }

const std::string& Text::Get(uint32_t id) { return Table().Get(id); }

}  // namespace qox::types
