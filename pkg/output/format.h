// The root's --out value, read once when the flag is parsed and handed to
// every run. Commands differ in how they compare it: most accept any letter
// case ("JSON" is json), a few only the exact lower-case names. The value
// answers both ways and keeps the text as typed for messages.
//
//   switch (run.OutFormat.AnyCase()) { case output::Kind::Json: ... }
//   if (opts.OutFormat.Exact() == output::Kind::Yaml) ...
//   messages::OutputFormatNotSupportedErr(opts.OutFormat.Typed());
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qox::output {

// What a text names: "table", "json", "yaml", or none of them.
enum class Kind { Table, Json, Yaml, Other };

class Format {
 public:
  // The flag's default, "table".
  Format() : Format(Parse("table")) {}

  static Format Parse(std::string_view typed);

  // The kind of the text compared as typed ("JSON" is Other).
  Kind Exact() const { return exact_; }
  // The kind of the text with ASCII letters lower-cased first ("JSON" is Json).
  Kind AnyCase() const { return anyCase_; }
  // The text as given on the command line.
  const std::string& Typed() const { return typed_; }

 private:
  Format(std::string typed, Kind exact, Kind anyCase)
      : typed_(std::move(typed)), exact_(exact), anyCase_(anyCase) {}

  std::string typed_;
  Kind exact_ = Kind::Table;
  Kind anyCase_ = Kind::Table;
};

}  // namespace qox::output
