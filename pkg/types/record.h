// Records: field tables and the generic code they drive.
//
// A record is a struct of wrapped members plus a static Fields() function
// that lists (key, member) in declared order, one line per member, exactly as
// the record's key table reads:
//
//   struct Example {
//     types::SrcInfo<std::string> Name;                  // required text
//     types::Opt<std::string> Description;               // optional text
//     types::SrcInfo<types::List<std::string>> Paths;    // required list
//     types::Opt<types::Map<std::string>> Labels;        // optional map
//     types::Opt<Nested> Nested;                         // optional record
//     types::Opt<Example> Child;                         // recursive member
//
//     template <class R = Example>
//     static constexpr auto Fields() {
//       return std::tuple{
//           types::Field{"name", &R::Name},
//           types::Field{"description", &R::Description},
//           types::Field{"paths", &R::Paths},
//           types::Field{"labels", &R::Labels},
//           types::Field{"nested", &R::Nested},
//           types::Field{"child", &R::Child},
//       };
//     }
//   };
//
// Fields() is a template (R defaults to the record) so that its table is
// built only where a codec is compiled: a plain member function's tuple of
// dozens of fields would be instantiated by every file that includes the
// record's header.
//
// The table drives, for every record:
//   ReadYAML / WriteYAML    lenient decoding (undeclared keys dropped,
//                           mismatches collected with their lines) and encoding
//   ReadJSON / WriteJSON    exact key, else case-insensitive; records in
//                           declared order, maps in byte order
//   Equal                   value equality ignoring positions and comments
//   Walk                    a path of keys and indexes to a wrapper's position
//   Cast / DeepCopy         conversion through the JSON form
// The JSON codecs reach the DOM through json/access.h alone; a file that
// takes a DOM apart itself includes json/json.h.
//
// A type with its own codec (a union) declares these members instead of
// Fields(); they may call the generic functions below for their parts:
//   void ReadYAML(const yaml::Node& n, types::YAMLReader& r);  // n not null
//   Err WriteYAML(yaml::Node& out) const;
//   Err ReadJSON(const json::Dom& d, types::JSONReader& r);    // d not null
//   Err WriteJSON(json::Dom& out) const;
//   bool operator==(const T&) const;
//   void Walk(types::Walker& w) const;   // optional: walks into the value
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/json/access.h"
#include "pkg/json/dom.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/value.h"
#include "pkg/types/value_json.h"
#include "pkg/yaml/node.h"

namespace qox::types {

// State of one YAML decoding: collected mismatches, depth, a stopping error.
class YAMLReader {
 public:
  // Records a mismatch at the node's line; decoding goes on.
  void Mismatch(const yaml::Node& at, std::string_view msg);
  // Stops the decoding with an error that is not a mismatch.
  void Stop(Err e) {
    if (!stop_) stop_ = std::move(e);
  }
  bool Stopped() const { return static_cast<bool>(stop_); }
  size_t MismatchCount() const { return mismatches_.size(); }
  // The stopping error, else the collected mismatches as one TypeError.
  Err Result() const;

  int depth = 0;
  static constexpr int kMaxDepth = 2000;  // aliases can stack up nesting

  // The releasing switch (ReadYAMLReleasing): the generic codecs of records,
  // maps and lists reset each value node once it is decoded (its position
  // and comments taken), so that a large tree shrinks while the record
  // grows. Keys stay: the duplicate-key check reads them all first. Off
  // while decoding through an alias (ReadYAMLValue), whose target is a
  // shared const copy of the anchored node that later aliases read again,
  // and inside hand-written codecs and free-form values, which may read a
  // node more than once (try one form, then another).
  bool release = false;
  // Under the switch, resets a value node just decoded. The node is one of
  // the tree ReadYAMLReleasing was given to take apart (never an alias's
  // target: the switch is off below an alias), so it is not const.
  void Done(const yaml::Node& value) {
    if (release) const_cast<yaml::Node&>(value) = yaml::Node();
  }

 private:
  std::vector<std::string> mismatches_;
  Err stop_;
};

// State of one JSON decoding: the key path for messages.
class JSONReader {
 public:
  std::vector<std::string> path;
  Err TypeMismatch(const json::Dom& got, std::string_view want) const;

  // The releasing switch (ReadJSONDomReleasing): the generic codecs of
  // records, maps and lists set each member or item to null once it is
  // decoded, so that a large DOM shrinks while the record grows. Off inside
  // hand-written codecs, which may read a value more than once.
  bool release = false;
  // Under the switch, lets go of a value just decoded (json::Release).
  void Done(const json::Dom& value) {
    if (release) json::Release(value);
  }
};

// Holds a reader's releasing switch off for a scope.
template <class Reader>
class KeepTree {
 public:
  explicit KeepTree(Reader& r) : r_(r), was_(std::exchange(r.release, false)) {}
  ~KeepTree() { r_.release = was_; }
  KeepTree(const KeepTree&) = delete;
  KeepTree& operator=(const KeepTree&) = delete;

 private:
  Reader& r_;
  bool was_;
};

template <class T>
concept HasHooks = requires(T& t, const T& c, const yaml::Node& n, yaml::Node& out, const json::Dom& d,
                            json::Dom& dout, YAMLReader& yr, JSONReader& jr) {
  t.ReadYAML(n, yr);
  { c.WriteYAML(out) } -> std::same_as<Err>;
  { t.ReadJSON(d, jr) } -> std::same_as<Err>;
  { c.WriteJSON(dout) } -> std::same_as<Err>;
};

// One step of a walk: a key, or a list index.
struct PathStep {
  std::string Key;
  std::optional<size_t> Index;
  static PathStep K(std::string k) { return PathStep{std::move(k), std::nullopt}; }
  static PathStep I(size_t i) { return PathStep{{}, i}; }
};

// Where a walk ended: the position of the last wrapper reached and how many
// steps were resolved (steps after that are what is missing).
struct WalkResult {
  std::optional<int64_t> Line, Column;
  size_t Resolved = 0;
  // Under WalkRules::BuildError: why the walk could not go on (an index
  // beyond a list, an absent member, a step into a value without keys);
  // empty when it went through.
  std::string Failure;
};

// How a walk treats steps that do not fit.
enum class WalkRules {
  // A key matches the first member whose key begins with it; the walk stops
  // at the first step that matches nothing, keeping the last position.
  Prefix,
  // The rules a build error's path is resolved by: a key that matches no
  // member of the record at hand is skipped (the record stays current, and
  // has no position of its own); a list element's wrapper is not entered, so
  // keys after an index are skipped; a step that cannot be taken at all ends
  // the walk with Failure set and no position.
  BuildError,
};

class Walker {
 public:
  explicit Walker(std::span<const PathStep> s, WalkRules r = WalkRules::Prefix) : steps(s), rules(r) {}
  bool Done() const { return i >= steps.size(); }
  const PathStep& Step() const { return steps[i]; }
  bool Strict() const { return rules == WalkRules::BuildError; }
  // Ends a BuildError walk: no position, and why.
  void Fail(std::string why) {
    result.Line.reset();
    result.Column.reset();
    result.Failure = std::move(why);
    i = steps.size();
  }
  std::span<const PathStep> steps;
  WalkRules rules;
  size_t i = 0;
  WalkResult result;
};

namespace detail {
std::string TypeName(const std::type_info& t);  // "Example", without namespaces
std::string Describe(const yaml::Node& n);       // "!!str `abc`" or "!!seq"
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool ParseInt(std::string_view s, int64_t& out);
bool ParseUint(std::string_view s, uint64_t& out);  // non-negative, up to 2^64-1
bool ParseFloat(std::string_view s, double& out);
void ReadValueYAML(const yaml::Node& n, Value& out, YAMLReader& r);
yaml::Node WriteValueYAML(const Value& v);
Err WriteValueJSON(const Value& v, json::Dom& out);
Err AppendValueJSON(const Value& v, std::string& out);
void CheckDuplicateKeys(const yaml::Node& map, YAMLReader& r);
// Equal values, mappings compared by their entries in any order.
bool EqualValue(const Value& a, const Value& b);
}  // namespace detail

// ---- codecs: one specialization per kind of value ----

template <class T, class Enable = void>
struct Codec;

// Generic entry points (also what hand-written codecs call for their parts):
// ReadYAMLValue, WriteYAMLValue, ReadJSONValue, WriteJSONValue,
// AppendJSONValue (the compact JSON text of a value, what json::Write of
// WriteJSONValue's DOM gives, without building the DOM) and Equal, declared
// in field.h; a source-located value's reader besides.
template <class T>
void ReadYAMLValue(const yaml::Node& n, SrcInfo<T>& out, YAMLReader& r);

// What the scalar codecs share: JSON values hold them as they are (a value
// of another kind is a type mismatch), and equality is the type's own. Each
// scalar codec adds its name and its YAML and compact JSON forms.
template <class T>
struct ScalarCodecBase {
  static Err ReadJSON(const json::Dom& d, T& out, JSONReader& r) {
    if (!json::TryGet(d, out)) return r.TypeMismatch(d, Codec<T>::Name());
    return nullptr;
  }
  static Err WriteJSON(const T& v, json::Dom& out) {
    json::Set(out, v);
    return nullptr;
  }
  static bool Equal(const T& a, const T& b) { return a == b; }
};

// The scalars written as text in both forms and parsed back from it (UUIDs,
// timestamps). C gives the type's Name(), Parse(text) -> Result<T>, Text(v)
// and the YAML tag of the text (kYAMLTag). A YAML node that
// is not a scalar, or text that does not parse, is a mismatch of the
// document; in JSON a value that is not a string is a type mismatch and
// text that does not parse fails with the parse error.
template <class T, class C>
struct TextScalarCodecBase : ScalarCodecBase<T> {
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    if (n.Kind != yaml::NodeKind::Scalar) return r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into " + C::Name());
    auto v = C::Parse(n.Value);
    if (!v) return r.Mismatch(n, v.error().Message());
    out = std::move(*v);
  }
  static Err WriteYAML(const T& v, yaml::Node& out) {
    out = yaml::Node::Scalar(C::Text(v), C::kYAMLTag);
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, T& out, JSONReader& r) {
    std::string text;
    if (!json::TryGet(d, text)) return r.TypeMismatch(d, C::Name());
    auto v = C::Parse(text);
    if (!v) return v.error();
    out = std::move(*v);
    return nullptr;
  }
  static Err WriteJSON(const T& v, json::Dom& out) {
    json::Set(out, C::Text(v));
    return nullptr;
  }
  static Err AppendJSON(const T& v, std::string& out) {
    json::AppendString(out, C::Text(v));
    return nullptr;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, std::string>>> : ScalarCodecBase<T> {
  static std::string Name() { return "string"; }
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    if (n.Kind != yaml::NodeKind::Scalar) return r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into string");
    out = n.Value;  // any scalar's text, as written
  }
  static Err WriteYAML(const T& v, yaml::Node& out) {
    out = yaml::Node::Scalar(v);
    return nullptr;
  }
  static Err AppendJSON(const T& v, std::string& out) {
    json::AppendString(out, v);
    return nullptr;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, bool>>> : ScalarCodecBase<T> {
  static std::string Name() { return "bool"; }
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    std::optional<bool> b;
    if (n.Kind == yaml::NodeKind::Scalar && n.Resolve() == yaml::ScalarType::Bool) b = strutil::ParseYamlBool(n.Value);
    if (b) out = *b;
    else r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into bool");
  }
  static Err WriteYAML(const T& v, yaml::Node& out) {
    out = yaml::Node::Scalar(v ? "true" : "false", "!!bool");
    return nullptr;
  }
  static Err AppendJSON(const T& v, std::string& out) {
    out += v ? "true" : "false";
    return nullptr;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, double>>> : ScalarCodecBase<T> {
  static std::string Name() { return "float64"; }
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    auto t = n.Kind == yaml::NodeKind::Scalar ? n.Resolve() : yaml::ScalarType::String;
    bool ok = (t == yaml::ScalarType::Float || t == yaml::ScalarType::Int) && detail::ParseFloat(n.Value, out);
    if (!ok) r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into float64");
  }
  static Err WriteYAML(const T& v, yaml::Node& out) {
    out = yaml::Node::Scalar(yaml::FormatFloat(v), "!!float");
    return nullptr;
  }
  static Err AppendJSON(const T& v, std::string& out) {
    auto s = json::FormatNumber(v);
    if (!s) return s.error();
    out += *s;
    return nullptr;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, int64_t>>> : ScalarCodecBase<T> {
  static std::string Name() { return "int64"; }
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    bool ok = n.Kind == yaml::NodeKind::Scalar && n.Resolve() == yaml::ScalarType::Int && detail::ParseInt(n.Value, out);
    if (!ok) r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into int64");
  }
  static Err WriteYAML(const T& v, yaml::Node& out) {
    out = yaml::Node::Scalar(std::to_string(v), "!!int");
    return nullptr;
  }
  static Err AppendJSON(const T& v, std::string& out) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return nullptr;
  }
};

template <>
struct Codec<Value> {
  static std::string Name() { return "interface {}"; }
  static void ReadYAML(const yaml::Node& n, Value& out, YAMLReader& r) {
    KeepTree keep(r);  // a free-form value is read whole, its parent lets go of it
    detail::ReadValueYAML(n, out, r);
  }
  static Err WriteYAML(const Value& v, yaml::Node& out) {
    out = detail::WriteValueYAML(v);
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, Value& out, JSONReader&) {
    out = ValueOfJSON(d, JSONNumbers::Double);  // every JSON number is a double
    return nullptr;
  }
  static Err WriteJSON(const Value& v, json::Dom& out) { return detail::WriteValueJSON(v, out); }
  static Err AppendJSON(const Value& v, std::string& out) { return detail::AppendValueJSON(v, out); }
  static bool Equal(const Value& a, const Value& b) { return detail::EqualValue(a, b); }
};

template <class T>
struct Codec<SrcInfo<T>> {
  static std::string Name() { return Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, SrcInfo<T>& out, YAMLReader& r) {
    T fresh{};
    size_t before = r.MismatchCount();
    ReadYAMLValue(n, fresh, r);
    if (r.Stopped() || r.MismatchCount() != before) return;  // never partly filled
    out.Val = std::move(fresh);
    const yaml::Node& d = n.Deref();  // an alias reports its anchor's position
    if (d.Line != 0) out.Line = d.Line;
    if (d.Column != 0) out.Column = d.Column;
    if (!n.HeadComment().empty()) out.HeadComment = n.HeadComment();
    if (!n.LineComment().empty()) out.LineComment = n.LineComment();
    if (!n.FootComment().empty()) out.FootComment = n.FootComment();
  }
  static Err WriteYAML(const SrcInfo<T>& v, yaml::Node& out) {
    if (Err e = WriteYAMLValue(v.Val, out)) return e;
    if (v.HeadComment) out.SetHeadComment(*v.HeadComment);
    if (v.LineComment) out.SetLineComment(*v.LineComment);
    if (v.FootComment) out.SetFootComment(*v.FootComment);
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, SrcInfo<T>& out, JSONReader& r) {
    if (json::IsNull(d)) {
      // null: text, number and record values stay; references, lists and maps become null.
      if constexpr (requires { out.Val.Reset(); }) out.Val.Reset();
      else if constexpr (requires { out.Val.Items; }) out.Val.Items.reset();
      else if constexpr (requires { out.Val.Entries; }) out.Val.Entries.reset();
      return nullptr;
    }
    return ReadJSONValue(d, out.Val, r);
  }
  static Err WriteJSON(const SrcInfo<T>& v, json::Dom& out) { return WriteJSONValue(v.Val, out); }
  static Err AppendJSON(const SrcInfo<T>& v, std::string& out) { return AppendJSONValue(v.Val, out); }
  static bool Equal(const SrcInfo<T>& a, const SrcInfo<T>& b) { return types::Equal(a.Val, b.Val); }
  static void Walk(const SrcInfo<T>& v, Walker& w) {
    w.result.Line = v.Line;
    w.result.Column = v.Column;
    w.result.Resolved = w.i;
    if (!w.Done()) {
      if constexpr (requires { Codec<T>::Walk(v.Val, w); }) Codec<T>::Walk(v.Val, w);
      else if (w.Strict()) w.Fail("the path goes on past a value without keys");
    }
  }
};

// What the codecs of nullable holders (Box, std::optional, Optional) share:
// an empty holder is written as null, a full one as its value.
template <class W>
struct NullableCodecBase {
  static Err WriteYAML(const W& v, yaml::Node& out) {
    if (!v) return out = yaml::Node::Null(), nullptr;
    return WriteYAMLValue(*v, out);
  }
  static Err WriteJSON(const W& v, json::Dom& out) {
    if (!v) return json::SetNull(out), nullptr;
    return WriteJSONValue(*v, out);
  }
  static Err AppendJSON(const W& v, std::string& out) {
    if (!v) return out += "null", nullptr;
    return AppendJSONValue(*v, out);
  }
  static bool Equal(const W& a, const W& b) {
    if (!a || !b) return !a && !b;
    return types::Equal(*a, *b);
  }
};

// The optional holders also read null as empty and walk into a held value.
template <class W, class T>
struct OptionalCodecBase : NullableCodecBase<W> {
  static Err ReadJSON(const json::Dom& d, W& out, JSONReader& r) {
    if (json::IsNull(d)) return out.reset(), nullptr;
    T fresh{};
    if (Err e = ReadJSONValue(d, fresh, r)) return e;
    out = std::move(fresh);
    return nullptr;
  }
  static void Walk(const W& v, Walker& w) {
    if constexpr (requires { Codec<T>::Walk(*v, w); })
      if (v) Codec<T>::Walk(*v, w);
  }
};

template <class T>
struct Codec<Box<T>> : NullableCodecBase<Box<T>> {
  static std::string Name() { return "*" + Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, Box<T>& out, YAMLReader& r) { ReadYAMLValue(n, out.Emplace(), r); }
  static Err ReadJSON(const json::Dom& d, Box<T>& out, JSONReader& r) {
    if (json::IsNull(d)) return out.Reset(), nullptr;
    return ReadJSONValue(d, out.Emplace(), r);
  }
  static void Walk(const Box<T>& v, Walker& w) {
    if (!v) {
      if (w.Strict()) w.Fail("the path goes on past a null value");
      return;
    }
    if constexpr (requires { Codec<T>::Walk(*v, w); }) Codec<T>::Walk(*v, w);
    else if (w.Strict()) w.Fail("the path goes on past a value without keys");
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodecBase<std::optional<T>, T> {
  static std::string Name() { return Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, std::optional<T>& out, YAMLReader& r) {
    T fresh{};
    ReadYAMLValue(n, fresh, r);
    out = std::move(fresh);
  }
};

template <class T>
struct Codec<Optional<T>> : OptionalCodecBase<Optional<T>, T> {
  static std::string Name() { return Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, Optional<T>& out, YAMLReader& r) { ReadYAMLValue(n, out.emplace(), r); }
};

template <class T>
struct Codec<List<T>> {
  static std::string Name() { return "[]" + Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, List<T>& out, YAMLReader& r) {
    if (n.Kind != yaml::NodeKind::Sequence) return r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into " + Name());
    out.Items.emplace();
    out.Items->reserve(n.Content.size());
    for (const yaml::Node& item : n.Content) {
      if (r.Stopped()) return;
      out.Items->emplace_back();
      if (!item.IsNull()) Codec<SrcInfo<T>>::ReadYAML(item, out.Items->back(), r);
      r.Done(item);
    }
  }
  static Err WriteYAML(const List<T>& v, yaml::Node& out) {
    out = yaml::Node::Sequence();
    for (const auto& e : v) {
      yaml::Node item;
      if (Err err = Codec<SrcInfo<T>>::WriteYAML(e, item)) return err;
      out.Content.push_back(std::move(item));
    }
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, List<T>& out, JSONReader& r) {
    if (!json::IsArray(d)) return r.TypeMismatch(d, Name());
    out.Items.emplace();
    for (size_t i = 0, n = json::Size(d); i < n; ++i) {
      out.Items->emplace_back();
      r.path.push_back(std::to_string(i));
      const json::Dom& item = json::At(d, i);
      Err e = Codec<SrcInfo<T>>::ReadJSON(item, out.Items->back(), r);
      r.path.pop_back();
      if (e) return e;
      r.Done(item);
    }
    return nullptr;
  }
  static Err WriteJSON(const List<T>& v, json::Dom& out) {
    if (!v.IsSet()) return json::SetNull(out), nullptr;
    json::SetArray(out);
    for (const auto& e : v)
      if (Err err = json::PushBack(out, [&](json::Dom& item) { return Codec<SrcInfo<T>>::WriteJSON(e, item); })) return err;
    return nullptr;
  }
  static Err AppendJSON(const List<T>& v, std::string& out) {
    if (!v.IsSet()) return out += "null", nullptr;
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      if (Err err = AppendJSONValue(e.Val, out)) return err;
    }
    out += ']';
    return nullptr;
  }
  static bool Equal(const List<T>& a, const List<T>& b) {
    if (a.IsSet() != b.IsSet() || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!types::Equal(a[i], b[i])) return false;
    return true;
  }
  static void Walk(const List<T>& v, Walker& w) {
    const PathStep& s = w.Step();
    if (!w.Strict()) {
      if (!s.Index || *s.Index >= v.size()) return;
      ++w.i;
      Codec<SrcInfo<T>>::Walk(v[*s.Index], w);
      return;
    }
    if (!s.Index) return w.Fail(Sprintf("key %q given for a list", s.Key));
    if (*s.Index >= v.size()) return w.Fail(Sprintf("index %d out of range (%d elements)", *s.Index, v.size()));
    ++w.i;
    const SrcInfo<T>& e = v[*s.Index];
    w.result.Line = e.Line;
    w.result.Column = e.Column;
    w.result.Resolved = w.i;
    // The element's wrapper is not entered: keys after it select nothing.
    for (; !w.Done(); ++w.i)
      if (w.Step().Index) return w.Fail(Sprintf("index %d given for a list element", *w.Step().Index));
  }
};

template <class T>
struct Codec<Map<T>> {
  static std::string Name() { return "map[string]" + Codec<T>::Name(); }
  static void ReadYAML(const yaml::Node& n, Map<T>& out, YAMLReader& r) {
    if (n.Kind != yaml::NodeKind::Mapping) return r.Mismatch(n, "cannot unmarshal " + detail::Describe(n) + " into " + Name());
    detail::CheckDuplicateKeys(n, r);
    out.Entries.emplace();
    out.Entries->reserve(n.Content.size() / 2);
    for (size_t i = 0; i + 1 < n.Content.size() && !r.Stopped(); i += 2) {
      const yaml::Node& k = n.Content[i].Deref();
      const yaml::Node& v = n.Content[i + 1];
      if (k.Kind != yaml::NodeKind::Scalar) {
        r.Mismatch(k, "cannot unmarshal " + detail::Describe(k) + " into string");
        continue;
      }
      T val{};
      if (!v.IsNull()) ReadYAMLValue(v, val, r);
      r.Done(v);
      // A null key ("~", "null" or none) is the empty text, as a null value is.
      out.Set(k.IsNull() ? std::string() : k.Value, std::move(val));  // a repeated key: the last one stands
    }
  }
  // The entries in the order YAML has them: natural order of the keys.
  static std::vector<const std::pair<std::string, T>*> YAMLOrder(const Map<T>& v) {
    std::vector<const std::pair<std::string, T>*> sorted;
    for (const auto& e : v) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return yaml::NaturalLess(a->first, b->first); });
    return sorted;
  }
  static Err WriteYAML(const Map<T>& v, yaml::Node& out) {
    out = yaml::Node::Mapping();
    for (auto* e : YAMLOrder(v)) {
      yaml::Node val;
      if (Err err = WriteYAMLValue(e->second, val)) return err;
      out.Content.push_back(yaml::Node::Scalar(e->first));
      out.Content.push_back(std::move(val));
    }
    return nullptr;
  }
  static Err ReadJSON(const json::Dom& d, Map<T>& out, JSONReader& r) {
    if (!json::IsObject(d)) return r.TypeMismatch(d, Name());
    out.Entries.emplace();
    return json::ForEachMember(d, [&](const std::string& k, const json::Dom& v) -> Err {
      T val{};
      r.path.push_back(k);
      Err e = json::IsNull(v) ? Err() : ReadJSONValue(v, val, r);
      r.path.pop_back();
      if (e) return e;
      r.Done(v);
      out.Set(k, std::move(val));
      return nullptr;
    });
  }
  static Err WriteJSON(const Map<T>& v, json::Dom& out) {
    if (!v.IsSet()) return json::SetNull(out), nullptr;
    std::vector<const std::pair<std::string, T>*> sorted;
    for (const auto& e : v) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    json::SetObject(out);
    for (auto* e : sorted)
      if (Err err = json::SetMember(out, e->first, [&](json::Dom& val) { return WriteJSONValue(e->second, val); })) return err;
    return nullptr;
  }
  static Err AppendJSON(const Map<T>& v, std::string& out) {
    if (!v.IsSet()) return out += "null", nullptr;
    std::vector<const std::pair<std::string, T>*> sorted;
    sorted.reserve(v.size());
    for (const auto& e : v) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i + 1 < sorted.size() && sorted[i + 1]->first == sorted[i]->first) continue;  // the last one stands
      if (!first) out += ',';
      first = false;
      json::AppendString(out, sorted[i]->first);
      out += ':';
      if (Err err = AppendJSONValue(sorted[i]->second, out)) return err;
    }
    out += '}';
    return nullptr;
  }
  static bool Equal(const Map<T>& a, const Map<T>& b) {
    if (a.IsSet() != b.IsSet() || a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      const T* o = b.Find(k);
      if (!o || !types::Equal(v, *o)) return false;
    }
    return true;
  }
  static void Walk(const Map<T>& v, Walker& w) {
    const PathStep& s = w.Step();
    if (s.Index) {
      if (w.Strict()) w.Fail(Sprintf("index %d given for a map", *s.Index));
      return;
    }
    const T* e = v.Find(s.Key);
    if (!e) {
      if (!w.Strict()) return;
      ++w.i;  // skipped, as a key a record does not have
      if (!w.Done()) Walk(v, w);
      return;
    }
    ++w.i;
    w.result.Resolved = w.i;  // elements are not wrapped: the map's position stands
    if constexpr (requires { Codec<T>::Walk(*e, w); })
      if (!w.Done()) Codec<T>::Walk(*e, w);
  }
};

namespace detail {

template <class M>
constexpr bool kIsOptional = false;
template <class M>
constexpr bool kIsOptional<std::optional<M>> = true;
template <class M>
constexpr bool kIsOptional<Optional<M>> = true;

// Comments written above a key, or after a key whose value is a block,
// belong to the member: keep them on its wrapper. Members that are not
// wrapped (declared first, so that an optional plain member finds it) keep
// none.
template <class T>
void KeyComments(T&, const yaml::Node&) {}
template <class T>
void KeyComments(SrcInfo<T>& w, const yaml::Node& key) {
  if (!w.HeadComment && !key.HeadComment().empty()) w.HeadComment = key.HeadComment();
  if (!w.LineComment && !key.LineComment().empty()) w.LineComment = key.LineComment();
}
template <class T>
void KeyComments(std::optional<T>& w, const yaml::Node& key) {
  if (w) KeyComments(*w, key);
}
template <class T>
void KeyComments(Optional<T>& w, const yaml::Node& key) {
  if (w) KeyComments(*w, key);
}
template <class R, class F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, R::Fields());
}
// A record's walk through its members (nothing for other types).
template <class T>
void WalkRecord(const T& v, Walker& w);

// The record codecs run on tables: a record's table lists its fields, each
// with its key, where its member is in a record, and the operations of the
// member's type. The loops over a table are plain functions (record.cpp),
// shared by every record; what is compiled for a record is its table and one
// small function a field, and for a member type the few functions of its
// operations, shared by every field of that type.
struct MemberOps {
  // Reads the value node v (not null) into the member, and keeps the comments
  // of its key.
  void (*readYAML)(const yaml::Node& v, const yaml::Node& key, void* m, YAMLReader& r);
  Err (*writeYAML)(const void* m, yaml::Node& out);
  Err (*readJSON)(const json::Dom& d, void* m, JSONReader& r);
  Err (*writeJSON)(const void* m, json::Dom& out);
  Err (*appendJSON)(const void* m, std::string& out);
  bool (*equal)(const void* a, const void* b);
  bool (*present)(const void* m);        // false for an absent optional member
  void (*walk)(const void* m, Walker& w);  // null for a value a walk does not enter
};

template <class M>
struct MemberFns {
  static const M& Of(const void* m) { return *static_cast<const M*>(m); }
  static M& Of(void* m) { return *static_cast<M*>(m); }
  static void ReadYAML(const yaml::Node& v, const yaml::Node& key, void* m, YAMLReader& r) {
    ReadYAMLValue(v, Of(m), r);
    KeyComments(Of(m), key);
  }
  static Err WriteYAML(const void* m, yaml::Node& out) { return WriteYAMLValue(Of(m), out); }
  static Err ReadJSON(const json::Dom& d, void* m, JSONReader& r) { return ReadJSONValue(d, Of(m), r); }
  static Err WriteJSON(const void* m, json::Dom& out) { return WriteJSONValue(Of(m), out); }
  static Err AppendJSON(const void* m, std::string& out) { return AppendJSONValue(Of(m), out); }
  static bool Equal(const void* a, const void* b) { return types::Equal(Of(a), Of(b)); }
  static bool Present(const void* m) {
    if constexpr (kIsOptional<M>) return static_cast<bool>(Of(m));
    return true;
  }
  static void Walk(const void* m, Walker& w) { Codec<M>::Walk(Of(m), w); }
};

template <class M>
inline constexpr MemberOps kMemberOps{
    &MemberFns<M>::ReadYAML,  &MemberFns<M>::WriteYAML, &MemberFns<M>::ReadJSON, &MemberFns<M>::WriteJSON,
    &MemberFns<M>::AppendJSON, &MemberFns<M>::Equal,    &MemberFns<M>::Present,
    [] {
      if constexpr (requires(const M& m, Walker& w) { Codec<M>::Walk(m, w); }) return &MemberFns<M>::Walk;
      return static_cast<void (*)(const void*, Walker&)>(nullptr);
    }(),
};

// One row of a record's table. The loops pass records untyped; a const
// record's members are only read.
struct FieldEntry {
  std::string_view key;
  void* (*member)(void* rec);
  const MemberOps* ops;
  const void* Of(const void* rec) const { return member(const_cast<void*>(rec)); }
  void* Of(void* rec) const { return member(rec); }
};
using FieldTable = std::span<const FieldEntry>;

template <class R, size_t I>
struct FieldAt {
  static constexpr auto field = std::get<I>(R::Fields());
  using Member = std::remove_cvref_t<decltype(std::declval<R&>().*(field.Member))>;
  static void* Of(void* rec) { return &(static_cast<R*>(rec)->*(field.Member)); }
};

template <class R, size_t... I>
constexpr auto MakeFieldTable(std::index_sequence<I...>) {
  return std::array<FieldEntry, sizeof...(I)>{
      FieldEntry{FieldAt<R, I>::field.Key, &FieldAt<R, I>::Of, &kMemberOps<typename FieldAt<R, I>::Member>}...};
}

template <class R>
inline constexpr auto kFieldTable = MakeFieldTable<R>(std::make_index_sequence<std::tuple_size_v<decltype(R::Fields())>>());

// The row of a JSON key: the field with that key exactly, else one with it
// in another ASCII letter case; null when no field has it.
const FieldEntry* FieldOfJSONKey(FieldTable fields, std::string_view key);
// Calls f(field) for the field of R that a JSON key names (FieldOfJSONKey);
// false when no field has it.
template <class R, class F>
bool ForFieldOfJSONKey(std::string_view key, F&& f) {
  const FieldEntry* row = FieldOfJSONKey(kFieldTable<R>, key);
  if (!row) return false;
  const size_t at = static_cast<size_t>(row - kFieldTable<R>.data());
  size_t i = 0;
  ForEachField<R>([&](const auto& field) {
    if (i++ == at) f(field);
  });
  return true;
}

void ReadRecordYAML(FieldTable fields, const std::type_info& type, const yaml::Node& n, void* out, YAMLReader& r);
Err WriteRecordYAML(FieldTable fields, const void* v, yaml::Node& out);
Err ReadRecordJSON(FieldTable fields, const std::type_info& type, const json::Dom& d, void* out, JSONReader& r);
Err WriteRecordJSON(FieldTable fields, const void* v, json::Dom& out);
Err AppendRecordJSON(FieldTable fields, const void* v, std::string& out);
bool EqualRecords(FieldTable fields, const void* a, const void* b);
void WalkRecordFields(FieldTable fields, const std::type_info& type, const void* v, Walker& w);

}  // namespace detail

template <IsRecord R>
struct Codec<R> {
  static std::string Name() { return detail::TypeName(typeid(R)); }
  static void ReadYAML(const yaml::Node& n, R& out, YAMLReader& r) {
    detail::ReadRecordYAML(detail::kFieldTable<R>, typeid(R), n, &out, r);
  }
  static Err WriteYAML(const R& v, yaml::Node& out) { return detail::WriteRecordYAML(detail::kFieldTable<R>, &v, out); }
  static Err ReadJSON(const json::Dom& d, R& out, JSONReader& r) {
    return detail::ReadRecordJSON(detail::kFieldTable<R>, typeid(R), d, &out, r);
  }
  static Err WriteJSON(const R& v, json::Dom& out) { return detail::WriteRecordJSON(detail::kFieldTable<R>, &v, out); }
  static Err AppendJSON(const R& v, std::string& out) { return detail::AppendRecordJSON(detail::kFieldTable<R>, &v, out); }
  static bool Equal(const R& a, const R& b) { return detail::EqualRecords(detail::kFieldTable<R>, &a, &b); }
  // Out of line (detail::WalkRecord), so that a record's walk can be
  // compiled once (instantiate.h).
  static void Walk(const R& v, Walker& w) { detail::WalkRecord(v, w); }
};

template <HasHooks T>
  requires(!IsRecord<T>)
struct Codec<T> {
  static std::string Name() { return detail::TypeName(typeid(T)); }
  // Hooks may read a node more than once: their nodes stay whole.
  static void ReadYAML(const yaml::Node& n, T& out, YAMLReader& r) {
    KeepTree keep(r);
    out.ReadYAML(n, r);
  }
  static Err WriteYAML(const T& v, yaml::Node& out) { return v.WriteYAML(out); }
  static Err ReadJSON(const json::Dom& d, T& out, JSONReader& r) {
    KeepTree keep(r);
    return out.ReadJSON(d, r);
  }
  static Err WriteJSON(const T& v, json::Dom& out) { return v.WriteJSON(out); }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static void Walk(const T& v, Walker& w)
    requires requires { v.Walk(w); }
  {
    v.Walk(w);
  }
};

namespace detail {
template <class T>
void WalkRecord(const T& v, Walker& w) {
  if constexpr (IsRecord<T>) WalkRecordFields(kFieldTable<T>, typeid(T), &v, w);
}
}  // namespace detail

// ---- generic entry points ----

template <class T>
void ReadYAMLValue(const yaml::Node& n, T& out, YAMLReader& r) {
  if (r.Stopped()) return;
  if (++r.depth > YAMLReader::kMaxDepth) {
    r.Stop(Errorf("yaml: line %d: exceeded max depth of %d", n.Line, YAMLReader::kMaxDepth));
  } else if (n.Kind == yaml::NodeKind::Alias) {
    // The target is a const copy of the anchored node, shared by every
    // alias of it: it is read, never taken apart.
    KeepTree keep(r);
    Codec<T>::ReadYAML(n.Deref(), out, r);
  } else {
    Codec<T>::ReadYAML(n, out, r);
  }
  --r.depth;
}
// SrcInfo wants the node itself (an alias keeps its own comments).
template <class T>
void ReadYAMLValue(const yaml::Node& n, SrcInfo<T>& out, YAMLReader& r) {
  if (r.Stopped()) return;
  Codec<SrcInfo<T>>::ReadYAML(n, out, r);
}
template <class T>
Err WriteYAMLValue(const T& v, yaml::Node& out) {
  return Codec<T>::WriteYAML(v, out);
}
template <class T>
Err ReadJSONValue(const json::Dom& d, T& out, JSONReader& r) {
  if (json::IsNull(d)) {
    // JSON null: references, lists and maps become null; text, numbers,
    // booleans and records keep what they had.
    if constexpr (detail::kIsOptional<T>) out.reset();
    else if constexpr (requires { out.Reset(); }) out.Reset();
    else if constexpr (requires { out.Items.reset(); }) out.Items.reset();
    else if constexpr (requires { out.Entries.reset(); }) out.Entries.reset();
    else if constexpr (requires { out.Val; }) return Codec<T>::ReadJSON(d, out, r);
    else if constexpr (std::is_same_v<T, Value>) out = Value();
    return nullptr;
  }
  return Codec<T>::ReadJSON(d, out, r);
}
template <class T>
Err WriteJSONValue(const T& v, json::Dom& out) {
  return Codec<T>::WriteJSON(v, out);
}
template <class T>
Err AppendJSONValue(const T& v, std::string& out) {
  if constexpr (requires { Codec<T>::AppendJSON(v, out); }) {
    return Codec<T>::AppendJSON(v, out);
  } else {
    // Types with their own codec write a DOM: small values, written as text here.
    auto text = json::WriteFilled([&](json::Dom& d) { return Codec<T>::WriteJSON(v, d); });
    if (!text) return text.error();
    out += *text;
    return nullptr;
  }
}
template <class T>
bool Equal(const T& a, const T& b) {
  return Codec<T>::Equal(a, b);
}

// ---- whole values ----

// Decodes a document's root node into out, leniently; every mismatch is
// collected and reported once (yaml::TypeError). A null root leaves out as is.
template <class T>
Err ReadYAML(const yaml::Node& root, T& out) {
  if (root.IsNull()) return nullptr;
  YAMLReader r;
  ReadYAMLValue(root, out, r);
  return r.Result();
}

// ReadYAML that takes the tree apart as it goes (YAMLReader::release): each
// value node is reset once decoded, so that the tree and the record are not
// both held at full size. Same results and errors as ReadYAML; the tree is
// left with its keys and empty values, for the caller to drop.
template <class T>
Err ReadYAMLReleasing(yaml::Node& root, T& out) {
  if (root.IsNull()) return nullptr;
  YAMLReader r;
  r.release = true;
  ReadYAMLValue(root, out, r);
  return r.Result();
}

template <class T>
Result<yaml::Node> WriteYAML(const T& v) {
  yaml::Node n;
  if (Err e = WriteYAMLValue(v, n)) return Fail(e);
  return n;
}

template <class T>
Err ReadJSONDom(const json::Dom& d, T& out) {
  JSONReader r;
  return ReadJSONValue(d, out, r);
}

// ReadJSONDom that sets each member and item of d to null once decoded
// (JSONReader::release), so that the DOM and the record are not both held
// at full size. Same results and errors as ReadJSONDom; d is left for the
// caller to drop.
template <class T>
Err ReadJSONDomReleasing(json::Dom& d, T& out) {
  JSONReader r;
  r.release = true;
  return ReadJSONValue(d, out, r);
}

template <class T>
Err ReadJSON(std::string_view text, T& out) {
  return json::WithParsed(text, [&](const json::Dom& d) { return ReadJSONDom(d, out); });
}

// The DOM's type is a parameter, so that only the files calling this need
// the full DOM (json.h).
template <class T, class Dom = json::Dom>
Result<Dom> WriteJSONDom(const T& v) {
  Dom d;
  if (Err e = WriteJSONValue(v, d)) return Fail(e);
  return d;
}

template <class T>
Result<std::string> WriteJSON(const T& v, const json::WriteOptions& opts = {}) {
  if (opts.Indent.empty() && opts.Prefix.empty() && opts.EscapeHTML) {
    std::string out;
    if (Err e = AppendJSONValue(v, out)) return Fail(e);
    return out;
  }
  return json::WriteFilled([&](json::Dom& d) { return WriteJSONValue(v, d); }, opts);
}

// Converts a value into another type through its JSON text: keys the target
// does not declare are dropped; positions and comments are left behind.
template <class To, class From>
Result<To> Cast(const From& v) {
  auto text = WriteJSON(v);
  if (!text) return Fail(text.error());
  To out{};
  if (Err e = ReadJSON(*text, out)) return Fail(e);
  return out;
}

// Copies what the JSON form of src carries into dst.
template <class From, class To>
Err DeepCopy(const From& src, To& dst) {
  auto text = WriteJSON(src);
  if (!text) return text.error();
  return ReadJSON(*text, dst);
}

// Follows a path of keys (a key matches the first member, in declared order,
// whose key begins with it) and list indexes from root, and returns the
// position of the last wrapper reached.
template <class T>
WalkResult Walk(const T& root, std::span<const PathStep> path, WalkRules rules = WalkRules::Prefix) {
  Walker w(path, rules);
  if constexpr (requires { Codec<T>::Walk(root, w); }) {
    if constexpr (requires { root.Val; }) {
      Codec<T>::Walk(root, w);
    } else if (!w.Done()) {
      Codec<T>::Walk(root, w);
    }
  }
  return w.result;
}

}  // namespace qox::types
