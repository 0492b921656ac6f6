// The usage event: one per run, filled while the command runs and sent at
// most once to the usage-event collector. Nothing about it ever reaches the
// user: every outcome of sending is a debug line.
//
//   telemetry::CliEvent ev(config);
//   ev.AddPayload("project_name", "shop");
//   ev.Beam();
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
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
  CliEvent(const CliEvent&) = delete;
  CliEvent& operator=(const CliEvent&) = delete;

  Config GetConfig() const;
  void UpdateConfig(const std::function<void(Config&)>& change);

  void SetUUID(const uuid::UUID& id);
  void SetPlatform(std::string os, std::string arch);
  void SetCommand(std::string command);
  std::string Command() const;
  void SetError(bool isError, std::string error);
  // Sets a payload key (a key set twice keeps the last value). Keys added
  // after the event was sent are not sent.
  void AddPayload(const std::string& key, nlohmann::json value);
  nlohmann::json Payload() const;
  bool IsBeamed() const { return isBeamed_.load(); }

  // The "data" object of the wire form.
  nlohmann::json createPayload() const;
  // Sends the event once; later calls (from any thread) log
  // "telemetry: data already beamed" and return.
  void Beam();

 private:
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
  nlohmann::json payload_ = nlohmann::json::object();
  std::atomic<bool> isBeamed_{false};
};

// Compact JSON by the program's writer (json::Write): object keys in byte
// order, "<", ">" and "&" escaped, numbers in their shortest round-trip form;
// an error for NaN and infinities.
Result<std::string> EncodeCompact(const nlohmann::json& value);

// Posts {"topic": topic, "data": data} to the collector within 2 seconds;
// every string of data is redacted first (log::Redact: registered secrets,
// tokens and authorization values).
void beam(const Config& config, const std::string& topic, const nlohmann::json& data, const log::Logger& logger);

// A duration as text: "153.2ms", "2s", "1m30s", "850µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace qox::telemetry
