// Decoding a large JSON text into a record without holding its whole DOM.
//
//   types::ReadJSONText(text, out);   // as types::ReadJSON(text, out)
//
// The records, maps and lists of the text are decoded one member or item at
// a time straight from the text; a part smaller than kJSONTextPart, and a
// value of any other type, is parsed into a DOM of its own, decoded as
// ReadJSON decodes it, and dropped. So only the text, the record and one
// small DOM are held, where ReadJSON holds the whole DOM (several times the
// text) beside the record. Results and errors are those of ReadJSON: an
// object that gives a key twice (whose first place and last value the DOM
// keeps) or a key with an escape, and text that is not valid JSON, are
// decoded through their DOM.
#pragma once

#include <string_view>

#include "pkg/json/access.h"
#include "pkg/json/scan.h"
#include "pkg/types/record.h"

namespace qox::types {

// Parts of at least this many bytes are decoded from the text.
inline constexpr size_t kJSONTextPart = 64 * 1024;

namespace detail {

// ReadJSONValue of text, one JSON value that json::Accepted takes or a
// value within one.
template <class T>
Err ReadJSONTextValue(std::string_view text, T& out, JSONReader& r) {
  auto whole = [&] { return json::WithParsed(text, [&](const json::Dom& d) { return ReadJSONValue(d, out, r); }); };
  if (text.size() < kJSONTextPart) return whole();
  const char kind = text.front();  // a large value: no null
  if constexpr (requires { out.Val; out.HeadComment; }) {  // SrcInfo
    return ReadJSONTextValue(text, out.Val, r);
  } else if constexpr (kIsOptional<T>) {
    typename T::value_type fresh{};
    if (Err e = ReadJSONTextValue(text, fresh, r)) return e;
    out = std::move(fresh);
    return nullptr;
  } else if constexpr (requires { out.Emplace(); out.Reset(); }) {  // Box
    return ReadJSONTextValue(text, out.Emplace(), r);
  } else if constexpr (requires { out.Items->emplace_back(); }) {  // List
    if (kind != '[') return whole();
    out.Items.emplace();
    size_t i = 0;
    return json::ForEachItemText(text, [&](std::string_view item) -> Err {
      out.Items->emplace_back();
      r.path.push_back(std::to_string(i++));
      Err e = ReadJSONTextValue(item, out.Items->back(), r);
      r.path.pop_back();
      return e;
    });
  } else if constexpr (requires { out.Entries; Codec<T>::YAMLOrder(out); }) {  // Map
    if (kind != '{' || !json::KeysPlainAndDistinct(text)) return whole();
    out.Entries.emplace();
    return json::ForEachMemberText(text, [&](std::string_view rawKey, std::string_view v) -> Err {
      std::string k = json::KeyText(rawKey);
      typename T::Entry::second_type val{};
      r.path.push_back(k);
      Err e = v == "null" ? Err() : ReadJSONTextValue(v, val, r);
      r.path.pop_back();
      if (e) return e;
      out.Set(std::move(k), std::move(val));
      return nullptr;
    });
  } else if constexpr (IsRecord<T>) {
    if (kind != '{' || !json::KeysPlainAndDistinct(text)) return whole();
    return json::ForEachMemberText(text, [&](std::string_view rawKey, std::string_view v) -> Err {
      Err err;
      ForFieldOfJSONKey<T>(json::KeyText(rawKey), [&](const auto& field) {
        r.path.emplace_back(field.Key);
        err = ReadJSONTextValue(v, out.*(field.Member), r);
        r.path.pop_back();
      });
      return err;
    });
  } else {
    return whole();
  }
}

}  // namespace detail

template <class T>
Err ReadJSONText(std::string_view text, T& out) {
  if (text.size() < kJSONTextPart || !json::Accepted(text)) return ReadJSON(text, out);
  // The value without the blanks around it.
  size_t from = text.find_first_not_of(" \t\r\n"), to = text.find_last_not_of(" \t\r\n");
  JSONReader r;
  return detail::ReadJSONTextValue(text.substr(from, to - from + 1), out, r);
}

}  // namespace qox::types
