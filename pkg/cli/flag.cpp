/*
 * Defines the flag values (string, bool, 64-bit int, string array and caller-supplied ones), the
 * FlagSet registry that indexes flags by name and by one-letter shorthand, the parser that fills
 * them from a word list, and the help-listing formatter. Registration wraps a typed Value in a
 * shared Flag, records its default text and indexes it. Parse walks the words, dispatches "--"
 * words to ParseLong and "-" words to ParseShort, and both end in SetFlag, which calls Value::Set
 * and marks the flag Changed. Words that are not flags are collected as positionals. FlagUsages
 * later reads the same Flag fields to build aligned help lines.
 */
#include "pkg/cli/flag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::cli {

namespace {

// A flag defined twice on one set is a mistake in the program's own command
// declarations, found by any run of the tests; stop at once with its name.
[[noreturn]] void DefinitionFault(const std::string& what) {
  std::fprintf(stderr, "qox: command declaration fault: %s\n", what.c_str());
  std::abort();
}

Err SyntaxError(std::string_view fn, std::string_view text) {
  // The message names the parsing function and quotes the input, e.g. strconv.ParseBool: parsing
  // "x": invalid syntax.
  return NewError(Sprintf("strconv.%s: parsing %q: invalid syntax", fn, text));
}

// Writes straight into the bound variable; Set replaces the whole text and never fails, so an
// empty value is accepted.
class StringValue final : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  Err Set(std::string_view text) override {
    *p_ = std::string(text);
    return {};
  }
  std::string String() const override { return *p_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

Result<bool> ParseBool(std::string_view s) {
  if (auto b = strutil::ParseBool(s)) return *b;
  return Fail(SyntaxError("ParseBool", s));
}

// Only texts accepted by strutil::ParseBool change the variable; on failure the previous value
// stays and the syntax error is returned to SetFlag.
class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  Err Set(std::string_view text) override {
    auto v = ParseBool(text);
    if (!v) return v.error();
    *p_ = *v;
    return {};
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* p_;
};

// Whole numbers with an optional sign and a base prefix (0x, 0o, 0b, or a
// leading 0 for octal); underscores may separate digits after a prefix.
Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(SyntaxError("ParseInt", text));
  int base = 10;
  bool prefixed = false;
  // A leading "0" followed by something else selects a base: "0x1F" is 31 in base 16, "0b101" is
  // 5, "0o17" and "017" are both 15 in base 8; "0" alone stays decimal because the prefix check
  // needs two characters.
  if (s.size() >= 2 && s[0] == '0') {
    // OR with 0x20 lowercases ASCII letters, so "0X" and "0B" are recognised too.
    char b = static_cast<char>(s[1] | 0x20);
    if (b == 'x') base = 16, prefixed = true, s.remove_prefix(2);
    else if (b == 'o') base = 8, prefixed = true, s.remove_prefix(2);
    else if (b == 'b') base = 2, prefixed = true, s.remove_prefix(2);
    else base = 8, prefixed = true, s.remove_prefix(1);
  }
  if (s.empty()) return Fail(SyntaxError("ParseInt", text));
  uint64_t v = 0;
  bool overflow = false;
  // Starting prev at '_' after a prefix lets "0x_1F" through, while "0x1__F" fails at the second
  // underscore and "1_000" fails because there is no prefix.
  char prev = prefixed ? '_' : 0;  // an underscore may follow a prefix
  bool sawDigit = false;
  for (char c : s) {
    if (c == '_') {
      if (!prefixed || (prev == '_' && sawDigit)) return Fail(SyntaxError("ParseInt", text));
      prev = c;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
    else return Fail(SyntaxError("ParseInt", text));
    // Letters a-f are mapped for every base and then rejected if too large, so "08" and "0b2" fail
    // here as syntax errors.
    if (d >= base) return Fail(SyntaxError("ParseInt", text));
    sawDigit = true;
    prev = c;
    // Checks before multiplying whether v*base+d would pass 2^64-1; once overflow is set, the
    // remaining digits are still validated for syntax, so a bad character wins over "out of
    // range".
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  // A trailing underscore ("0x1F_") or a prefix with only underscores after it is rejected here.
  if (prev == '_' || !sawDigit) return Fail(SyntaxError("ParseInt", text));
  // The magnitude limit is 2^63 for negatives and 2^63-1 otherwise, so "-9223372036854775808"
  // parses while "9223372036854775808" is out of range.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) {
    return Fail(NewError(Sprintf("strconv.ParseInt: parsing %q: value out of range", text)));
  }
  // 2^63 cannot be negated as int64, so that one magnitude maps directly to the minimum value.
  if (neg) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

class IntValue final : public Value {
 public:
  explicit IntValue(int64_t* p) : p_(p) {}
  Err Set(std::string_view text) override {
    auto v = ParseInt(text);
    if (!v) return v.error();
    *p_ = *v;
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  std::string Type() const override { return "int"; }

 private:
  int64_t* p_;
};

// A comma-separated line as a CSV writer writes it: fields holding a comma,
// a quote or a line break are quoted, with inner quotes doubled.
std::string JoinCSV(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    const std::string& f = v[i];
    // Quoting is also triggered by a leading space or tab: ["a", "b,c", " d"] gives a,"b,c"," d".
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Each inner quote is doubled, so a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringArrayValue final : public Value {
 public:
  explicit StringArrayValue(std::vector<std::string>* p) : p_(p) {}
  Err Set(std::string_view text) override {
    // The first Set in a bound value's lifetime drops the registered default, and later ones
    // append: with default ["x"], "--f a --f b" leaves [a, b].
    if (!changed_) {
      p_->clear();
      changed_ = true;
    }
    p_->emplace_back(text);
    return {};
  }
  // An empty list prints as "[]", which is the text DefaultIsZero treats as zero for this type.
  std::string String() const override { return "[" + JoinCSV(*p_) + "]"; }
  std::string Type() const override { return "stringArray"; }

 private:
  std::vector<std::string>* p_;
  bool changed_ = false;
};

// Storage for the flags that own their value.
template <class T>
struct Owned final : public Value {
  // The flag's Val holds this wrapper, which holds both the storage and the typed Value bound to
  // it, so the pointer handed back by StringP, BoolP or Int stays valid while a shared_ptr to this
  // Value exists.
  std::shared_ptr<Value> inner;
  T value{};
  Err Set(std::string_view text) override { return inner->Set(text); }
  std::string String() const override { return inner->String(); }
  std::string Type() const override { return inner->Type(); }
};

}  // namespace

// Decides whether help shows "(default ...)": it compares DefValue with the zero text of known
// types, and for custom types with any of the generic zero spellings.
bool Flag::DefaultIsZero() const {
  const std::string t = Val ? Val->Type() : "";
  if (t == "bool") return DefValue == "false";
  if (t == "int") return DefValue == "0";
  if (t == "string") return DefValue.empty();
  if (t == "stringArray") return DefValue == "[]";
  return DefValue == "false" || DefValue == "<nil>" || DefValue.empty() || DefValue == "0";
}

// Defining faults abort the process: an empty name, a reused name, a shorthand longer than one
// byte, or a shorthand already in use in this set.
Flag* FlagSet::Add(std::shared_ptr<Value> v, std::string name, std::string shorthand, std::string usage) {
  if (name.empty()) DefinitionFault("a flag without a name");
  if (byName_.contains(name)) DefinitionFault(Sprintf("flag redefined: %s", name));
  if (shorthand.size() > 1) DefinitionFault(Sprintf("%q shorthand is more than one ASCII character", shorthand));
  if (!shorthand.empty() && byShort_.contains(shorthand)) {
    DefinitionFault(Sprintf("unable to redefine %q shorthand in %q flagset: it's already used for %q flag",
                            shorthand, name_, byShort_.find(shorthand)->second->Name));
  }
  auto f = std::make_shared<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  // The default text is captured from the Value now, so every caller sets the bound variable to
  // the default before calling Add.
  f->DefValue = v->String();
  // Bool flags get NoOptDefVal "true", which lets "--verbose" stand without a value and stops the
  // parser from consuming the next word.
  if (v->Type() == "bool") f->NoOptDefVal = "true";
  f->Val = std::move(v);
  AddFlag(f);
  return f.get();
}

void FlagSet::AddFlag(const std::shared_ptr<Flag>& flag) {
  // Unlike Add, a name clash here is skipped without a fault, and a clashing shorthand just keeps
  // its first owner; this lets persistent flags be merged into several sets.
  if (byName_.contains(flag->Name)) return;
  flags_.push_back(flag);
  byName_.emplace(flag->Name, flag.get());
  if (!flag->Shorthand.empty() && !byShort_.contains(flag->Shorthand)) byShort_.emplace(flag->Shorthand, flag.get());
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  // The same Flag objects are shared, not copied, so parsing either set updates Changed and the
  // value seen through both.
  for (const auto& f : other.flags_) AddFlag(f);
}

Flag* FlagSet::StringVarP(std::string* p, std::string name, std::string shorthand, std::string def,
                          std::string usage) {
  *p = std::move(def);
  return Add(std::make_shared<StringValue>(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag* FlagSet::BoolVarP(bool* p, std::string name, std::string shorthand, bool def, std::string usage) {
  *p = def;
  return Add(std::make_shared<BoolValue>(p), std::move(name), std::move(shorthand), std::move(usage));
}

Flag* FlagSet::StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                               std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  return Add(std::make_shared<StringArrayValue>(p), std::move(name), std::move(shorthand),
             std::move(usage));
}

// The set keeps the storage alive through the Flag; the returned pointer remains valid as long as
// that Flag's Value does.
std::string* FlagSet::StringP(std::string name, std::string shorthand, std::string def, std::string usage) {
  auto o = std::make_shared<Owned<std::string>>();
  o->value = std::move(def);
  o->inner = std::make_shared<StringValue>(&o->value);
  Add(o, std::move(name), std::move(shorthand), std::move(usage));
  return &o->value;
}

bool* FlagSet::BoolP(std::string name, std::string shorthand, bool def, std::string usage) {
  auto o = std::make_shared<Owned<bool>>();
  o->value = def;
  o->inner = std::make_shared<BoolValue>(&o->value);
  Add(o, std::move(name), std::move(shorthand), std::move(usage));
  return &o->value;
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string usage) {
  auto o = std::make_shared<Owned<int64_t>>();
  o->value = def;
  o->inner = std::make_shared<IntValue>(&o->value);
  Add(o, std::move(name), "", std::move(usage));
  return &o->value;
}

Flag* FlagSet::VarP(Value* value, std::string name, std::string shorthand, std::string usage) {
  // The aliasing constructor with an empty owner gives a shared_ptr that stores value but owns
  // nothing, so the set never deletes the caller's object.
  return Add(std::shared_ptr<Value>(std::shared_ptr<Value>(), value), std::move(name), std::move(shorthand),
             std::move(usage));
}

Flag* FlagSet::VarP(std::shared_ptr<Value> value, std::string name, std::string shorthand, std::string usage) {
  return Add(std::move(value), std::move(name), std::move(shorthand), std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  auto it = byShort_.find(shorthand);
  return it == byShort_.end() ? nullptr : it->second;
}

bool FlagSet::Changed(std::string_view name) const {
  Flag* f = Lookup(name);
  return f && f->Changed;
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  Flag* f = Lookup(name);
  if (!f) return Fail(NewError(Sprintf("flag accessed but not defined: %s", name)));
  if (f->Val->Type() != "bool") {
    return Fail(NewError(Sprintf("trying to get bool value of flag of type %s", f->Val->Type())));
  }
  // The result is read back from the value's text, so a custom Value whose Type is "bool" must
  // print exactly "true" to read as true.
  return f->Val->String() == "true";
}

Err FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (!f) return NewError(Sprintf("flag %q does not exist", name));
  f->Hidden = true;
  return {};
}

Err FlagSet::MarkRequired(std::string_view name) {
  Flag* f = Lookup(name);
  if (!f) return NewError(Sprintf("no such flag -%s", name));
  f->Required = true;
  return {};
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  // Sorts a copy of the pointer list; flags_ keeps definition order, and stable_sort keeps ties in
  // that order.
  if (SortFlags) std::stable_sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->Hidden; });
}

Err FlagSet::SetFlag(Flag* f, std::string_view value) {
  if (Err e = f->Val->Set(value)) {
    std::string flagName = f->Shorthand.empty() ? "--" + f->Name : "-" + f->Shorthand + ", --" + f->Name;
    // The message names the flag as it can be written, e.g. invalid argument "x" for "-v,
    // --verbose" flag, and wraps the Value's error.
    return Errorf("invalid argument %q for %q flag: %w", value, flagName, e);
  }
  // Changed is set only after a successful Set, so a rejected value leaves the flag reported as
  // unchanged.
  f->Changed = true;
  return {};
}

namespace {
// An unknown flag given as "--x value" takes the next word with it, unless
// that word is a flag itself.
void SkipUnknownValue(size_t& i, const std::vector<std::string>& args) {
  // i already points past the unknown flag: for "--x 5 --y" the 5 is skipped, while for "--x --y"
  // nothing is skipped.
  if (i < args.size() && !(args[i].size() > 0 && args[i][0] == '-')) ++i;
}
}  // namespace

Err FlagSet::ParseLong(const std::string& s, size_t& i,
                       const std::vector<std::string>& args, const ParseOptions& opts) {
  std::string_view name = std::string_view(s).substr(2);
  // Rejects "--=v" and "---x"; a bare "--" never arrives here because Parse handles it first.
  if (name.empty() || name[0] == '-' || name[0] == '=') return NewError(Sprintf("bad flag syntax: %s", s));
  size_t eq = name.find('=');
  std::string_view key = name.substr(0, eq);
  Flag* f = Lookup(key);
  if (!f) {
    if (opts.AllowUnknownFlags) {
      if (eq == std::string_view::npos) SkipUnknownValue(i, args);
      return {};
    }
    return NewError(Sprintf("unknown flag: --%s", key));
  }
  // Order matters: an explicit "=value" wins (so "--bool=false" works, and "--name=" sets an empty
  // value); next comes NoOptDefVal, which for bools means "--bool false" leaves "false" as a
  // positional; only then is the next word consumed.
  if (eq != std::string_view::npos) return SetFlag(f, name.substr(eq + 1));
  if (!f->NoOptDefVal.empty()) return SetFlag(f, f->NoOptDefVal);
  if (i < args.size()) return SetFlag(f, args[i++]);
  return NewError(Sprintf("flag needs an argument: %s", s));
}

Err FlagSet::ParseShort(const std::string& s, size_t& i, const std::vector<std::string>& args,
                        const ParseOptions& opts) {
  // Walks a group letter by letter: with bool a and b and string o, "-abofile" sets a and b to
  // true and o to "file"; "-abo" takes o's value from the next word.
  std::string_view shorts = std::string_view(s).substr(1);
  while (!shorts.empty()) {
    std::string c(1, shorts[0]);
    Flag* f = ShorthandLookup(c);
    if (!f) {
      if (opts.AllowUnknownFlags) {
        // For an unknown letter, the rest of the group is dropped, and the next word is skipped
        // only when the group did not carry an "=value".
        if (shorts.size() > 2 && shorts[1] == '=') return {};
        SkipUnknownValue(i, args);
        return {};
      }
      return NewError(Sprintf("unknown shorthand flag: '%s' in -%s", c, shorts));
    }
    std::string value;
    std::string_view rest = shorts.substr(1);
    // "-x=v" is checked before NoOptDefVal so a bool can be given as "-v=false", and attached text
    // ("-ofile") is checked before taking the next word.
    if (shorts.size() > 2 && shorts[1] == '=') {
      value = std::string(shorts.substr(2));
      rest = {};
    } else if (!f->NoOptDefVal.empty()) {
      value = f->NoOptDefVal;
    } else if (shorts.size() > 1) {
      value = std::string(shorts.substr(1));
      rest = {};
    } else if (i < args.size()) {
      value = args[i++];
    } else {
      return NewError(Sprintf("flag needs an argument: '%s' in -%s", c, shorts));
    }
    if (Err e = SetFlag(f, value)) return e;
    shorts = rest;
  }
  return {};
}

Err FlagSet::Parse(const std::vector<std::string>& args, const ParseOptions& opts) {
  // Each call starts over: positionals and the "--" position are reset, but values and Changed
  // marks from earlier parses stay on the flags.
  parsed_ = true;
  args_.clear();
  argsLenAtDash_ = -1;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // A single "-" or any word not starting with '-' is a positional; positionals may appear
    // between flags.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // For ["a", "--x=1", "b", "--", "-c"], Args is [a, b, -c] and ArgsLenAtDash is 2; words
        // after "--" are never parsed as flags.
        argsLenAtDash_ = static_cast<int>(args_.size());
        args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      if (Err e = ParseLong(s, i, args, opts)) return e;
    } else {
      if (Err e = ParseShort(s, i, args, opts)) return e;
    }
  }
  return {};
}

std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.Usage;
  // A back-quoted name becomes the placeholder and loses its quotes: "Write to `file`" yields
  // {"file", "Write to file"}.
  size_t a = usage.find('`');
  if (a != std::string::npos) {
    size_t b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      return {name, usage.substr(0, a) + name + usage.substr(b + 1)};
    }
  }
  // Without back quotes, the placeholder is the type name, with some long names shortened and
  // bools given none, so "--verbose" shows no placeholder.
  std::string name = f.Val->Type();
  if (name == "bool") name = "";
  else if (name == "float64") name = "float";
  else if (name == "int64") name = "int";
  else if (name == "uint64") name = "uint";
  else if (name == "intSlice") name = "ints";
  else if (name == "uintSlice") name = "uints";
  else if (name == "boolSlice") name = "bools";
  return {name, usage};
}

std::string FlagSet::FlagUsages() const {
  // Help lines are built first and padded afterwards, since the column of the usage text depends
  // on the longest left part.
  std::vector<std::pair<std::string, std::string>> lines;  // before the gap, after it
  size_t maxlen = 0;
  for (Flag* f : All()) {
    if (f->Hidden) continue;
    std::string line = f->Shorthand.empty() ? "      --" + f->Name : "  -" + f->Shorthand + ", --" + f->Name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line += " " + varname;
    if (!f->NoOptDefVal.empty()) {
      const std::string t = f->Val->Type();
      if (t == "string") line += "[=\"" + f->NoOptDefVal + "\"]";
      else if (t == "bool") {
        if (f->NoOptDefVal != "true") line += "[=" + f->NoOptDefVal + "]";
      } else {
        line += "[=" + f->NoOptDefVal + "]";
      }
    }
    // maxlen is one more than the longest left part; with the padding below, that longest line
    // gets three spaces before its usage text.
    maxlen = std::max(maxlen, line.size() + 1);
    std::string after = usage;
    // A non-zero default is appended to the usage text, quoted for string flags: (default
    // "table").
    if (!f->DefaultIsZero()) {
      if (f->Val->Type() == "string") after += " (default " + Quote(f->DefValue) + ")";
      else after += " (default " + f->DefValue + ")";
    }
    lines.emplace_back(std::move(line), std::move(after));
  }
  std::string out;
  for (auto& [before, after] : lines) {
    out += before;
    // The padding is maxlen - length + 2: if the longest left part is 17 characters, maxlen is 18,
    // so a 10-character line gets 10 spaces and all usage texts start in the same column.
    out += std::string(maxlen - before.size() + 2, ' ');
    out += after;
    out += '\n';
  }
  return out;
}

}  // namespace qox::cli
