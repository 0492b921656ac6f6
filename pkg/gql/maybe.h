// Maybe<T>: an optional value that is written as null when empty. Every
// nullable variable and response member of the control-plane operations is
// held in one, so the control plane receives an explicit null for each
// optional variable the tool leaves unset, and a null or missing member of a
// response reads back as empty.
//
//   auto d = gql::SomeOrNone(description);   // "" -> null
//   auto [v, ok] = resp.Build.Unwrap();
//   auto b = resp.Build.Expect("no build in the response");
//
// Maybe works as a member of a record (field tables of pkg/types), as a list
// element and at the top level, through its JSON and YAML hooks. This header
// only declares them, so that headers of records stay light; code that reads
// or writes records includes "pkg/gql/maybe_codec.h".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"

namespace qox::gql {

namespace detail {

// The zero test of SomeOrNone: a collection that was never made is zero (an
// empty one is a value); anything else is zero when equal to its default.
template <class T>
bool IsZero(const T& v) {
  if constexpr (requires { v.IsSet(); }) {
    return !v.IsSet();
  } else if constexpr (requires { v.IsNil(); }) {
    return v.IsNil();
  } else {
    return v == T{};
  }
}

}  // namespace detail

template <class T>
class Maybe {
 public:
  // The empty Maybe.
  Maybe() = default;

  bool HasValue() const { return hasValue_; }
  // The held value and true, or T's zero value and false.
  std::pair<T, bool> Unwrap() const { return {value_, hasValue_}; }
  // The held value, or T's zero value and an error whose text is message.
  std::pair<T, Err> Expect(std::string_view message) const {
    if (hasValue_) return {value_, Err{}};
    return {T{}, NewError(std::string(message))};
  }
  T OrElse(T fallback) const { return hasValue_ ? value_ : std::move(fallback); }

  // Makes the Maybe empty; the value goes back to T's zero value.
  void Reset() {
    value_ = T{};
    hasValue_ = false;
  }

  // JSON text: the value's own encoding, or null.
  Result<std::string> MarshalJSON() const;
  // Reads null or a T; on a decoding error the Maybe keeps what it held.
  Err UnmarshalJSON(std::string_view data);

  // ---- hooks of pkg/types (defined in maybe_codec.h) ----
  Err WriteJSON(json::Dom& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteYAML(yaml::Node& out) const;
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  bool operator==(const Maybe& o) const;

 private:
  template <class U>
  friend Maybe<U> Some(U v);

  T value_{};
  bool hasValue_ = false;
};

// A Maybe holding v, whatever v is.
template <class T>
Maybe<T> Some(T v) {
  Maybe<T> m;
  m.value_ = std::move(v);
  m.hasValue_ = true;
  return m;
}

// Empty when v is its type's zero value ("" for text, false, a map that was
// never made), else Some(v).
template <class T>
Maybe<T> SomeOrNone(T v) {
  if (detail::IsZero(v)) return Maybe<T>();
  return Some(std::move(v));
}

// Empty for a null pointer, else Some of the value it points to.
template <class T>
Maybe<T> SomeOrNonePtr(const T* v) {
  if (v == nullptr) return Maybe<T>();
  return Some(*v);
}

}  // namespace qox::gql
