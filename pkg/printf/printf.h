// printf-style formatting with the verbs of the system's message texts:
// %s %v %d %q %w %T %t %x %X %f %g %e %c %%, with flags, width and precision.
// %q quotes a string with backslash escapes (\xNN for invalid bytes), %v of an
// error is its message, of a missing value "<nil>", of a list "[a b]".
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox {

// One formatting argument, already converted from its C++ type.
struct FmtArg {
  enum class Kind { Nil, Str, Int, Uint, Float, Bool, Error, List };
  Kind kind = Kind::Nil;
  std::string str;  // Str
  int64_t i = 0;    // Int
  uint64_t u = 0;   // Uint
  double f = 0;     // Float
  bool b = false;   // Bool
  Err err;          // Error
  std::shared_ptr<std::vector<FmtArg>> list;  // List
  std::string type;  // the name %T prints
};

// Types that know how to show themselves offer `std::string String() const`.
template <class T>
concept Stringer = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

inline FmtArg ToFmtArg(std::nullptr_t) { return FmtArg{.type = "<nil>"}; }
inline FmtArg ToFmtArg(std::string_view s) {
  return FmtArg{.kind = FmtArg::Kind::Str, .str = std::string(s), .type = "string"};
}
inline FmtArg ToFmtArg(const std::string& s) { return ToFmtArg(std::string_view(s)); }
inline FmtArg ToFmtArg(const char* s) { return ToFmtArg(std::string_view(s ? s : "")); }
inline FmtArg ToFmtArg(const std::filesystem::path& p) { return ToFmtArg(p.string()); }
inline FmtArg ToFmtArg(bool b) { return FmtArg{.kind = FmtArg::Kind::Bool, .b = b, .type = "bool"}; }
inline FmtArg ToFmtArg(char c) { return ToFmtArg(std::string(1, c)); }
FmtArg ToFmtArg(const Err& e);

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
FmtArg ToFmtArg(T v) {
  if constexpr (std::is_signed_v<T>) {
    return FmtArg{.kind = FmtArg::Kind::Int, .i = static_cast<int64_t>(v), .type = "int"};
  } else {
    return FmtArg{.kind = FmtArg::Kind::Uint, .u = static_cast<uint64_t>(v), .type = "uint"};
  }
}
template <class T>
  requires std::is_floating_point_v<T>
FmtArg ToFmtArg(T v) {
  return FmtArg{.kind = FmtArg::Kind::Float, .f = static_cast<double>(v), .type = "float64"};
}
template <Stringer T>
  requires(!std::is_convertible_v<T, std::string_view>)
FmtArg ToFmtArg(const T& v) {
  return FmtArg{.kind = FmtArg::Kind::Str, .str = v.String(), .type = "string"};
}
template <class T>
FmtArg ToFmtArg(const std::optional<T>& v) {
  return v ? ToFmtArg(*v) : ToFmtArg(nullptr);
}
template <class T>
FmtArg ToFmtArg(const std::vector<T>& v) {
  FmtArg a{.kind = FmtArg::Kind::List, .type = "[]"};
  a.list = std::make_shared<std::vector<FmtArg>>();
  for (const auto& x : v) a.list->push_back(ToFmtArg(x));
  if (!a.list->empty()) a.type += a.list->front().type;
  return a;
}

// Formats with pre-converted arguments. Causes collects the errors given to
// %w; pieces, the text in pieces: the format's own and each argument's.
std::string FormatArgs(std::string_view format, const std::vector<FmtArg>& args,
                       std::vector<Err>* causes = nullptr, std::vector<MessagePiece>* pieces = nullptr);

// Go's strconv.Quote: double quotes, backslash escapes, \xNN for invalid bytes.
std::string Quote(std::string_view s);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<FmtArg>{ToFmtArg(args)...});
}

// An error whose message is the formatted text; errors given to %w stay
// reachable through Is and As.
template <class... A>
Err Errorf(std::string_view format, const A&... args) {
  std::vector<Err> causes;
  std::string msg = FormatArgs(format, std::vector<FmtArg>{ToFmtArg(args)...}, &causes);
  return WrapError(std::move(msg), std::move(causes));
}
// A format written in the program, a string literal: the message keeps its
// pieces (ErrorBase::Pieces), the format's text the program's own and each
// argument's text put into it. A character array that is not const may be
// filled at run time, and takes the overload above.
template <size_t N, class... A>
Err Errorf(const char (&format)[N], const A&... args) {
  std::vector<Err> causes;
  std::vector<MessagePiece> pieces;
  std::string msg = FormatArgs(format, std::vector<FmtArg>{ToFmtArg(args)...}, &causes, &pieces);
  return WrapPieces(std::move(msg), std::move(pieces), std::move(causes));
}
template <size_t N, class... A>
Err Errorf(char (&format)[N], const A&... args) {
  return Errorf(std::string_view(format), args...);
}

}  // namespace qox
