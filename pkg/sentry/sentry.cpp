/*
 * Builds crash-report events as JSON, redacts their strings, and queues each serialized body in
 * one process-wide state. Flush later posts those bodies to a store URL derived from the DSN. Init
 * must succeed before any capture counts, because ReadyOptions and Enqueue drop everything while
 * the state is not ready. SendAlertToSentry sends a crash event followed by a "panic occurred"
 * message event, then flushes. State is guarded by its mutex, but each HTTP send runs outside it.
 */
#include "pkg/sentry/sentry.h"

#include <execinfo.h>
#include <uuid/uuid.h>

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <re2/re2.h>

#include "internal/settings.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/json/json.h"
#include "pkg/redact/redact_json.h"
#include "pkg/printf/printf.h"

namespace qox::sentry {

namespace {

struct ClientState {
  std::mutex mu;
  bool ready = false;
  ClientOptions opts;
  std::string storeURL;
  std::string authHeader;
  std::deque<std::string> queue;  // event bodies waiting to leave
  std::unique_ptr<httpclient::Client> http;
};

// The state is allocated once and never deleted, so reports made during static destruction still
// find it.
ClientState& State() {
  static auto* s = new ClientState();
  return *s;
}

// The result is 32 lowercase hex characters: the 36-character UUID text minus its four hyphens
// (buf holds 36 plus the terminator).
std::string EventID() {
  uuid_t u;
  uuid_generate_random(u);
  char buf[37];
  uuid_unparse_lower(u, buf);
  std::string id;
  for (char c : std::string(buf)) {
    if (c != '-') id += c;
  }
  return id;
}

// gmtime_r keeps this thread-safe. The output has one-second precision in the form
// YYYY-MM-DDTHH:MM:SSZ.
std::string NowUTC() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Every event, message events included, is sent at the fatal level.
nlohmann::ordered_json BaseEvent(const ClientOptions& o) {
  nlohmann::ordered_json ev;
  ev["event_id"] = EventID();
  ev["timestamp"] = NowUTC();
  ev["level"] = "fatal";
  ev["platform"] = "native";
  ev["release"] = o.Release;
  ev["tags"] = o.Tags;
  return ev;
}

// Each non-empty line becomes one frame. "frame1\nframe2\n" gives two frames, because the trailing
// newline adds none.
nlohmann::ordered_json Frames(const std::string& stack) {
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  size_t start = 0;
  while (start < stack.size()) {
    size_t end = stack.find('\n', start);
    if (end == std::string::npos) end = stack.size();
    if (end > start) frames.push_back({{"function", stack.substr(start, end - start)}});
    start = end + 1;
  }
  return frames;
}

// The client's options, or none when the client is not set up.
std::optional<ClientOptions> ReadyOptions() {
  // Returning a copy lets the caller build the event without holding mu.
  auto& s = State();
  std::lock_guard lk(s.mu);
  if (!s.ready) return std::nullopt;
  return s.opts;
}

// Queues an event whose texts were redacted.
void Enqueue(const nlohmann::ordered_json& ev) {
  auto& s = State();
  std::lock_guard lk(s.mu);
  if (!s.ready) return;
  // The dump is compact, and invalid UTF-8 in a text is replaced instead of making dump throw.
  s.queue.push_back(ev.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Err Init(const ClientOptions& opts) {
  // https://KEY@HOST[:PORT]/PROJECT
  static const RE2 dsnPattern(R"(^(https?)://([^@/:]+)(?::[^@/]*)?@([^/]+)/(.*/)?([^/]+)$)");
  std::string scheme, key, host, path, project;
  if (!RE2::FullMatch(opts.Dsn, dsnPattern, &scheme, &key, &host, &path, &project)) {
    return Errorf("[Sentry] DsnParseError: invalid DSN %q", opts.Dsn);
  }
  auto& s = State();
  std::lock_guard lk(s.mu);
  s.opts = opts;
  s.storeURL = scheme + "://" + host + "/" + path + "api/" + project + "/store/";
  s.authHeader = "Sentry sentry_version=7, sentry_client=qox-crash/1.0, sentry_key=" + key;
  s.http = std::make_unique<httpclient::Client>();
  s.ready = true;
  return {};
}

// The timeout bounds the whole flush, not each request. Bodies are popped one at a time under the
// lock and sent without it, so other threads can keep capturing. When nothing is queued, or the
// client is not ready, the result is true.
bool Flush(std::chrono::milliseconds timeout) {
  auto& s = State();
  auto [ctx, cancel] = runctx::WithTimeout(runctx::Background(), timeout);
  bool all = true;
  for (;;) {
    std::string body;
    {
      std::lock_guard lk(s.mu);
      if (!s.ready || s.queue.empty()) break;
      body = std::move(s.queue.front());
      s.queue.pop_front();
    }
    httpclient::Request req{.method = "POST", .url = s.storeURL, .body = std::move(body)};
    httpclient::SetHeader(req.headers, "Content-Type", "application/json");
    httpclient::SetHeader(req.headers, "X-Sentry-Auth", s.authHeader);
    auto resp = s.http->Do(req, ctx);
    // The failed body is already popped, so it is lost along with the rest.
    if (!resp) {
      // Out of time or unreachable: what is left is dropped.
      std::lock_guard lk(s.mu);
      s.queue.clear();
      all = false;
      break;
    }
  }
  cancel();
  return all;
}

// An error becomes an exception carrying its frames. Any other value becomes a message, with its
// frames under threads.
void CaptureCrash(const CrashValue& value, const std::string& stack) {
  auto opts = ReadyOptions();
  if (!opts) return;
  const ClientOptions& o = *opts;
  auto ev = BaseEvent(o);
  if (value.isError) {
    nlohmann::ordered_json ex{{"type", "error"}, {"value", value.text}};
    if (o.AttachStacktrace) ex["stacktrace"] = {{"frames", Frames(stack)}};
    ev["exception"] = {{"values", nlohmann::ordered_json::array({ex})}};
  } else {
    ev["message"] = {{"formatted", value.text}};
    if (o.AttachStacktrace) ev["threads"] = {{"values", {{{"stacktrace", {{"frames", Frames(stack)}}}}}}};
  }
  // Each text of the event is a raw piece: the crash's value, a frame.
  redact::RedactStrings(ev);
  Enqueue(ev);
}

void CaptureMessage(const std::string& message, const std::string& contextName,
                    const std::map<std::string, std::string>& context) {
  // RedactRaw yields a Redacted, so this selects the other overload rather than calling itself.
  CaptureMessage(redact::RedactRaw(message), contextName, context);
}

void CaptureMessage(const redact::Redacted& message, const std::string& contextName,
                    const std::map<std::string, std::string>& context) {
  auto opts = ReadyOptions();
  if (!opts) return;
  auto ev = BaseEvent(*opts);
  ev["contexts"] = {{contextName, context}};
  // The message is set after this pass, so its already-redacted text is not redacted a second
  // time.
  redact::RedactStrings(ev);  // the context's values are raw pieces
  ev["message"] = {{"formatted", message.Text()}};
  Enqueue(ev);
}

void SendAlertToSentry(const CrashScope* scope, const CrashValue& value, const std::string& stack,
                       const std::map<std::string, std::string>* extra) {
  // A non-empty build version in the scope wins over the compiled-in one. Only the exact text
  // "dev" takes the printing path.
  std::string version = scope && !scope->buildVersion.empty() ? scope->buildVersion : std::string(settings::kBuildVersion);
  if (version == "dev") {
    if (scope) {
      // The value is redacted raw, before the prefix takes its place.
      scope->logger.Error().Msg(redact::Literal("panic:  ") + redact::RedactRaw(value.text));
      if (scope->err) *scope->err << "Stack trace:\n" << stack << "\n" << std::flush;
    }
    return;
  }
  CaptureCrash(value, stack);
  // These values are still raw here; CaptureMessage redacts them along with the rest of the
  // context.
  std::map<std::string, std::string> panic{{"recoverer", value.text}, {"stack-trace", stack}};
  if (scope && !scope->command.empty()) panic["command"] = scope->command;
  if (scope && scope->projectName && !scope->projectName->empty()) panic["project_name"] = *scope->projectName;
  if (extra) {
    // An extra key replaces a built-in entry of the same name, such as "command".
    for (const auto& [k, v] : *extra) panic[k] = v;
  }
  // The value is redacted raw, before the prefix takes its place at the
  // line's start.
  CaptureMessage(redact::Literal("panic occurred: ") + redact::RedactRaw(value.text), "panic", panic);
  // The result is ignored. Anything not sent within the 2 seconds is dropped by Flush.
  Flush(std::chrono::seconds(2));
}

// At most 64 frames are taken, and this function's own frame is included. If symbol lookup fails,
// each line is "?".
std::string CurrentStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  free(names);
  return out;
}

}  // namespace qox::sentry
