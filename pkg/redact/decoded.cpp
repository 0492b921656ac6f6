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
  bool start;  // a byte that may begin an escape: the text's own, or one a decoding yielded
  size_t b, e;
};

bool MayStart(unsigned char c) { return c == '\\' || c == '%' || c == '&'; }
// A mark of ASCII, which a backslash before it escapes as itself.
bool IsMark(unsigned char c) {
  return c > ' ' && c < 0x7F && !(c >= '0' && c <= '9') && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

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

// The layers of decoding, one over another: the first decodes the text's
// bytes, each next one the units the one below gives (decoded.h).
constexpr int kLayers = 4;
// The units a layer above the text looks ahead at, at most (an escape's
// longest form, a surrogate pair's two halves each behind backslashes).
constexpr size_t kLook = 32;
// The backslashes of a run that a layer above the text reads as one
// escape's levels, at most.
constexpr size_t kMaxRunAbove = 8;

// An escape a writer may as well have meant as its first unit written as it
// is and the units after it as they are (decoded.h): "\\t" as "\" and "t",
// "%4f" as "%", "4" and "f", "&amp;lt;" as "&" and "lt;".
struct Escape {
  Unit first;  // a backslash, "%" or "&" of the text, or a byte a decoding yielded
  size_t end;  // where the escape ends in the text
  bool raw;    // the units after `first` are the text's bytes up to `end`
  size_t from, count;  // else, these units (Decoder::Rest)
  bool literal;        // a writer may have meant it as it is
};

// What a decoder notes of the escapes it read, kept by each thread from
// pass to pass.
struct Notes {
  std::vector<Escape> escapes;
  std::vector<Unit> rest;
};
Notes& ThreadNotes() {
  thread_local Notes notes;
  return notes;
}

// The text's escapes decoded, layer over layer (decoded.h). Layer 0 reads
// the text's bytes; a byte a decoding yields that may begin another ("\",
// "%", "&") is given to the layer above, which reads it with the units the
// layer below gives after it (the escapes there read as what they stand
// for), and so up to kLayers; the last one gives such a byte as it is. A
// layer above the text is under way only while it holds units: from such a
// byte until it has given what it looked ahead at. As a decoding takes two
// units or more and yields one, each layer reads fewer units than the one
// below it.
class Decoder {
 public:
  Decoder(std::string_view t, size_t from) : t_(t), n_(t.size()), i_(from), notes_(ThreadNotes()) {}

  // The text's bytes before this one are taken.
  size_t Taken() const { return i_; }
  // Decoded units are held by the layers above the text, not yet given.
  bool KeptBack() const { return held_ > 0; }
  size_t Reads() const { return reads_; }
  // The escapes the last Once read that a writer may as well have meant as
  // their first unit and the units after it, as they are, and those of the
  // layers above the text or of a backslash.
  const std::vector<Escape>& Escapes() const { return notes_.escapes; }
  const Unit* Rest(const Escape& e) const { return notes_.rest.data() + e.from; }

  // The next bytes of the view (up to four, a character's UTF-8) into
  // `out`; 0 at the text's end.
  int Next(Unit* out) {
    while (true) {
      const int got = Once(out);
      if (got != 0 || Ended()) return got;
    }
  }
  // One decoding of the top layer under way, or one unit as it is: the
  // units given, 0 when none (a byte given to the layer above, or the
  // text's end).
  int Once(Unit* out) {
    notes_.escapes.clear();
    notes_.rest.clear();
    while (top_ > 0 && layers_[top_].count == 0) --top_;
    const int got = Produce(top_, out);
    if (got == 1 && out[0].start) {
      if (top_ + 1 < kLayers) {
        ++top_;
        Push(top_, out[0]);
        return 0;
      }
      out[0].start = false;
    }
    return got;
  }
  // Every byte of the text taken and given.
  bool Ended() const { return held_ == 0 && i_ >= n_; }

 private:
  struct Layer {
    std::array<Unit, 64> buf;  // a ring: kLook and a character's bytes
    size_t head = 0, count = 0;
  };
  static constexpr size_t kMask = 63;

  void Push(int layer, const Unit& u) {
    Layer& y = layers_[layer];
    y.buf[(y.head + y.count++) & kMask] = u;
    ++held_;
    ++reads_;
  }
  bool LayerEnded(int layer) const {
    for (; layer > 0; --layer) {
      if (layers_[layer].count > 0) return false;
    }
    return i_ >= n_;
  }

  // The next units of a layer: one decoding, or one unit as it is; 0 when
  // none (a run of backslashes at the end).
  int Produce(int layer, Unit* out) {
    if (layer == 0) {
      const size_t from = i_;
      far_ = i_;
      const int got = Decode(0, out);
      reads_ += far_ - std::min(far_, from);
      return got;
    }
    Unit u;
    if (!Peek(layer, 0, u)) return 0;
    if (!u.start) {
      Take(layer, 1);
      out[0] = u;
      return 1;
    }
    return Decode(layer, out);
  }

  // The unit `k` ahead in a layer: the text's bytes in layer 0; in a layer
  // above, those it holds, then what the layer below gives.
  bool Peek(int layer, size_t k, Unit& u) {
    if (layer == 0) {
      const size_t at = i_ + k;
      if (at >= n_) return false;
      far_ = std::max(far_, at + 1);
      const auto c = static_cast<unsigned char>(t_[at]);
      u = Unit{c, MayStart(c), at, at + 1};
      return true;
    }
    if (k >= kLook) return false;
    Layer& y = layers_[layer];
    while (y.count <= k) {
      Unit got[4];
      const int n = Produce(layer - 1, got);
      if (n == 0 && LayerEnded(layer - 1)) return false;
      for (int q = 0; q < n; ++q) Push(layer, got[q]);
    }
    u = y.buf[(y.head + k) & kMask];
    return true;
  }
  bool PeekIs(int layer, size_t k, unsigned char c) {
    Unit u;
    return Peek(layer, k, u) && u.c == c;
  }
  // The value of `digits` hex digits from `k` on, or -1.
  int64_t Hex(int layer, size_t k, size_t digits) {
    int64_t v = 0;
    for (size_t d = 0; d < digits; ++d) {
      Unit u;
      if (!Peek(layer, k + d, u)) return -1;
      const int h = HexValue(u.c);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }
  // Takes `count` units (each already looked at).
  void Take(int layer, size_t count) {
    if (layer == 0) {
      i_ += count;
      return;
    }
    Layer& y = layers_[layer];
    y.head = (y.head + count) & kMask;
    y.count -= count;
    held_ -= count;
  }

  // One decoding, or one unit as it is: the bytes given, or 0 when none
  // (a run of backslashes at the end).
  int Decode(int layer, Unit* out) {
    Unit first;
    literal_[layer] = false;
    if (!Peek(layer, 0, first)) return 0;
    if (first.start) {
      switch (first.c) {
        case '\\': return Backslashes(layer, out);
        case '%': {
          const int64_t v = Hex(layer, 1, 2);
          literal_[layer] = true;
          if (v >= 0) return Give(layer, 3, static_cast<uint32_t>(v), true, out);
          break;
        }
        case '&': {
          size_t length = 0;
          const int64_t cp = Entity(layer, length);
          literal_[layer] = true;
          if (cp >= 0) return Give(layer, length, static_cast<uint32_t>(cp), false, out);
          break;
        }
        default: break;
      }
    }
    literal_[layer] = false;
    Take(layer, 1);
    out[0] = first;
    out[0].start = false;
    return 1;
  }

  // A run of backslashes and the escape after it.
  int Backslashes(int layer, Unit* out) {
    size_t run = 1;
    while ((layer == 0 || run < kMaxRunAbove) && PeekIs(layer, run, '\\')) ++run;
    Unit x;
    if (!Peek(layer, run, x)) {
      // At the layer's end the run gives nothing (a value's last
      // backslashes, which DecodedForm drops), but it is noted: a match of
      // a value cut of them goes on over the whole of the escapes that
      // wrote them.
      Note(layer, run, false);
      Take(layer, run);
      return 0;
    }
    literal_[layer] = true;
    switch (x.c) {
      case 'u': {
        int64_t cp = Hex(layer, run + 1, 4);
        if (cp < 0) break;
        size_t length = run + 5;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A surrogate pair: the low half escaped as deep as the high one.
          size_t second = 0;
          while (second < 8 && PeekIs(layer, length + second, '\\')) ++second;
          if (second > 0 && PeekIs(layer, length + second, 'u')) {
            const int64_t low = Hex(layer, length + second + 1, 4);
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              length += second + 5;
            }
          }
        }
        return Give(layer, length, static_cast<uint32_t>(cp), false, out);
      }
      case 'U': {
        const int64_t cp = Hex(layer, run + 1, 8);
        if (cp < 0 || cp > 0x10FFFF) break;
        return Give(layer, run + 9, static_cast<uint32_t>(cp), false, out);
      }
      case 'x': {
        const int64_t v = Hex(layer, run + 1, 2);
        if (v < 0) break;
        return Give(layer, run + 3, static_cast<uint32_t>(v), true, out);
      }
      case 'n': return Give(layer, run + 1, '\n', true, out);
      case 't': return Give(layer, run + 1, '\t', true, out);
      case 'r': return Give(layer, run + 1, '\r', true, out);
      case 'b': return Give(layer, run + 1, '\b', true, out);
      case 'f': return Give(layer, run + 1, '\f', true, out);
      case 'a': return Give(layer, run + 1, '\a', true, out);
      case 'v': return Give(layer, run + 1, '\v', true, out);
      default: break;
    }
    // Any other mark escaped stands for itself ("\"", "\/", "\'").
    if (!IsMark(x.c)) return AsIs(layer, run, out);
    literal_[layer] = false;
    return Give(layer, run + 1, x.c, true, out);
  }
  // A run of backslashes before a byte no escape begins with (a blank, a
  // digit, a letter but those above): one backslash, written as it is.
  int AsIs(int layer, size_t run, Unit* out) {
    literal_[layer] = false;
    const int got = Give(layer, run, '\\', true, out);
    out[0].start = false;
    return got;
  }

  // An HTML entity at the first unit: its character, and its length in
  // units; -1 for none.
  int64_t Entity(int layer, size_t& length) {
    Unit u;
    if (!Peek(layer, 1, u)) return -1;
    if (u.c == '#') {
      const bool hex = PeekIs(layer, 2, 'x') || PeekIs(layer, 2, 'X');
      size_t k = hex ? 3 : 2;
      int64_t cp = 0;
      size_t digits = 0;
      for (; digits < 8 && Peek(layer, k, u); ++k, ++digits) {
        const int h = HexValue(u.c);
        if (h < 0 || (!hex && h > 9)) break;
        cp = cp * (hex ? 16 : 10) + h;
      }
      if (digits == 0 || !PeekIs(layer, k, ';') || cp > 0x10FFFF) return -1;
      length = k + 1;
      return cp;
    }
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, c] : kNamed) {
      size_t k = 0;
      while (k < name.size() && PeekIs(layer, 1 + k, static_cast<unsigned char>(name[k]))) ++k;
      if (k == name.size() && PeekIs(layer, 1 + k, ';')) {
        length = k + 2;
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // Notes the escape of the layer's next `length` units (each already
  // looked at).
  void Note(int layer, size_t length, bool literal) {
    Unit first, last;
    Peek(layer, 0, first);
    Peek(layer, length - 1, last);
    notes_.escapes.push_back(Escape{first, last.e, layer == 0, notes_.rest.size(), length - 1, literal});
    if (layer > 0) {
      const Layer& y = layers_[layer];
      for (size_t q = 1; q < length; ++q) notes_.rest.push_back(y.buf[(y.head + q) & kMask]);
    }
  }

  // The character a decoding of the layer's next `length` units yields: a
  // byte when `byte`, else a code point written as UTF-8, each unit of it
  // from the text the escape spans. The escape is noted when a writer may
  // have meant it as its units as they are.
  int Give(int layer, size_t length, uint32_t v, bool byte, Unit* out) {
    Unit first, last;
    Peek(layer, 0, first);
    Peek(layer, length - 1, last);
    const size_t begin = first.b, end = last.e;
    if (literal_[layer] || layer > 0 || first.c == '\\') Note(layer, length, literal_[layer]);
    Take(layer, length);
    if (byte || v < 0x80) {
      const auto c = static_cast<unsigned char>(v);
      out[0] = Unit{c, MayStart(c), begin, end};
      return 1;
    }
    auto put = [&](int k, uint32_t b) { out[k] = Unit{static_cast<unsigned char>(b), false, begin, end}; };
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
  Notes& notes_;
  std::array<Layer, kLayers> layers_;
  int top_ = 0;       // the top layer under way
  size_t held_ = 0;   // the units the layers above the text hold
  size_t far_ = 0;
  size_t reads_ = 0;
  std::array<bool, kLayers> literal_{};  // each layer's last escape may be meant as it is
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
// first unit written as it is and the units after it as they are (its head:
// Escape), then as the view reads on. It is walked from the automaton's
// start, and only while a form may still begin in its head: a form that
// begins after it the view finds itself.
struct Reading {
  static constexpr size_t kBegins = kLook + 2;
  int state = 0;
  size_t read = 0;  // the bytes it has read
  size_t head = 0;  // its head's length
  size_t restBegin = 0;  // where the bytes after its head's unit begin in the text, when they are the text's own
  size_t end = 0;  // the text's bytes before this one it has read
  unsigned char last = 0;
  std::array<uint32_t, kBegins> begins;  // where each of its first bytes began in the text

  // Reads `c`, which spans [from, to) of the text; a form found that begins
  // in the head goes to `add`.
  template <class Add>
  void Step(const Dictionary& dict, unsigned char c, size_t from, size_t to, Add& add) {
    if (IsQuoteByte(c) && c == last) return;  // a doubled quote
    last = c;
    state = dict.Step(state, c);
    if (read < kBegins) begins[read] = static_cast<uint32_t>(from);
    ++read;
    if (const size_t len = dict.Longest(state); len > 0 && read - len < head) {
      add(read - len < kBegins ? begins[read - len] : restBegin + (read - len - 1), to);
    }
  }
  // Reads the text's bytes from its end to `to` as they are; returns how
  // many.
  template <class Add>
  size_t StepText(const Dictionary& dict, std::string_view text, size_t to, Add& add) {
    const size_t from = end;
    for (; end < to; ++end) Step(dict, Folded(static_cast<unsigned char>(text[end])), end, end + 1, add);
    return to - from;
  }
  // Reads the bytes the view gave for [b, e) of the text: none when its
  // head holds them, and the text's bytes after its head as they are when
  // the decoding began inside it (from a byte a decoding there yielded);
  // returns the text's bytes read.
  template <class Add>
  size_t Read(const Dictionary& dict, std::string_view text, const Unit* units, int got, Add& add) {
    const size_t b = units[0].b, e = units[0].e;
    if (e <= end) return 0;
    if (b < end) return StepText(dict, text, e, add);
    for (int u = 0; u < got; ++u) Step(dict, Folded(units[u].c), b, e, add);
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
  // A value found without its last backslashes or "%" (Dictionary::Cut),
  // which the view read with what follows them: its spans go on over them.
  size_t cut = SIZE_MAX;         // the first of its spans
  size_t cutEnd = 0, cutTo = 0;  // where it was found to end, and where its spans end
  auto cutAt = [&](size_t end) {
    cut = found.size() - 1;
    cutEnd = cutTo = end;
  };
  auto extendCut = [&](const Escape& esc, const Unit* rest) {
    if (cut >= found.size() || esc.first.b != cutEnd) return;
    // The backslash, and those right after it in its escape; a "%"
    // alone.
    size_t end = esc.first.e;
    if (esc.first.c == '\\') {
      if (esc.raw) {
        while (end < esc.end && text[end] == '\\') ++end;
      } else {
        for (size_t q = 0; q < esc.count && rest[q].c == '\\' && rest[q].b == end; ++q) end = rest[q].e;
      }
    } else if (esc.first.c != '%') {
      return;
    }
    if (end <= cutTo) return;
    for (size_t q = cut; q < found.size(); ++q) {
      if (found[q].end == cutTo) found[q].end = static_cast<uint32_t>(end);
    }
    cutTo = end;
  };
  int plain = 0;
  auto plainStep = [&](size_t i) {
    plain = dict.Step(plain, static_cast<unsigned char>(text[i]));
    if (size_t len = dict.Longest(plain)) {
      add(i + 1 - len, i + 1);
      if (dict.Cut(plain)) cutAt(i + 1);
    }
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
      if (size_t len = dict.Longest(state)) {
        add(i + 1 - len, i + 1);
        if (dict.Cut(state)) cutAt(i + 1);
      }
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
    Unit quote{};              // the last quote the view read
    size_t paired = SIZE_MAX;  // the first of the spans found with it, while its pair may follow
    while (true) {
      const size_t before = found.size();
      const int got = d.Once(units);
      for (; i < d.Taken(); ++i) plainStep(i);
      for (const Escape& esc : d.Escapes()) {
        extendCut(esc, d.Rest(esc));
        if (!esc.literal) continue;
        // The escape's other reading: its first unit as it is written, and
        // the units after it as they are, from where no form began. After
        // a decoding that yielded its first unit, the reading of that one
        // goes on with the text's bytes as they are.
        const Unit& first = esc.first;
        size_t at = live;
        for (size_t q = 0; q < live; ++q) {
          if (readings[q].end == first.e) at = q;
        }
        if (at < live) {
          Reading& r = readings[at];
          r.head = 1 + (esc.end - r.restBegin);
          reads += r.StepText(dict, text, esc.end, add);
          // An escape of a layer above the text has a reading of its own
          // too: its units after the first as the layer below gave them.
          if (esc.raw) continue;
          at = live;
        }
        Reading r;
        r.restBegin = r.end = first.e;
        r.Step(dict, Folded(first.c), first.b, first.e, add);
        if (esc.raw) {
          r.head = 1 + (esc.end - first.e);
          reads += r.StepText(dict, text, esc.end, add);
        } else {
          r.head = 1 + esc.count;
          const Unit* rest = d.Rest(esc);
          for (size_t q = 0; q < esc.count; ++q) r.Step(dict, Folded(rest[q].c), rest[q].b, rest[q].e, add);
          r.end = esc.end;
        }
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
      // The escapes read last are seen to first: a run of backslashes at
      // the text's end is noted though it gives nothing.
      if (got == 0 && d.Ended()) break;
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
          // The pair's second quote, written as the first right after it:
          // a value that ended with the first ends with it.
          const size_t length = quote.e - quote.b;
          if (paired < found.size() && units[u].b == quote.e && units[u].e - units[u].b == length &&
              text.substr(units[u].b, length) == text.substr(quote.b, length)) {
            for (size_t q = paired; q < found.size(); ++q) {
              if (found[q].end == quote.e) found[q].end = static_cast<uint32_t>(units[u].e);
            }
          }
          paired = SIZE_MAX;
          continue;
        }
        last = c;
        if (IsQuoteByte(c)) {
          quote = units[u];
          paired = before;
        }
        decoded = dict.Step(decoded, c);
        same = units[u].e - units[u].b == 1 && static_cast<unsigned char>(text[units[u].b]) == c ? same + 1 : 0;
        ring[k & mask] = static_cast<uint32_t>(units[u].b);
        ++k;
        if (size_t len = dict.Longest(decoded)) {
          // Its first bytes may be the text's own, before `start`.
          add(len <= k ? ring[(k - len) & mask] : start - (len - k), units[u].e);
          if (dict.Cut(decoded)) cutAt(units[u].e);
        }
      }
      if (!d.KeptBack() && live == 0 && decoded == plain && dict.Depth(decoded) <= same && !IsQuoteByte(last)) break;
    }
    reads += d.Reads();
  }
  return reads;
}

}  // namespace qox::redact::internal
