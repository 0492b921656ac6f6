/*
 * Gives config values their text, boolean and integer readings, and resolves a key through the
 * store's layers. Keys are lower-cased on every write and lookup. Get checks a changed flag, then
 * the environment through getenv_, then the file map filled by ReadInConfig, then defaults, then
 * the flag's own default. The environment is read on every Get, so variables set after setup still
 * count.
 */
#include "pkg/config/store.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

namespace qox::config {

namespace {

using strutil::Lower;
using strutil::Upper;

}  // namespace

std::string Value::ToString() const {
  switch (GetKind()) {
    case Kind::Bool:
      return *Val.AsBool() ? "true" : "false";
    case Kind::Int:
      return std::to_string(*Val.AsInt());
    case Kind::Uint:
      return std::to_string(*Val.AsUint());
    case Kind::Float:
      return Sprintf("%v", *Val.AsFloat());
    case Kind::String:
      return *Val.AsString();
    // Null and both collection kinds read as empty text.
    default:
      return "";
  }
}

bool Value::ToBool() const {
  switch (GetKind()) {
    case Kind::Bool:
      return *Val.AsBool();
    case Kind::Int:
      return *Val.AsInt() != 0;
    case Kind::Uint:
      return *Val.AsUint() != 0;
    case Kind::Float:
      return *Val.AsFloat() != 0;
    case Kind::String:
      return strutil::ParseBool(*Val.AsString()).value_or(false);
    default:
      return false;
  }
}

int64_t Value::ToInt() const {
  switch (GetKind()) {
    case Kind::Bool:
      return *Val.AsBool() ? 1 : 0;
    case Kind::Int:
      return *Val.AsInt();
    case Kind::Uint:
      return static_cast<int64_t>(*Val.AsUint());
    case Kind::Float:
      // Floats truncate toward zero: 7.9 gives 7 and -7.9 gives -7.
      return static_cast<int64_t>(*Val.AsFloat());
    case Kind::String: {
      int64_t v = 0;
      std::string_view t = *Val.AsString();
      // from_chars rejects a leading '+', so it is stripped first. The whole text must be
      // consumed, so "+12" gives 12, but "12a" or " 12" give 0.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return (ec == std::errc() && p == t.data() + t.size()) ? v : 0;
    }
    default:
      return 0;
  }
}

Store::Store() {
  // The real environment by default; SetGetenv replaces it.
  getenv_ = [](const char* k) -> const char* { return std::getenv(k); };
}

std::string Store::EnvName(std::string_view key) const {
  std::string k = Upper(key);
  // With prefix "TRELVO_QOX", "insecure-skip-tls-verify" becomes
  // "TRELVO_QOX_INSECURE-SKIP-TLS-VERIFY"; with no prefix it is just the upper-cased key.
  return envPrefix_.empty() ? k : envPrefix_ + "_" + k;
}

Err Store::ReadInConfig() {
  auto text = fsutil::ReadDocument(configFile_.string());
  // Read errors are returned unwrapped; only decode errors gain the "While parsing config" prefix.
  if (!text) return text.error();
  auto entries = DecodeFlatYAML(*text);
  if (!entries) return Errorf("While parsing config: %w", entries.error());
  // Cleared only after a successful decode, so a failed read keeps the previous file's values.
  // Keys that differ only in case pass the decoder, and the later one wins here.
  file_.clear();
  for (auto& [k, v] : *entries) file_[Lower(k)] = std::move(v);
  return {};
}

void Store::SetDefault(std::string_view key, Value v) { defaults_[Lower(key)] = std::move(v); }
void Store::BindFlag(std::string_view key, FlagBinding flag) { flags_[Lower(key)] = std::move(flag); }

void Store::BindFlag(std::string_view key, const cli::Flag* flag) {
  // The lambdas hold the raw flag pointer and read Changed and the value again on each Get.
  BindFlag(key, FlagBinding{[flag] { return flag->Changed; }, [flag] { return flag->Val->String(); },
                            flag->DefValue});
}

std::optional<Value> Store::Get(std::string_view key) const {
  std::string k = Lower(key);
  auto nonNull = [&](const std::map<std::string, Value>& layer) -> const Value* {
    auto it = layer.find(k);
    return (it != layer.end() && !it->second.IsNull()) ? &it->second : nullptr;
  };
  auto flag = flags_.find(k);
  // A binding without a changed function never counts as given; a given one without a value
  // function yields empty text.
  if (flag != flags_.end() && flag->second.changed && flag->second.changed()) {
    return Value(flag->second.value ? flag->second.value() : std::string());
  }
  if (automaticEnv_) {
    const char* e = getenv_(EnvName(k).c_str());
    if (e != nullptr && *e != '\0') return Value(std::string(e));
  }
  // Null file and default values fall through, so "uuid: null" in the file lets the default show.
  if (const Value* v = nonNull(file_)) return *v;
  if (const Value* v = nonNull(defaults_)) return *v;
  // Reached when the flag is bound but no other layer has a value; this default is always text.
  if (flag != flags_.end()) return Value(flag->second.defaultValue);
  return std::nullopt;
}

std::string Store::GetString(std::string_view key) const {
  auto v = Get(key);
  return v ? v->ToString() : std::string();
}

bool Store::GetBool(std::string_view key) const {
  auto v = Get(key);
  return v ? v->ToBool() : false;
}

}  // namespace qox::config
