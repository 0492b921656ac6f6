// UUIDs: random (version 4) generation, parsing and the canonical text form
// (36 characters, lower-case hex with hyphens).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"

namespace qox::uuid {

class UUID {
 public:
  // The nil UUID (all zero).
  UUID() = default;
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version-4 UUID from the system's random source.
  static UUID New();
  // The 36-character form in either letter case, also inside "urn:uuid:" or braces.
  static Result<UUID> Parse(std::string_view text);

  bool IsNil() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
  std::string String() const;

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace qox::uuid
