// SrcInfo<T>: a value together with where it was read from. Every member of
// every configuration document and metadata record is held in one.
//
// How records hold their members (see record.h for the field tables):
//   required       SrcInfo<T>                 always written, empty when missing
//   optional       Opt<T>                     absent / present-null / value
//   list           SrcInfo<List<T>>           each element wrapped as well
//   map            SrcInfo<Map<T>>            elements not wrapped
//   optional list  Opt<List<T>>, optional map Opt<Map<T>>
//   free-form      Opt<Value> (or SrcInfo<Value>)
//   recursive      Opt<Self> (Box inside keeps the record finite)
// T is std::string (named text types are aliases of it), bool, double,
// int64_t, Value, a record, List<...> or Map<...>.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/json/key_index.h"

namespace qox::types {

// An optional 1-based line or column in four bytes; reads like
// std::optional<int64_t> (if (p), *p, p == 3, p = 7, p = std::nullopt).
class Pos {
 public:
  constexpr Pos() = default;
  constexpr Pos(std::nullopt_t) {}
  template <std::integral I>
  constexpr Pos(I v) : v_(Clamp(static_cast<int64_t>(v))) {}
  template <std::integral I>
  constexpr Pos(const std::optional<I>& o) : v_(o ? Clamp(static_cast<int64_t>(*o)) : kNone) {}

  constexpr bool has_value() const { return v_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr int64_t operator*() const { return v_; }
  constexpr int64_t value() const { return v_; }
  constexpr int64_t value_or(int64_t d) const { return has_value() ? v_ : d; }
  constexpr void reset() { v_ = kNone; }
  constexpr operator std::optional<int64_t>() const {
    return has_value() ? std::optional<int64_t>(v_) : std::nullopt;
  }
  friend constexpr bool operator==(const Pos& a, const Pos& b) { return a.v_ == b.v_; }

 private:
  static constexpr int32_t kNone = INT32_MIN;
  static constexpr int32_t Clamp(int64_t v) {
    return v <= INT32_MIN ? INT32_MIN + 1 : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  }
  int32_t v_ = kNone;
};

// An optional text in four bytes; reads like std::optional<std::string>
// (if (t), *t, t->size(), t == "x", t = s, t = std::nullopt). Texts are
// interned for the life of the process: comments and file paths, which are
// few and shared by many values. Safe to read and set from any thread.
class Text {
 public:
  Text() = default;
  Text(std::nullopt_t) {}
  Text(std::string_view s) : id_(Intern(s)) {}
  Text(const std::string& s) : id_(Intern(s)) {}
  Text(const char* s) : id_(Intern(s)) {}
  Text(const std::optional<std::string>& o) : id_(o ? Intern(*o) : 0) {}

  bool has_value() const { return id_ != 0; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return Get(id_); }
  const std::string* operator->() const { return &Get(id_); }
  std::string value_or(std::string_view d) const { return has_value() ? Get(id_) : std::string(d); }
  void reset() { id_ = 0; }
  const std::string& emplace(std::string_view s) {
    id_ = Intern(s);
    return Get(id_);
  }
  operator std::optional<std::string>() const { return has_value() ? std::optional<std::string>(Get(id_)) : std::nullopt; }

  friend bool operator==(const Text& a, const Text& b) { return a.id_ == b.id_; }
  friend bool operator==(const Text& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const Text& a, const std::string& b) { return a.has_value() && Get(a.id_) == b; }
  friend bool operator==(const Text& a, std::string_view b) { return a.has_value() && Get(a.id_) == b; }
  friend bool operator==(const Text& a, const char* b) { return a.has_value() && Get(a.id_) == b; }

 private:
  static uint32_t Intern(std::string_view s);
  static const std::string& Get(uint32_t id);
  uint32_t id_ = 0;  // 0: no text
};

template <class T>
struct SrcInfo {
  T Val{};
  Pos Line;              // 1-based line of the value's node
  Pos Column;            // 1-based column
  Text HeadComment;      // comment lines above, with "#"
  Text LineComment;      // comment at the end of the line
  Text FootComment;      // comment lines below
  Text FilePath;         // set by document readers on the whole document
};

// A wrapper with no position, comments or file path.
template <class T>
SrcInfo<T> SrcInfoVal(T v) {
  SrcInfo<T> s;
  s.Val = std::move(v);
  return s;
}

// A nullable, deep-copying owner of one T. Lets a record hold itself.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T v) : p_(new T(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Box& operator=(const Box& o) {
    if (this != &o) Replace(o.p_ ? new T(*o.p_) : nullptr);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) Replace(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~Box() { delete p_; }

  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  T* get() { return p_; }
  const T* get() const { return p_; }
  // Makes a fresh value (replacing any) and returns it.
  T& Emplace() {
    Replace(new T());
    return *p_;
  }
  void Reset() { Replace(nullptr); }

 private:
  // An owning raw pointer rather than std::unique_ptr: every record type
  // holds several of these, and each unique_ptr type brings a dozen more
  // functions for the compiler to instantiate and emit.
  void Replace(T* p) { delete std::exchange(p_, p); }
  T* p_ = nullptr;
};

// An optional value kept on the heap: reads like std::optional<W>, and costs
// one pointer while empty. Records have many optional members of which few
// are set; this keeps an unset one small. Copies are deep.
template <class W>
class Optional {
 public:
  using value_type = W;
  Optional() = default;
  Optional(std::nullopt_t) {}
  Optional(const W& v) : p_(new W(v)) {}
  Optional(W&& v) : p_(new W(std::move(v))) {}
  Optional(const Optional& o) : p_(o.p_ ? new W(*o.p_) : nullptr) {}
  Optional(Optional&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Optional& operator=(const Optional& o) {
    if (this != &o) Replace(o.p_ ? new W(*o.p_) : nullptr);
    return *this;
  }
  Optional& operator=(Optional&& o) noexcept {
    if (this != &o) Replace(std::exchange(o.p_, nullptr));
    return *this;
  }
  Optional& operator=(std::nullopt_t) {
    Replace(nullptr);
    return *this;
  }
  Optional& operator=(const W& v) { return *this = Optional(v); }
  Optional& operator=(W&& v) { return *this = Optional(std::move(v)); }
  ~Optional() { delete p_; }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  W& operator*() { return *p_; }
  const W& operator*() const { return *p_; }
  W* operator->() { return p_; }
  const W* operator->() const { return p_; }
  W& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const W& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  void reset() { Replace(nullptr); }
  template <class... A>
  W& emplace(A&&... args) {
    Replace(new W(std::forward<A>(args)...));
    return *p_;
  }
  friend bool operator==(const Optional& a, std::nullopt_t) { return !a.has_value(); }

 private:
  // An owning raw pointer, as in Box.
  void Replace(W* p) { delete std::exchange(p_, p); }
  W* p_ = nullptr;
};

// An optional member: std::nullopt is absent; a wrapper holding an empty Box
// is present with the value null; otherwise present with a value.
template <class T>
using Opt = Optional<SrcInfo<Box<T>>>;

// A present optional member holding v, with no position.
template <class T>
Opt<T> SrcInfoPtr(T v) {
  return SrcInfo<Box<T>>{.Val = Box<T>(std::move(v))};
}
// A present optional member holding null.
template <class T>
Opt<T> SrcInfoNull() {
  return SrcInfo<Box<T>>{};
}

// A list whose elements are wrapped. Never set (Items empty optional) is
// written as [] in YAML and null in JSON; set-but-empty as [] in both.
template <class T>
struct List {
  std::optional<std::vector<SrcInfo<T>>> Items;

  List() = default;
  // A set list of unwrapped values.
  static List Of(std::vector<T> vals) {
    List l;
    l.Items.emplace();
    for (auto& v : vals) l.Items->push_back(SrcInfoVal(std::move(v)));
    return l;
  }
  bool IsSet() const { return Items.has_value(); }
  size_t size() const { return Items ? Items->size() : 0; }
  bool empty() const { return size() == 0; }
  // Iteration over a never-set list yields nothing.
  const SrcInfo<T>* begin() const { return Items ? Items->data() : nullptr; }
  const SrcInfo<T>* end() const { return Items ? Items->data() + Items->size() : nullptr; }
  SrcInfo<T>* begin() { return Items ? Items->data() : nullptr; }
  SrcInfo<T>* end() { return Items ? Items->data() + Items->size() : nullptr; }
  const SrcInfo<T>& operator[](size_t i) const { return (*Items)[i]; }
  SrcInfo<T>& operator[](size_t i) { return (*Items)[i]; }
  // Appends an unwrapped value (the list becomes set).
  SrcInfo<T>& Add(T v) {
    if (!Items) Items.emplace();
    Items->push_back(SrcInfoVal(std::move(v)));
    return Items->back();
  }
};

template <class T>
struct Map;

// The entries of a Map, read and changed like a
// std::optional<std::vector<std::pair<std::string, T>>>. It carries the
// map's key index: every access that can change the entries (non-const *,
// ->, emplace, reset, assignment) sets the index aside, and the map builds
// it again when it next needs it. It takes no more room than the optional
// it stands for: the word that would hold the optional's flag holds the
// state or the index.
template <class Entry>
class MapEntries {
 public:
  using Vector = std::vector<Entry>;
  MapEntries() = default;
  MapEntries(std::nullopt_t) {}
  MapEntries(Vector v) : v_(std::move(v)), state_(kSet) {}
  MapEntries(const MapEntries& o) : v_(o.v_), state_(o.state_ == kUnset ? kUnset : kSet) {
    if (const json::KeyIndex* i = o.Index()) state_ = reinterpret_cast<uintptr_t>(new json::KeyIndex(*i));
  }
  MapEntries(MapEntries&& o) noexcept : v_(std::move(o.v_)), state_(std::exchange(o.state_, kUnset)) {}
  MapEntries& operator=(const MapEntries& o) {
    if (this != &o) *this = MapEntries(o);
    return *this;
  }
  MapEntries& operator=(MapEntries&& o) noexcept {
    if (this != &o) {
      DropIndex();
      v_ = std::move(o.v_);
      state_ = std::exchange(o.state_, kUnset);
    }
    return *this;
  }
  ~MapEntries() { DropIndex(); }

  bool has_value() const { return state_ != kUnset; }
  explicit operator bool() const { return has_value(); }
  const Vector& operator*() const { return v_; }
  const Vector* operator->() const { return &v_; }
  Vector& operator*() { return Changing(); }
  Vector* operator->() { return &Changing(); }
  Vector& emplace() {
    DropIndex();
    Vector().swap(v_);
    state_ = kSet;
    return v_;
  }
  void reset() {
    DropIndex();
    Vector().swap(v_);
    state_ = kUnset;
  }

 private:
  template <class T>
  friend struct Map;
  static constexpr uintptr_t kUnset = 0, kSet = 1;  // any other state: set, with this index

  json::KeyIndex* Index() const {
    return state_ > kSet ? reinterpret_cast<json::KeyIndex*>(state_) : nullptr;
  }
  void SetIndex(std::unique_ptr<json::KeyIndex> i) {
    DropIndex();
    state_ = reinterpret_cast<uintptr_t>(i.release());
  }
  void DropIndex() {
    if (json::KeyIndex* i = Index()) {
      delete i;
      state_ = kSet;
    }
  }
  Vector& Changing() {
    DropIndex();
    return v_;
  }

  Vector v_;
  uintptr_t state_ = kUnset;
};

// A map from text keys to unwrapped elements, in the order read or added
// (writers sort: YAML in natural order, JSON in byte order).
//
// Maps of more than a few entries keep an index of their keys, so that Set
// and Find cost the same whatever the size. Set keeps the index up to date;
// changing the entries otherwise (through Entries, or through non-const
// iteration) sets it aside until the next Set or non-const Find builds it
// again (const Find never changes the map: without an index it scans).
template <class T>
struct Map {
  using Entry = std::pair<std::string, T>;
  MapEntries<Entry> Entries;

  // Maps from this many entries up keep an index.
  static constexpr size_t kIndexFrom = 64;

  bool IsSet() const { return Entries.has_value(); }
  size_t size() const { return Entries.v_.size(); }
  bool empty() const { return size() == 0; }
  const Entry* begin() const { return Entries.v_.data(); }
  const Entry* end() const { return Entries.v_.data() + Entries.v_.size(); }
  Entry* begin() { return Entries.Changing().data(); }
  Entry* end() { return Entries.Changing().data() + Entries.v_.size(); }
  // The element of the first entry with this key.
  const T* Find(std::string_view key) const {
    if (const json::KeyIndex* index = Entries.Index()) {
      size_t i = index->Lookup(&Entries.v_, key);
      return i == json::KeyIndex::npos ? nullptr : &Entries.v_[i].second;
    }
    for (const auto& e : Entries.v_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  T* Find(std::string_view key) {
    if (!Entries.Index()) Reindex();
    return const_cast<T*>(std::as_const(*this).Find(key));
  }
  // Sets key to v (the map becomes set).
  T& Set(std::string key, T v) {
    if (!Entries.has_value()) Entries.state_ = MapEntries<Entry>::kSet;
    if (T* p = Find(key)) return *p = std::move(v);
    auto& entries = Entries.v_;
    entries.emplace_back(std::move(key), std::move(v));
    if (json::KeyIndex* index = Entries.Index(); index && json::KeyIndex::Fits(entries.size()))
      index->Append(&entries);
    else
      Reindex();
    return entries.back().second;
  }

 private:
  static std::string_view KeyAt(const void* entries, size_t i) {
    return (*static_cast<const std::vector<Entry>*>(entries))[i].first;
  }
  void Reindex() {
    size_t n = size();
    if (n < kIndexFrom || !json::KeyIndex::Fits(n)) {
      Entries.DropIndex();
      return;
    }
    json::KeyIndex* index = Entries.Index();
    if (!index) {
      Entries.SetIndex(std::make_unique<json::KeyIndex>(&KeyAt));
      index = Entries.Index();
    }
    index->Build(&Entries.v_, n);
  }
};

}  // namespace qox::types
