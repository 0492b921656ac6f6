// The usage event: one per run, filled while the command runs and sent at
// most once to the usage-event collector. Nothing about it ever reaches the
// user: every outcome of sending is a debug line. Outside text enters it
// redacted, once, where it enters: a raw text is redacted as a log line
// redacts it (redact::RedactValue), a redact::Redacted one (the copy of a child's
// output, an error record redacted before it was encoded) is taken as it is.
//
//   telemetry::CliEvent ev(config);
//   ev.AddPayload("project_name", "shop");
//   ev.Beam();
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/json/dom.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/uuid/uuid.h"

namespace qox::telemetry {

// The event's settings.
struct Config {
  std::string Version;  // the build's version text as built in
  uuid::UUID ExecutionID;
  bool Disabled = false;  // "enable_telemetry" is false
  log::Logger Logger;

  bool canBeam() const { return !Disabled; }
  // Version is not a semantic version (a development build's "dev").
  bool isTestCli() const;
};

// The collector's base URL: TRELVO_QOX_TELEMETRY_HOST when set and not empty,
// else the build-time setting. Events go to its path "/v1/http".
std::string CollectorHost();

// The operating system and architecture tags of this build ("linux", "amd64").
std::string_view BuildOS();
std::string_view BuildArch();

// The usage event. Every member is guarded by one mutex, so the signal
// watcher may send while the main thread still fills it; Beam sends a snapshot.
class CliEvent {
 public:
  explicit CliEvent(Config config = {});
  ~CliEvent();
  CliEvent(const CliEvent&) = delete;
  CliEvent& operator=(const CliEvent&) = delete;

  Config GetConfig() const;
  void UpdateConfig(const std::function<void(Config&)>& change);

  void SetUUID(const uuid::UUID& id);
  void SetPlatform(std::string os, std::string arch);
  void SetCommand(std::string command);
  std::string Command() const;
  // The error's text, raw (redacted here) or redacted already, is kept to
  // its newest 64 KiB (termwriter::KeepNewest), as "error-context" is.
  void SetError(bool isError, std::string_view error);
  void SetError(bool isError, redact::Redacted error);
  // Sets a payload key (a key set twice keeps the last value). Keys added
  // after the event was sent are not sent. A raw text is redacted
  // (redact::RedactValue: hidden whole under a secret's name).
  void AddPayload(const std::string& key, std::string_view value);
  void AddPayload(const std::string& key, redact::Redacted value);
  void AddPayload(const std::string& key, const char* value) { AddPayload(key, std::string_view(value)); }
  void AddPayload(const std::string& key, const std::string& value) { AddPayload(key, std::string_view(value)); }
  void AddPayload(const std::string& key, bool value);
  void AddPayload(const std::string& key, double value);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void AddPayload(const std::string& key, I value) {
    if constexpr (std::is_signed_v<I>) {
      addInteger(key, static_cast<int64_t>(value));
    } else {
      addUnsigned(key, static_cast<uint64_t>(value));
    }
  }
  json::Dom Payload() const;
  // The payload's text at key; none when it is not set or not a text.
  std::optional<std::string> PayloadString(const std::string& key) const;
  bool IsBeamed() const { return isBeamed_.load(); }

  // The "data" object of the wire form, every text in it redacted.
  json::Dom createPayload() const;
  // Sends the event once; later calls (from any thread) log
  // "telemetry: data already beamed" and return.
  void Beam();

 private:
  void addInteger(const std::string& key, int64_t value);
  void addUnsigned(const std::string& key, uint64_t value);
  void set(const std::string& key, json::Dom value);

  mutable std::mutex mu_;
  Config config_;
  uuid::UUID uuid_;
  uuid::UUID serverUUID_;
  std::string osPlatform_;
  std::string osArch_;
  std::string serverVersion_;
  std::string command_;
  bool isError_ = false;
  std::string error_;
  std::unique_ptr<json::Dom> payload_;  // an object
  std::atomic<bool> isBeamed_{false};
};

// Compact JSON by the program's writer (json::Write): object keys in byte
// order, "<", ">" and "&" escaped, numbers in their shortest round-trip form;
// an error for NaN and infinities.
Result<std::string> EncodeCompact(const json::Dom& value);

// Posts {"topic": topic, "data": data} to the collector within 2 seconds.
// data goes as it is: its texts were redacted where they entered the event.
void beam(const Config& config, const std::string& topic, const json::Dom& data, const log::Logger& logger);

// A duration as text: "153.2ms", "2s", "1m30s", "850µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace qox::telemetry
