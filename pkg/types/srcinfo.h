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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qox::types {

template <class T>
struct SrcInfo {
  T Val{};
  std::optional<int64_t> Line;    // 1-based line of the value's node
  std::optional<int64_t> Column;  // 1-based column
  std::optional<std::string> HeadComment;  // comment lines above, with "#"
  std::optional<std::string> LineComment;  // comment at the end of the line
  std::optional<std::string> FootComment;  // comment lines below
  std::optional<std::string> FilePath;     // set by document readers on the whole document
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
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  // Makes a fresh value (replacing any) and returns it.
  T& Emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void Reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

// An optional member: std::nullopt is absent; a wrapper holding an empty Box
// is present with the value null; otherwise present with a value.
template <class T>
using Opt = std::optional<SrcInfo<Box<T>>>;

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

// A map from text keys to unwrapped elements, in the order read or added
// (writers sort: YAML in natural order, JSON in byte order).
template <class T>
struct Map {
  std::optional<std::vector<std::pair<std::string, T>>> Entries;

  bool IsSet() const { return Entries.has_value(); }
  size_t size() const { return Entries ? Entries->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::pair<std::string, T>* begin() const { return Entries ? Entries->data() : nullptr; }
  const std::pair<std::string, T>* end() const { return Entries ? Entries->data() + Entries->size() : nullptr; }
  std::pair<std::string, T>* begin() { return Entries ? Entries->data() : nullptr; }
  std::pair<std::string, T>* end() { return Entries ? Entries->data() + Entries->size() : nullptr; }
  const T* Find(std::string_view key) const {
    for (const auto& e : *this)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  T* Find(std::string_view key) {
    for (auto& e : *this)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  // Sets key to v (the map becomes set).
  T& Set(std::string key, T v) {
    if (T* p = Find(key)) return *p = std::move(v);
    if (!Entries) Entries.emplace();
    Entries->emplace_back(std::move(key), std::move(v));
    return Entries->back().second;
  }
};

}  // namespace qox::types
