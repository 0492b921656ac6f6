// The layered configuration store: flags given on the command line, then
// environment variables, then the configuration file, then defaults. Keys are
// case-insensitive.
//
//   config::Store s;
//   s.SetEnvPrefix("TRELVO_QOX");
//   s.AutomaticEnv();              // "pat" is also read from TRELVO_QOX_PAT
//   s.SetConfigFile(dir / "config.yaml");
//   if (Err e = s.ReadInConfig()) ...
//   s.SetDefault("cli_environment", "default");
//   std::string pat = s.GetString("pat");
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/cli/flag.h"
#include "pkg/errs/errs.h"
#include "pkg/types/value.h"

namespace qox::config {

// One configuration value: the free-form value itself (a scalar as YAML
// resolves it; a collection as an empty list or mapping, its kind only: the
// store's users read scalars), and for a value read from a file the scalar's
// text as written and its line.
struct Value {
  using Kind = types::Value::Kind;
  types::Value Val;
  std::string Text;  // a scalar read from a file: its text as written
  int Line = 0;      // 1-based line of a value read from a file

  Value() = default;
  Value(bool v) : Val(v) {}
  Value(int v) : Val(v) {}
  Value(int64_t v) : Val(v) {}
  Value(double v) : Val(v) {}
  Value(std::string v) : Val(std::move(v)) {}
  Value(const char* v) : Val(v) {}
  Value(types::Value v, std::string text, int line) : Val(std::move(v)), Text(std::move(text)), Line(line) {}

  Kind GetKind() const { return Val.GetKind(); }
  bool IsNull() const { return Val.IsNull(); }
  bool IsCollection() const { return GetKind() == Kind::List || GetKind() == Kind::Map; }
  // Text form: booleans "true"/"false", numbers in decimal, null "".
  std::string ToString() const;
  // Booleans as they are; texts through strutil::ParseBool (anything else false);
  // numbers true when not zero.
  bool ToBool() const;
  // Whole numbers; texts parsed in decimal (0 when they are not numbers).
  int64_t ToInt() const;
};

// A flat configuration file: its top-level keys with scalar values, in order.
using Entries = std::vector<std::pair<std::string, Value>>;

// A flag bound to a key: the value counts only when the flag was given on the
// command line; its default is the last resort.
struct FlagBinding {
  std::function<bool()> changed;
  std::function<std::string()> value;
  std::string defaultValue;
};

class Store {
 public:
  using Getenv = std::function<const char*(const char*)>;

  Store();

  // Environment variables are named prefix + "_" + the key upper-cased
  // (hyphens kept). A variable that is set but empty does not count.
  void SetEnvPrefix(std::string prefix) { envPrefix_ = std::move(prefix); }
  void AutomaticEnv() { automaticEnv_ = true; }
  // Tests replace the environment.
  void SetGetenv(Getenv getenv) { getenv_ = std::move(getenv); }
  // The variable a key is read from ("TRELVO_QOX_PAT").
  std::string EnvName(std::string_view key) const;

  void SetConfigFile(std::filesystem::path path) { configFile_ = std::move(path); }
  const std::filesystem::path& ConfigFile() const { return configFile_; }
  // Reads the configuration file (flat YAML), replacing what an earlier read gave.
  Err ReadInConfig();

  void SetDefault(std::string_view key, Value v);
  void BindFlag(std::string_view key, FlagBinding flag);
  // Binds a command-line flag (it must live as long as the store).
  void BindFlag(std::string_view key, const cli::Flag* flag);

  // The value in force, or none when no layer has a non-null one.
  std::optional<Value> Get(std::string_view key) const;
  bool IsSet(std::string_view key) const { return Get(key).has_value(); }
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;

 private:
  std::string envPrefix_;
  bool automaticEnv_ = false;
  Getenv getenv_;
  std::filesystem::path configFile_;
  std::map<std::string, Value> file_, defaults_;
  std::map<std::string, FlagBinding> flags_;
};

// The file codec of the store and of the global configuration: a flat YAML
// mapping of scalars, over pkg/yaml. Keys are kept as written.
Result<Entries> DecodeFlatYAML(std::string_view bytes);
// One "key: value" line per entry; null values written as "null".
Result<std::string> EncodeFlatYAML(const Entries& entries);
// A text as a YAML scalar: plain where it reads back as the same text,
// otherwise double-quoted.
Result<std::string> YAMLScalar(std::string_view text);

}  // namespace qox::config
