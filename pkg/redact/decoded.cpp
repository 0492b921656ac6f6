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
  // The last decoding (given or kept back) read an escape that a writer may
  // as well have meant as its first unit written as it is, with the bytes
  // after it in the text as they are: "\\t" as "\" and "t" (a backslash
  // before a value that begins with "t"), "%4f" as "%", "4" and "f",
  // "&amp;lt;" as "&" and "lt;". First() is that unit (a backslash, "%",
  // "&", or a byte a decoding kept back); the bytes after it run to End(),
  // where the decoding ends.
  bool MayBeLiteral() const { return literal_; }
  const Unit& First() const { return first_; }
  size_t End() const { return end_; }

  // The next bytes of the view (up to four, a character's UTF-8) into
  // `out`; 0 at the text's end.
  int Next(Unit* out) {
    while (true) {
      const int got = Once(out);
      if (got != 0 || Ended()) return got;
    }
  }
  // One decoding, or one byte as it is: the bytes given, 0 when none (the
  // byte it yields kept back, or the text's end).
  int Once(Unit* out) {
    const size_t from = i_;
    far_ = i_;
    const int got = Decode(out);
    reads_ += far_ - std::min(far_, from);
    return got;
  }
  // Every byte of the text taken and given.
  bool Ended() const { return !back_ && i_ >= n_; }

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
    literal_ = false;
    if (!Peek(0, first)) return 0;
    first_ = first;
    switch (first.c) {
      case '\\': return Backslashes(first.b, out);
      case '%': {
        const int64_t v = Hex(1, 2);
        literal_ = true;
        if (v >= 0) return Give(first.b, Take(3), static_cast<uint32_t>(v), true, out);
        break;
      }
      case '&': {
        size_t length = 0;
        const int64_t cp = Entity(length);
        literal_ = true;
        if (cp >= 0) return Give(first.b, Take(length), static_cast<uint32_t>(cp), false, out);
        break;
      }
      default: break;
    }
    literal_ = false;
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
    literal_ = true;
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
    // Any other byte escaped stands for itself (as it does after a
    // backslash written as it is).
    literal_ = false;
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
    end_ = end;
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
  bool literal_ = false;
  Unit first_{};
  size_t end_ = 0;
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

// A reading of the text beside the view's own, from an escape read as its
// first unit written as it is and the bytes after it as they are (its head:
// Decoder::MayBeLiteral), then as the view reads on. It is walked from the
// automaton's start, and only while a form may still begin in its head: a
// form that begins after it the view finds itself.
struct Reading {
  int state = 0;
  size_t read = 0;  // the bytes it has read
  size_t head = 0;  // its head's length
  size_t unitBegin = 0, restBegin = 0;  // where its head's unit and the bytes after it begin in the text
  size_t end = 0;  // the text's bytes before this one it has read
  unsigned char last = 0;

  // Reads `c`, which ends at `to` in the text; a form found that begins in
  // the head goes to `add`.
  template <class Add>
  void Step(const Dictionary& dict, unsigned char c, size_t to, Add& add) {
    if (IsQuoteByte(c) && c == last) return;  // a doubled quote
    last = c;
    state = dict.Step(state, c);
    ++read;
    if (const size_t len = dict.Longest(state); len > 0 && read - len < head) {
      add(read - len == 0 ? unitBegin : restBegin + (read - len - 1), to);
    }
  }
  // Reads the text's bytes from its end to `to` as they are; returns how
  // many.
  template <class Add>
  size_t StepText(const Dictionary& dict, std::string_view text, size_t to, Add& add) {
    const size_t from = end;
    for (; end < to; ++end) Step(dict, Folded(static_cast<unsigned char>(text[end])), end + 1, add);
    return to - from;
  }
  // Reads the bytes the view gave for [b, e) of the text: none when its
  // head holds them, and the text's bytes after its head as they are when
  // the decoding began inside it (from a byte a decoding there kept back);
  // returns the text's bytes read.
  template <class Add>
  size_t Read(const Dictionary& dict, std::string_view text, const Unit* units, int got, Add& add) {
    const size_t b = units[0].b, e = units[0].e;
    if (e <= end) return 0;
    if (b < end) return StepText(dict, text, e, add);
    for (int u = 0; u < got; ++u) Step(dict, Folded(units[u].c), e, add);
    end = e;
    return 0;
  }
  bool Open(const Dictionary& dict) const { return read - dict.Depth(state) < head; }
};

// The readings walked at once, at most (one for each escape whose head a
// form read so far may begin in).
constexpr size_t kMaxReadings = 4;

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
  std::array<Reading, kMaxReadings> readings;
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
    // read the same bytes before it), until the walks meet again: in the
    // same state, whose text the view read as the text's own bytes (so
    // that a match the next view finds may begin before it), and with no
    // other reading under way.
    const size_t start = i;
    int decoded = plain;
    size_t k = 0;                     // the view's bytes walked since `start`
    size_t same = dict.Depth(plain);  // its last bytes that are the text's own
    unsigned char last = 0;
    size_t live = 0;  // readings under way, the first ones of `readings`
    Decoder d(text, start);
    Unit units[4];
    while (true) {
      const int got = d.Once(units);
      for (; i < d.Taken(); ++i) plainStep(i);
      if (got == 0 && d.Ended()) break;
      if (d.MayBeLiteral()) {
        // The escape's other reading: its first unit as it is written, and
        // the bytes after it as they are, from where no form began. After
        // a decoding that kept its byte back, the reading of that one goes
        // on with these bytes as they are.
        const Unit& first = d.First();
        size_t at = live;
        for (size_t q = 0; q < live; ++q) {
          if (readings[q].end == first.e) at = q;
        }
        if (at < live) {
          Reading& r = readings[at];
          r.head = 1 + (d.End() - r.restBegin);
          reads += r.StepText(dict, text, d.End(), add);
        } else {
          Reading r;
          r.head = 1 + (d.End() - first.e);
          r.unitBegin = first.b;
          r.restBegin = r.end = first.e;
          r.Step(dict, Folded(first.c), first.e, add);
          reads += r.StepText(dict, text, d.End(), add);
          if (r.Open(dict)) {
            // Past the most, the one least far into a form gives way.
            if (live == kMaxReadings) {
              for (size_t q = 0; q < live; ++q) {
                if (dict.Depth(readings[q].state) < dict.Depth(r.state) &&
                    (at == live || dict.Depth(readings[q].state) < dict.Depth(readings[at].state))) {
                  at = q;
                }
              }
            } else {
              ++live;
            }
            if (at < kMaxReadings) readings[at] = r;
          }
        }
      }
      if (got > 0) {
        for (size_t r = 0; r < live;) {
          reads += readings[r].Read(dict, text, units, got, add);
          if (readings[r].Open(dict)) {
            ++r;
          } else {
            readings[r] = readings[--live];
          }
        }
      }
      for (int u = 0; u < got; ++u) {
        const unsigned char c = Folded(units[u].c);
        if (IsQuoteByte(c) && c == last) {  // a doubled quote
          same = 0;
          continue;
        }
        last = c;
        decoded = dict.Step(decoded, c);
        same = units[u].e - units[u].b == 1 && static_cast<unsigned char>(text[units[u].b]) == c ? same + 1 : 0;
        ring[k & mask] = static_cast<uint32_t>(units[u].b);
        ++k;
        if (size_t len = dict.Longest(decoded)) {
          // Its first bytes may be the text's own, before `start`.
          add(len <= k ? ring[(k - len) & mask] : start - (len - k), units[u].e);
        }
      }
      if (!d.KeptBack() && live == 0 && decoded == plain && dict.Depth(decoded) <= same && !IsQuoteByte(last)) break;
    }
    reads += d.Reads();
  }
  return reads;
}

}  // namespace qox::redact::internal
