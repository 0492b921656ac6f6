// The decoded view of a text and the walk that finds the registered values
// on it (decoded.h).
#include "pkg/redact/decoded.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qox::redact::internal {
namespace {

// A byte of the decoded view, and the bytes of the text it came from.
struct Unit {
  unsigned char c;
  size_t b, e;
};

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes at which the view may differ from the text.
constexpr std::array<bool, 256> kMayDecode = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\%&+\"'")) t[c] = true;
  return t;
}();

// The text's escapes decoded, one decoding at a time (decoded.h). A byte a
// decoding yields that may start another is kept back and read first, with
// the text's bytes after it; as each decoding takes two units or more and
// keeps back one, the units read stay within a few times the text's bytes.
class Decoder {
 public:
  Decoder(std::string_view t, size_t from) : t_(t), n_(t.size()), i_(from) {}

  // The text's bytes before this one are taken.
  size_t Taken() const { return i_; }
  // A decoded byte is kept back, not yet given.
  bool KeptBack() const { return back_; }
  size_t Reads() const { return reads_; }

  // The next bytes of the view (up to four, a character's UTF-8) into
  // `out`; 0 at the text's end.
  int Next(Unit* out) {
    while (true) {
      const size_t from = i_;
      far_ = i_;
      const int got = Decode(out);
      reads_ += far_ - std::min(far_, from);
      if (got != 0 || (!back_ && i_ >= n_)) return got;
    }
  }

 private:
  // The unit `k` ahead: the one kept back first, then the text's bytes.
  bool Peek(size_t k, Unit& u) {
    if (back_) {
      if (k == 0) {
        u = kept_;
        return true;
      }
      --k;
    }
    const size_t at = i_ + k;
    if (at >= n_) return false;
    far_ = std::max(far_, at + 1);
    u = Unit{static_cast<unsigned char>(t_[at]), at, at + 1};
    return true;
  }
  bool PeekIs(size_t k, unsigned char c) {
    Unit u;
    return Peek(k, u) && u.c == c;
  }
  // The value of `digits` hex digits from `k` on, or -1.
  int64_t Hex(size_t k, size_t digits) {
    int64_t v = 0;
    for (size_t d = 0; d < digits; ++d) {
      Unit u;
      if (!Peek(k + d, u)) return -1;
      const int h = HexValue(u.c);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }
  // Takes `count` units; returns where the last one ends.
  size_t Take(size_t count) {
    size_t end = i_;
    if (back_ && count > 0) {
      back_ = false;
      end = kept_.e;
      --count;
    }
    if (count > 0) {
      i_ += count;
      end = i_;
    }
    return end;
  }

  // One decoding, or one byte as it is: the bytes given, or 0 when none
  // (a run of backslashes at the text's end, or a byte kept back).
  int Decode(Unit* out) {
    Unit first;
    if (!Peek(0, first)) return 0;
    switch (first.c) {
      case '\\': return Backslashes(first.b, out);
      case '%': {
        const int64_t v = Hex(1, 2);
        if (v >= 0) return Give(first.b, Take(3), static_cast<uint32_t>(v), true, out);
        break;
      }
      case '&': {
        size_t length = 0;
        const int64_t cp = Entity(length);
        if (cp >= 0) return Give(first.b, Take(length), static_cast<uint32_t>(cp), false, out);
        break;
      }
      default: break;
    }
    Take(1);
    out[0] = first;
    return 1;
  }

  // A run of backslashes and the escape after it.
  int Backslashes(size_t begin, Unit* out) {
    size_t run = 1;
    while (PeekIs(run, '\\')) ++run;
    Unit x;
    if (!Peek(run, x)) {
      Take(run);
      return 0;
    }
    switch (x.c) {
      case 'u': {
        int64_t cp = Hex(run + 1, 4);
        if (cp < 0) break;
        size_t length = run + 5;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A surrogate pair: the low half escaped as deep as the high one.
          size_t second = 0;
          while (second < 8 && PeekIs(length + second, '\\')) ++second;
          if (second > 0 && PeekIs(length + second, 'u')) {
            const int64_t low = Hex(length + second + 1, 4);
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              length += second + 5;
            }
          }
        }
        return Give(begin, Take(length), static_cast<uint32_t>(cp), false, out);
      }
      case 'U': {
        const int64_t cp = Hex(run + 1, 8);
        if (cp < 0 || cp > 0x10FFFF) break;
        return Give(begin, Take(run + 9), static_cast<uint32_t>(cp), false, out);
      }
      case 'x': {
        const int64_t v = Hex(run + 1, 2);
        if (v < 0) break;
        return Give(begin, Take(run + 3), static_cast<uint32_t>(v), true, out);
      }
      case 'n': return Give(begin, Take(run + 1), '\n', true, out);
      case 't': return Give(begin, Take(run + 1), '\t', true, out);
      case 'r': return Give(begin, Take(run + 1), '\r', true, out);
      case 'b': return Give(begin, Take(run + 1), '\b', true, out);
      case 'f': return Give(begin, Take(run + 1), '\f', true, out);
      case 'a': return Give(begin, Take(run + 1), '\a', true, out);
      case 'v': return Give(begin, Take(run + 1), '\v', true, out);
      default: break;
    }
    // Any other byte escaped stands for itself.
    return Give(begin, Take(run + 1), x.c, true, out);
  }

  // An HTML entity at the first unit: its character, and its length in
  // units; -1 for none.
  int64_t Entity(size_t& length) {
    Unit u;
    if (!Peek(1, u)) return -1;
    if (u.c == '#') {
      const bool hex = PeekIs(2, 'x') || PeekIs(2, 'X');
      size_t k = hex ? 3 : 2;
      int64_t cp = 0;
      size_t digits = 0;
      for (; digits < 8 && Peek(k, u); ++k, ++digits) {
        const int h = HexValue(u.c);
        if (h < 0 || (!hex && h > 9)) break;
        cp = cp * (hex ? 16 : 10) + h;
      }
      if (digits == 0 || !PeekIs(k, ';') || cp > 0x10FFFF) return -1;
      length = k + 1;
      return cp;
    }
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, c] : kNamed) {
      size_t k = 0;
      while (k < name.size() && PeekIs(1 + k, static_cast<unsigned char>(name[k]))) ++k;
      if (k == name.size() && PeekIs(1 + k, ';')) {
        length = k + 2;
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // The character a decoding of [begin, end) yields: a byte when `byte`,
  // else a code point written as UTF-8. A byte that may start another
  // decoding is kept back.
  int Give(size_t begin, size_t end, uint32_t v, bool byte, Unit* out) {
    if (byte || v < 0x80) {
      const auto c = static_cast<unsigned char>(v);
      if (c == '\\' || c == '%' || c == '&') {
        kept_ = Unit{c, begin, end};
        back_ = true;
        return 0;
      }
      out[0] = Unit{c, begin, end};
      return 1;
    }
    auto put = [&](int k, uint32_t b) { out[k] = Unit{static_cast<unsigned char>(b), begin, end}; };
    if (v < 0x800) {
      put(0, 0xC0 | (v >> 6));
      put(1, 0x80 | (v & 0x3F));
      return 2;
    }
    if (v < 0x10000) {
      put(0, 0xE0 | (v >> 12));
      put(1, 0x80 | ((v >> 6) & 0x3F));
      put(2, 0x80 | (v & 0x3F));
      return 3;
    }
    put(0, 0xF0 | (v >> 18));
    put(1, 0x80 | ((v >> 12) & 0x3F));
    put(2, 0x80 | ((v >> 6) & 0x3F));
    put(3, 0x80 | (v & 0x3F));
    return 4;
  }

  std::string_view t_;
  size_t n_;
  size_t i_;
  bool back_ = false;
  Unit kept_{};
  size_t far_ = 0;
  size_t reads_ = 0;
};

// The byte the view reads: "+" as a blank.
unsigned char Folded(unsigned char c) { return c == '+' ? ' ' : c; }
bool IsQuoteByte(unsigned char c) { return c == '"' || c == '\''; }

// Where each of the last decoded bytes began in the text, in a ring as long
// as the longest form, which each thread keeps from pass to pass.
std::vector<uint32_t>& Ring(size_t length) {
  thread_local std::vector<uint32_t> ring;
  size_t size = 16;
  while (size < length + 1) size *= 2;
  if (ring.size() < size) ring.assign(size, 0);
  return ring;
}

}  // namespace

std::string DecodedForm(std::string_view value) {
  std::string form;
  Decoder d(value, 0);
  Unit units[4];
  for (int got; (got = d.Next(units)) > 0;) {
    for (int k = 0; k < got; ++k) {
      const unsigned char c = Folded(units[k].c);
      if (IsQuoteByte(c) && !form.empty() && static_cast<unsigned char>(form.back()) == c) continue;
      form += static_cast<char>(c);
    }
  }
  return form;
}

size_t FindRegistered(std::string_view text, const Dictionary& dict, std::vector<Span>& found) {
  const size_t n = text.size();
  auto add = [&](size_t b, size_t e) { found.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)}); };
  int plain = 0;
  auto plainStep = [&](size_t i) {
    plain = dict.Step(plain, static_cast<unsigned char>(text[i]));
    if (size_t len = dict.Longest(plain)) add(i + 1 - len, i + 1);
  };
  std::vector<uint32_t>& ring = Ring(dict.MaxLength());
  const size_t mask = ring.size() - 1;
  size_t reads = n;
  size_t i = 0;
  while (i < n) {
    // The bytes that read alike in both, in a walk of their own.
    int state = plain;
    for (; i < n && !kMayDecode[static_cast<unsigned char>(text[i])]; ++i) {
      state = dict.Step(state, static_cast<unsigned char>(text[i]));
      if (size_t len = dict.Longest(state)) add(i + 1 - len, i + 1);
    }
    plain = state;
    if (i == n) break;
    // The view from here, in the state of the text's own walk (the two
    // read the same bytes before it), until the walks meet again.
    const size_t start = i;
    int decoded = plain;
    size_t k = 0;  // the view's bytes walked since `start`
    unsigned char last = 0;
    Decoder d(text, start);
    Unit units[4];
    while (true) {
      const int got = d.Next(units);
      for (; i < d.Taken(); ++i) plainStep(i);
      if (got == 0) break;
      for (int u = 0; u < got; ++u) {
        const unsigned char c = Folded(units[u].c);
        if (IsQuoteByte(c) && c == last) continue;  // a doubled quote
        last = c;
        decoded = dict.Step(decoded, c);
        ring[k & mask] = static_cast<uint32_t>(units[u].b);
        ++k;
        if (size_t len = dict.Longest(decoded)) {
          // Its first bytes may be the text's own, before `start`.
          add(len <= k ? ring[(k - len) & mask] : start - (len - k), units[u].e);
        }
      }
      if (!d.KeptBack() && decoded == plain && !IsQuoteByte(last)) break;
    }
    reads += d.Reads();
  }
  return reads;
}

}  // namespace qox::redact::internal
