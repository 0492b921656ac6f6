// The value types of control-plane records, kept light for the headers that
// declare records (their codecs are compiled in values.cpp and codec.h):
//
//   Timestamp   a point in time with its zone offset, read from RFC 3339 text
//   JSONObject  a JSON object (text keys, any JSON values, integers exact)
//   EnumText    the base of the enum types: named text types
//   Slice<T>    a list variable that is sent as null until it is made
//
//   auto t = gql::Timestamp::Parse("2024-03-01T10:00:00.5+05:30");
//   t->Local().RFC1123();   // "Fri, 01 Mar 2024 04:30:00 UTC" under TZ=UTC
//   t->RFC3339();           // "2024-03-01T10:00:00.5+05:30"
//   t->Local().RFC822();    // "01 Mar 24 04:30 UTC" under TZ=UTC
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/value.h"

namespace qox::gql {

// A point in time as the control plane sends it: the instant (seconds and
// nanoseconds), the zone offset it was written with and the zone's
// abbreviation ("UTC", "IST"; empty for a bare offset). The zero value is
// 0001-01-01T00:00:00Z.
class Timestamp {
 public:
  Timestamp() = default;

  // RFC 3339 text: "2006-01-02T15:04:05Z", an optional fraction of up to nine
  // digits (more are cut), "Z" or a "+hh:mm"/"-hh:mm" offset.
  static Result<Timestamp> Parse(std::string_view text);
  // The instant in UTC.
  static Timestamp FromUnix(int64_t seconds, int64_t nanoseconds = 0);

  int64_t Unix() const { return unix_; }
  int32_t Nanosecond() const { return nsec_; }

  // The same instant in the local time zone (TZ), or in UTC.
  Timestamp Local() const;
  Timestamp UTC() const;

  // "2006-01-02T15:04:05.999999999Z07:00": the fraction without trailing
  // zeros (none when zero), "Z" for offset zero.
  std::string RFC3339() const;
  // "Mon, 02 Jan 2006 15:04:05 MST": the zone's abbreviation, or its offset
  // as "+0530" when it has none.
  std::string RFC1123() const;
  // "02 Jan 06 15:04 MST": the same zone rule, no seconds.
  std::string RFC822() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;

  // Codec hooks: RFC 3339 text in JSON and YAML.
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;

 private:
  // The abbreviation, or the offset as "+0530" when there is none.
  std::string ZoneText() const;
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t unix_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
  std::string zone_ = "UTC";
};

// A JSON object: text keys in the order read or set, any JSON value each.
// Never made (IsSet false) it is written as null; made empty, as {}. Keys
// are written in byte order; integers keep their exact value.
//
//   gql::JSONObject env;
//   env.Set("APP_URL", types::Value("http://localhost:8080"));
struct JSONObject : types::Map<types::Value> {
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);  // fails for a non-object
  Err WriteJSON(json::Dom& out) const;
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  bool operator==(const JSONObject& o) const;
};

// The base of the enum types: a named text type holding any text as
// received. Each enum type derives from it and has a constant per value the
// program uses.
class EnumText {
 public:
  EnumText() = default;
  EnumText(std::string value) : value_(std::move(value)) {}
  EnumText(const char* value) : value_(value) {}
  EnumText(std::string_view value) : value_(value) {}

  const std::string& String() const { return value_; }
  friend bool operator==(const EnumText&, const EnumText&) = default;

  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;

 private:
  std::string value_;
};

// A list variable: null on the wire until it is made, then its elements
// ([] when made empty). The codec hooks are defined in codec.h.
template <class T>
struct Slice {
  std::optional<std::vector<T>> Items;

  Slice() = default;
  Slice(std::vector<T> items) : Items(std::move(items)) {}
  bool IsSet() const { return Items.has_value(); }
  void Reset() { Items.reset(); }

  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  bool operator==(const Slice& o) const;
};

}  // namespace qox::gql

// The hooks every generated record declares; the generated .cpp defines
// them from the record's field table.
#define QOX_GQL_RECORD_HOOKS(R)                                               \
  ::qox::Err ReadJSON(const ::qox::json::Dom& d, ::qox::types::JSONReader& r); \
  ::qox::Err WriteJSON(::qox::json::Dom& out) const;                           \
  void ReadYAML(const ::qox::yaml::Node& n, ::qox::types::YAMLReader& r);      \
  ::qox::Err WriteYAML(::qox::yaml::Node& out) const;                          \
  bool operator==(const R& o) const;
