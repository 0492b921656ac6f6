// UTF-8 decoding shared by the text writers (quoting, JSON, YAML).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qox::utf8 {

struct Decoded {
  char32_t rune = 0;
  size_t len = 0;  // 0: not a valid sequence (truncated, overlong, surrogate or out of range)
};

// Decodes the sequence that starts at s[i].
inline Decoded DecodeAt(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t r, min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; r = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; r = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; r = b0 & 0x07; min = 0x10000; }
  else return {};
  if (i + len > s.size()) return {};
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {r, len};
}

// The offset of the first byte that does not begin a valid sequence, or
// npos when the whole text is valid UTF-8.
inline size_t FirstInvalid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII eight bytes at a time.
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
    }
    if (i == s.size()) break;
    Decoded d = DecodeAt(s, i);
    if (d.len == 0) return i;
    i += d.len;
  }
  return std::string_view::npos;
}

inline bool Valid(std::string_view s) { return FirstInvalid(s) == std::string_view::npos; }

// Appends the UTF-8 form of r (a code point up to 0x10FFFF).
inline void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The bidirectional formatting characters (Unicode's Bidi_Control): they
// show nothing and reorder the text around them.
inline bool IsBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// The characters that outside text never shows raw, wherever it is written
// for a reader (the terminal escaper, %q): control characters (C0, DEL, C1),
// the bidirectional formatting characters, the line and paragraph separators
// U+2028 and U+2029 (which end a line for some readers), and the invisible
// U+00AD (soft hyphen), U+FEFF (zero-width no-break space) and the
// interlinear annotation marks U+FFF9-U+FFFB.
inline bool IsHiddenControl(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || IsBidiControl(r) || r == 0x2028 || r == 0x2029 || r == 0xAD ||
         r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB);
}

}  // namespace qox::utf8
