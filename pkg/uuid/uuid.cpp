/*
 * Holds a UUID as 16 bytes. New fills them from libuuid's random generator. Parse reads hyphenated
 * hex after stripping a URN prefix or braces, and String writes the lower-case 8-4-4-4-12 form.
 */
#include "pkg/uuid/uuid.h"

#include <uuid/uuid.h>

#include "pkg/printf/printf.h"

namespace qox::uuid {

UUID UUID::New() {
  std::array<uint8_t, 16> b{};
  uuid_generate_random(b.data());
  return UUID(b);
}

Result<UUID> UUID::Parse(std::string_view text) {
  std::string_view s = text;
  // 45 is the 9-character "urn:uuid:" prefix plus 36, and 38 is 36 plus two braces. Any other
  // length goes straight to the 36 check.
  if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  // The error reports the length of the text as given, not the length of the stripped part.
  if (s.size() != 36) return Fail(Errorf("invalid UUID length: %d", static_cast<int>(text.size())));
  std::array<uint8_t, 16> b{};
  size_t at = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Hyphens sit at fixed offsets, and every other offset starts a hex pair. Groups of 8, 4, 4, 4
  // and 12 digits keep each pair inside the 36 characters and fill exactly 16 bytes.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return Fail(NewError("invalid UUID format"));
      i++;
      continue;
    }
    int hi = hex(s[i]), lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return Fail(NewError("invalid UUID format"));
    b[at++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return UUID(b);
}

bool UUID::IsNil() const {
  for (uint8_t x : bytes_) {
    if (x != 0) return false;
  }
  return true;
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xf]);
  }
  return out;
}

}  // namespace qox::uuid
