// JSON for code that has only the DOM's declaration (dom.h): the record
// codecs of pkg/types, which nearly every file includes, read and build a
// DOM through these functions, so that the full nlohmann header is compiled
// only by the files that include json.h. Each accessor does what the
// nlohmann call named beside it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/json/dom.h"

namespace qox::json {

struct WriteOptions {
  std::string Prefix;        // put before every line after the first (indented form)
  std::string Indent;        // empty: compact
  bool EscapeHTML = true;    // <, >, & as \u003c, \u003e, \u0026
};

// Shortest text of a double that reads back as the same value, in exponent
// form below 1e-6 and from 1e21 up ("1e+21", "1e-7"). Errors on NaN/Inf.
Result<std::string> FormatNumber(double v);

// Writes s as a JSON string (with quotes).
void AppendString(std::string& out, std::string_view s, bool escapeHTML = true);

// A reference to a callable, to hand a lambda to the functions below. It
// must not outlive the callable (pass it as an argument only).
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

bool IsNull(const Dom& d);    // is_null
bool IsObject(const Dom& d);  // is_object
bool IsArray(const Dom& d);   // is_array

// The scalar d holds, if it is of the kind out takes (get<T>): a string, a
// boolean, any number (as a double), an integer (is_number_integer, as an
// int64). False, with out untouched, for any other kind.
bool TryGet(const Dom& d, std::string& out);
bool TryGet(const Dom& d, bool& out);
bool TryGet(const Dom& d, double& out);
bool TryGet(const Dom& d, int64_t& out);

size_t Size(const Dom& d);                 // size
const Dom& At(const Dom& d, size_t i);     // d[i] of an array
// Calls f(key, value) for each member of an object in order (items); stops
// at and returns the first error.
Err ForEachMember(const Dom& d, FnRef<Err(const std::string&, const Dom&)> f);

void SetNull(Dom& d);    // d = nullptr
// d = nullptr through a const reference: lets go of a part of a DOM once
// decoded. Only for a DOM the reader owns and that is not const (a reader
// that reaches it through const references, as ForEachMember and At give).
void Release(const Dom& d);
void SetObject(Dom& d);  // d = Dom::object()
void SetArray(Dom& d);   // d = Dom::array()
void Set(Dom& d, const std::string& v);
void Set(Dom& d, bool v);
void Set(Dom& d, double v);
void Set(Dom& d, int64_t v);
template <class T>
void Set(Dom& d, const T& v) = delete;  // no conversions (a char* would be a bool)
// Fills a new value with fill; unless that fails, sets it as out[key] /
// appends it to the array out.
Err SetMember(Dom& out, const std::string& key, FnRef<Err(Dom&)> fill);
Err PushBack(Dom& out, FnRef<Err(Dom&)> fill);

// The text (Write) of the DOM that fill builds.
Result<std::string> WriteFilled(FnRef<Err(Dom&)> fill, const WriteOptions& opts = {});
// Parses text (Parse) and hands the DOM to use.
Err WithParsed(std::string_view text, FnRef<Err(const Dom&)> use);

}  // namespace qox::json
