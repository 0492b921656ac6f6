#include "pkg/types/srcinfo.h"

#include <array>
#include <atomic>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace qox::types {

namespace {

// Interned texts: appended, never moved or freed. Readers index the chunks
// without a lock (a text is complete before its number is handed out).
class TextTable {
 public:
  TextTable() { chunks_[0].store(new std::string[kChunk]); }  // slot 0: the empty text
  uint32_t Intern(std::string_view s) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(s); it != index_.end()) return it->second;
    uint32_t id = next_;
    if (id / kChunk >= kChunks) std::abort();  // billions of distinct comments: cannot happen
    std::string* chunk = chunks_[id / kChunk].load(std::memory_order_relaxed);
    if (!chunk) {
      chunk = new std::string[kChunk];
      chunks_[id / kChunk].store(chunk, std::memory_order_release);
    }
    std::string& slot = chunk[id % kChunk];
    slot.assign(s);
    index_.emplace(std::string_view(slot), id);
    ++next_;
    return id;
  }
  const std::string& Get(uint32_t id) const {
    return chunks_[id / kChunk].load(std::memory_order_acquire)[id % kChunk];
  }

 private:
  static constexpr uint32_t kChunk = 4096, kChunks = 1u << 16;
  std::mutex mu_;
  std::unordered_map<std::string_view, uint32_t> index_;
  uint32_t next_ = 1;  // 0 is "no text"
  std::array<std::atomic<std::string*>, kChunks> chunks_{};
};

TextTable& Table() {
  static TextTable* t = new TextTable();  // lives as long as the values that refer to it
  return *t;
}

}  // namespace

uint32_t Text::Intern(std::string_view s) { return Table().Intern(s); }

const std::string& Text::Get(uint32_t id) { return Table().Get(id); }

const std::string& Text::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return Get(id_);
}

std::ostream& operator<<(std::ostream& os, const Pos& p) {
  if (!p) return os << "(none)";
  return os << *p;
}

std::ostream& operator<<(std::ostream& os, const Text& t) {
  if (!t) return os << "(none)";
  return os << *t;
}

}  // namespace qox::types
