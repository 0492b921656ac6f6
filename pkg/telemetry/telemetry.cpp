/*
 * Builds and sends the run's usage event. CliEvent collects fields and payload keys under one
 * mutex. Beam claims the single send with an atomic flag, takes a snapshot with createPayload and
 * hands it to beam. beam encodes the snapshot with sorted keys, posts it with a 2-second timeout
 * and reports every outcome only as a debug log line. FormatDuration renders the send time for
 * that log line.
 */
#include "pkg/telemetry/telemetry.h"

#include <cstdlib>

#include "pkg/httpclient/httpclient.h"
#include "pkg/json/json.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/log/log.h"
#include "pkg/printf/printf.h"
#include "pkg/runctx/runctx.h"
#include "pkg/semver/semver.h"
#include "pkg/settings/settings.h"
#include "pkg/termwriter/terminal_writer.h"

namespace qox::telemetry {

namespace {

constexpr auto kBeamTimeout = std::chrono::seconds(2);

// The fractional digits of v (prec of them, trailing zeros dropped, no point
// when none are left) before buf's end; returns v without them.
uint64_t FmtFrac(std::string& frac, uint64_t v, int prec) {
  // print turns on at the first nonzero digit counting from the lowest place, which drops the
  // fraction's trailing zeros. For v=1500 and prec=3 it reads 0, 0, 5, gives ".5" and returns 1.
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  frac = print ? "." + digits : "";
  return v;
}

}  // namespace

// Any text the semver parser rejects, such as "dev" or an empty string, marks a test build, which
// sends to the "cli_test" topic.
bool Config::isTestCli() const { return !semver::Version::Parse(Version).has_value(); }

std::string CollectorHost() { return settings::Setting("TELEMETRY_HOST", settings::kTelemetryHost); }

// A fixed text; only the architecture varies with the build.
std::string_view BuildOS() { return "linux"; }

// Chosen at build time from the compiler's target macros.
std::string_view BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negates in two steps so that INT64_MIN, whose positive value does not fit in int64_t, becomes
  // 2^63 without overflow.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out, frac;
  // Below one second, the largest unit that fits is used with up to three fractional digits. From
  // one second up, the value is split into hours, minutes and seconds, with up to nine fractional
  // digits of a second.
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      uint64_t whole = FmtFrac(frac, u, 3);
      out = std::to_string(whole) + frac + "\u00b5s";
    } else {
      uint64_t whole = FmtFrac(frac, u, 6);
      out = std::to_string(whole) + frac + "ms";
    }
  } else {
    // For 90500000000 ns this gives secs 90 and ".5", printed as "30.5s" and then prefixed with
    // "1m". Hours and minutes appear only when nonzero, while the seconds are always printed, so
    // 3720 s gives "1h2m0s".
    uint64_t secs = FmtFrac(frac, u, 9);
    out = std::to_string(secs % 60) + frac + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Result<std::string> EncodeCompact(const json::Dom& value) {
  // Every object's keys in byte order: through the sorted DOM and back into
  // the ordered one, which keeps that order for the writer.
  return json::Write(json::Dom(nlohmann::json(value)));
}

// The platform tags start as the build's own and can be replaced with SetPlatform. The payload
// starts as an empty object.
CliEvent::CliEvent(Config config)
    : config_(std::move(config)),
      osPlatform_(BuildOS()),
      osArch_(BuildArch()),
      payload_(std::make_unique<json::Dom>(json::Dom::object())) {}

CliEvent::~CliEvent() = default;

Config CliEvent::GetConfig() const {
  std::lock_guard lock(mu_);
  return config_;
}

void CliEvent::UpdateConfig(const std::function<void(Config&)>& change) {
  std::lock_guard lock(mu_);
  change(config_);
}

void CliEvent::SetUUID(const uuid::UUID& id) {
  std::lock_guard lock(mu_);
  uuid_ = id;
}

void CliEvent::SetPlatform(std::string os, std::string arch) {
  std::lock_guard lock(mu_);
  osPlatform_ = std::move(os);
  osArch_ = std::move(arch);
}

void CliEvent::SetCommand(std::string command) {
  std::lock_guard lock(mu_);
  command_ = std::move(command);
}

std::string CliEvent::Command() const {
  std::lock_guard lock(mu_);
  return command_;
}

// A raw text is redacted with RedactRaw and then trimmed by the overload below, so on both paths
// the trimming comes after redaction.
void CliEvent::SetError(bool isError, std::string_view error) { SetError(isError, redact::RedactRaw(error)); }

void CliEvent::SetError(bool isError, redact::Redacted error) {
  // Trimmed to the newest part before the mutex is taken, so the lock is not held while a long
  // text is cut down.
  redact::Redacted kept = termwriter::KeepNewest(std::move(error));
  std::lock_guard lock(mu_);
  isError_ = isError;
  error_ = std::move(kept).Release();
}

void CliEvent::set(const std::string& key, json::Dom value) {
  std::lock_guard lock(mu_);
  (*payload_)[key] = std::move(value);
}

void CliEvent::AddPayload(const std::string& key, std::string_view value) {
  // The key is passed to RedactValue, so a key that names a secret hides the value whole.
  AddPayload(key, redact::RedactValue(key, value));
}
void CliEvent::AddPayload(const std::string& key, redact::Redacted value) { set(key, json::Dom(std::move(value).Release())); }
void CliEvent::AddPayload(const std::string& key, bool value) { set(key, json::Dom(value)); }
void CliEvent::AddPayload(const std::string& key, double value) { set(key, json::Dom(value)); }
void CliEvent::addInteger(const std::string& key, int64_t value) { set(key, json::Dom(value)); }
void CliEvent::addUnsigned(const std::string& key, uint64_t value) { set(key, json::Dom(value)); }

// Returns a copy, so callers can read it without holding the lock.
json::Dom CliEvent::Payload() const {
  std::lock_guard lock(mu_);
  return *payload_;
}

std::optional<std::string> CliEvent::PayloadString(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = payload_->find(key);
  if (it == payload_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The whole snapshot is taken under one lock, so it cannot mix values from before and after a
// concurrent setter. The keys are inserted in byte order, and the encoder sorts them again
// regardless.
json::Dom CliEvent::createPayload() const {
  std::lock_guard lock(mu_);
  json::Dom data = json::Dom::object();
  data["command"] = command_;
  data["error"] = error_;
  data["execution_id"] = config_.ExecutionID.String();
  data["is_error"] = isError_;
  data["os_arch"] = osArch_;
  data["os_platform"] = osPlatform_;
  data["payload"] = *payload_;
  data["server_uuid"] = serverUUID_.String();
  data["server_version"] = serverVersion_;
  data["uuid"] = uuid_.String();
  data["version"] = config_.Version;
  return data;
}

void CliEvent::Beam() {
  Config config = GetConfig();
  bool expected = false;
  // Only the first caller flips the flag from false to true; every later caller, on any thread,
  // logs and returns. The flag is set even when sending is disabled, so a disabled event still
  // reports IsBeamed.
  if (!isBeamed_.compare_exchange_strong(expected, true)) {
    config.Logger.Debug().Msg("telemetry: data already beamed");
    return;
  }
  std::string topic = config.isTestCli() ? "cli_test" : "cli";
  // beam runs without mu_, so the network call does not block threads that are still filling the
  // event.
  json::Dom data = createPayload();
  beam(config, topic, data, config.Logger);
}

void beam(const Config& config, const std::string& topic, const json::Dom& data, const log::Logger& logger) {
  if (!config.canBeam()) {
    logger.Debug().Msg("telemetry: disabled, not beaming any data");
    return;
  }
  // Timing starts before encoding, so the logged duration covers building the body as well as the
  // request.
  auto start = std::chrono::steady_clock::now();
  // {"topic", "data"} in that order; data's keys are in byte order.
  std::string body = "{\"topic\":";
  jsontext::AppendQuoted(body, topic);
  body += ",\"data\":";
  // A NaN or an infinity anywhere in data fails here, and no request is made.
  auto encoded = EncodeCompact(data);
  if (!encoded) {
    logger.Debug().Msgf("telemetry: error making json for topic %q: %s", topic, encoded.error().Message());
    return;
  }
  body += *encoded;
  body += "}";

  httpclient::Options opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kBeamTimeout);
  httpclient::Client client(opts);
  httpclient::Request req{.method = "POST", .url = CollectorHost() + "/v1/http", .body = std::move(body)};
  httpclient::SetHeader(req.headers, "Content-Type", "application/json");
  // The callback ignores whatever text it is handed and returns an empty Err.
  auto resp = client.Do(req, runctx::Background(), [](std::string_view) { return Err{}; });
  if (!resp) {
    logger.Debug().Msgf("telemetry: beaming payload failed for topic %q: %v", topic, resp.error());
    return;
  }
  // Only status 200 counts as sent. Any other status, other 2xx codes included, is logged as a
  // failure with its code.
  if (resp->status == 200) {
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    logger.Debug().Str("time", FormatDuration(took)).Msg("telemetry: beamed");
    return;
  }
  logger.Debug().Msgf("telemetry: beaming payload failed with status code for topic %q: %d", topic, resp->status);
}

}  // namespace qox::telemetry
