// The global configuration: the bytes as "config.yaml" through the start-up
// step that checks and completes the file and builds the configuration in
// force (with the store, environment and defaults), then logging out; and
// through the flat YAML codec on its own.
//
// Properties: the codec's text of the scalar settings reads back as the same
// settings; once start-up has completed the file, a second start-up leaves it
// as it is; logging out leaves a file that reads without token or user id.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "pkg/config/store.h"
#include "pkg/context/global_config.h"
#include "pkg/log/log.h"
#include "pkg/telemetry/telemetry.h"

namespace qox::config_fuzz {
namespace {

std::string Describe(const config::Value& v) {
  return "kind " + std::to_string(static_cast<int>(v.GetKind())) + " text \"" + v.Text + "\" value \"" +
         v.ToString() + "\"";
}

// b read back after writing a: the same value. A whole float is written as
// a whole number and reads back as one.
bool SameScalar(const config::Value& a, const config::Value& b) {
  using K = config::Value::Kind;
  const types::Value &x = a.Val, &y = b.Val;
  if (x.AsFloat() && y.AsInt()) return static_cast<double>(*y.AsInt()) == *x.AsFloat();
  if (a.GetKind() != b.GetKind()) return false;
  if (a.GetKind() == K::Float) {
    double f = *x.AsFloat(), g = *y.AsFloat();
    return f == g || (std::isnan(f) && std::isnan(g));
  }
  return x == y;
}

void FlatCodec(std::string_view text) {
  auto entries = config::DecodeFlatYAML(text);
  if (!entries) {
    (void)entries.error().Message();
    return;
  }
  auto written = config::EncodeFlatYAML(*entries);
  fuzz::Check(written.has_value(), "decoded settings can be encoded", written ? "" : written.error().Message());
  const std::string& encoded = *written;
  auto back = config::DecodeFlatYAML(encoded);
  fuzz::Check(back.has_value(), "encoded settings decode", back ? encoded : back.error().Message() + "\n" + encoded);
  fuzz::Check(back->size() == entries->size(), "encoded settings keep their number", encoded);
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& [key, value] = (*entries)[i];
    fuzz::Check((*back)[i].first == key, "encoded settings keep their keys", encoded);
    const config::Value& got = (*back)[i].second;
    fuzz::Check(value.IsCollection() ? got.IsNull() : SameScalar(value, got), "encoded settings keep their values",
                key + ": " + Describe(value) + " reads back as " + Describe(got) + "\n" + encoded);
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Err Setup(const std::string& dir, std::optional<context::GlobalConfig>& held) {
  std::string d = dir, file = dir + "/config.yaml";
  log::Logger logger;
  telemetry::CliEvent event;
  return context::setupGlobalConfig({d, file, held, logger, event});
}

void StartUp(std::string_view text) {
  static const std::string dir = [] {
    std::string d = fuzz::ScratchDir() + "/qox";
    std::filesystem::create_directories(d);
    return d;
  }();
  std::string file = dir + "/config.yaml";
  fuzz::WriteFile(file, text);

  std::optional<context::GlobalConfig> held;
  if (Err err = Setup(dir, held)) {
    (void)err.Message();
    return;
  }
  fuzz::Check(held.has_value(), "start-up builds the configuration in force");
  (void)held->String();

  std::string completed = ReadAll(file);
  std::optional<context::GlobalConfig> again;
  Err err = Setup(dir, again);
  fuzz::Check(!err, "a completed file starts up again", err ? err.Message() : "");
  fuzz::Check(ReadAll(file) == completed, "a second start-up leaves a completed file alone", completed);

  log::Logger logger;
  telemetry::CliEvent event;
  std::string d = dir, f = file;
  err = context::Logout({d, f, again, logger, event});
  fuzz::Check(!err, "logging out of a completed file works", err ? err.Message() : "");
  context::GlobalConfig out;
  err = out.read(file);
  fuzz::Check(!err, "the file after logging out reads", err ? err.Message() : "");
  fuzz::Check(!out.PAT && !out.UserID, "logging out removes the token and user id", ReadAll(file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (fuzz::LeaveOutOfYAML(text)) return 0;
  FlatCodec(text);
  StartUp(text);
  return 0;
}

}  // namespace qox::config_fuzz
