/*
 * A levelled logger that turns chained field calls into a single line, either a JSON object or a
 * console line, and passes it whole to a shared Sink. Logger only holds settings; each level call
 * creates an Event that copies them and checks the per-logger and process-wide thresholds once.
 * Fields are stored as JSON and plain text until Msg, Msgf or Send runs Write once, which builds
 * the line and hands it to the sink. Write can drop info and error lines once the run is
 * interrupted, and it ends the process after a fatal line.
 */
#include "pkg/log/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "pkg/jsontext/jsontext.h"
#include "pkg/process/process.h"
#include "pkg/strutil/strutil.h"

namespace qox::log {

namespace {

// Stored as int so loads and stores from any thread are atomic; the default of Trace lets every
// level through.
std::atomic<int> globalLevel{static_cast<int>(Level::Trace)};
std::mutex exitMu;
// _exit skips atexit handlers and does not flush stdio buffers; lines reach the sink through
// write(2) as they are made.
std::function<void(int)> exitFunc = [](int code) { ::_exit(code); };

std::string TimeRFC3339(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // tm_gmtoff is seconds east of UTC, so 19800 gives 19800/3600 = 5 and 1800/60 = 30, written
  // "+05:30"; zero is written as "Z".
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = std::labs(off);
  char z[32];
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + z;
}

std::string TimeKitchen(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // Hour 0 becomes "12:05AM" and hour 13 becomes "1:05PM".
  int h = tm.tm_hour % 12;
  if (h == 0) h = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d%s", h, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::string_view ConsoleTag(Level l) {
  switch (l) {
    case Level::Trace: return "TRC";
    case Level::Debug: return "DBG";
    case Level::Info: return "INF";
    case Level::Warn: return "WRN";
    case Level::Error: return "ERR";
    case Level::Fatal: return "FTL";
    case Level::Panic: return "PNC";
    // None and Disabled land here, but Write skips the tag for None.
    default: return "???";
  }
}

std::string_view LevelColour(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[31m";
    // Error, Fatal, Panic and any other value are bold red.
    default: return "\x1b[1m\x1b[31m";
  }
}

bool NeedsQuote(std::string_view s) {
  // An empty value counts as needing quotes.
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == ' ' || c == '\\' || c == '"' || c == '=' || c == 0x7F) return true;
  }
  return false;
}

class FdSinkImpl final : public Sink {
 public:
  explicit FdSinkImpl(int fd) : fd_(fd) {}
  void Write(std::string_view line) override {
    size_t done = 0;
    // write(2) may accept only part of the buffer, so the loop continues from the first byte not
    // yet written; it retries on EINTR and stops on any other error or on zero.
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a failed log write is not reported anywhere
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

std::string FormatDouble(double v) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double, e.g. 0.1
  // gives "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    case Level::Panic: return "panic";
    // An empty name makes Write leave the "level" key out.
    case Level::None: return "";
    case Level::Disabled: return "disabled";
  }
  // Reached for numeric levels outside the enumerators, such as 50 from ParseLevel.
  return "";
}

Result<Level> ParseLevel(std::string_view text) {
  const std::string lower = strutil::Lower(text);
  // None is left out, so no text is parsed as None; an empty text fails the name match and the
  // numeric check, so it is reported as unknown.
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal, Level::Panic,
                  Level::Disabled}) {
    if (lower == LevelName(l)) return l;
  }
  long long n = 0;
  // Parses the original text: "-1" gives Trace and "3" gives Error, while "3x" fails because p
  // must reach the end.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) {
    if (n < -128 || n > 127) return Fail(Errorf("Out-Of-Bounds Level: '%d', defaulting to NoLevel", n));
    return static_cast<Level>(static_cast<int8_t>(n));
  }
  // Digits too long for long long set this error code and land here rather than at the range check
  // above.
  if (ec == std::errc::result_out_of_range) {
    return Fail(Errorf("Out-Of-Bounds Level: '%s', defaulting to NoLevel", text));
  }
  return Fail(Errorf("Unknown Level String: '%s', defaulting to NoLevel", text));
}

void SetGlobalLevel(Level l) { globalLevel = static_cast<int>(l); }
Level GlobalLevel() { return static_cast<Level>(globalLevel.load()); }

std::shared_ptr<Sink> FdSink(int fd) { return std::make_shared<FdSinkImpl>(fd); }

void StringSink::Write(std::string_view line) {
  std::lock_guard lk(mu_);
  buf_.append(line);
}
std::string StringSink::str() const {
  std::lock_guard lk(mu_);
  return buf_;
}

void SetExitFunc(std::function<void(int)> fn) {
  std::lock_guard lk(exitMu);
  exitFunc = std::move(fn);
}

static void ExitProcess(int code) {
  std::function<void(int)> fn;
  {
    std::lock_guard lk(exitMu);
    // The function is copied under the lock and then called outside it, so it can call SetExitFunc
    // without deadlocking.
    fn = exitFunc;
  }
  fn(code);
}

// ---- Logger ----

Logger Logger::Json(std::shared_ptr<Sink> sink) {
  Logger l;
  l.sink_ = std::move(sink);
  return l;
}

Logger Logger::Console(std::shared_ptr<Sink> sink, bool noColor) {
  Logger l;
  l.sink_ = std::move(sink);
  l.console_ = true;
  const char* nc = std::getenv("NO_COLOR");
  // NO_COLOR only turns off colours when it is set to a non-empty value.
  l.colors_ = !noColor && !(nc && *nc);
  return l;
}

Logger Logger::Startup() { return Json(FdSink(2)); }

Logger Logger::WithLevel(Level lv) const {
  // The copy shares the same sink object.
  Logger l = *this;
  l.level_ = lv;
  return l;
}

bool Logger::Enabled(Level l) const {
  if (!sink_) return false;
  if (level_ == Level::Disabled || GlobalLevel() == Level::Disabled) return false;
  // Both thresholds must pass: with level_ Warn (2) and global Trace (-1), Info (1) is off and
  // Error (3) is on. Without a sink nothing is enabled.
  return static_cast<int>(l) >= static_cast<int>(level_) && static_cast<int>(l) >= static_cast<int>(GlobalLevel());
}

Event Logger::NewEvent(Level l) const { return Event(this, l, Enabled(l)); }

Event Logger::Fatal() const {
  bool on = Enabled(Level::Fatal);
  // When fatal lines are suppressed the process exits here, before any field is added; if a test
  // exit function returns instead, the Event it gets is disabled.
  if (!on) ExitProcess(1);
  return Event(this, Level::Fatal, on);
}

// ---- Event ----

namespace {

// Once the run is being ended by an interrupt, the interrupt's own line is
// the last word of the run: the errors that the command's thread meets
// meanwhile (a request cancelled, a write refused, a question broken off)
// are the interrupt's doing, and its progress is no longer news. Its
// warnings (what it could not clean up), a line that says what it undid
// (Event::Undone) and the lines below info that the user asked for still go
// out. Asked just before a line is written.
bool DroppedOnceInterrupted(Level l, bool undone) {
  // The signal watcher thread is never dropped, so the interrupt's own line always goes out.
  return (l == Level::Info || l == Level::Error) && !undone && !process::IsSignalWatcher() && process::Interrupted();
}

}  // namespace

Event::Event(const Logger* logger, Level level, bool enabled)
    : sink_(enabled ? logger->sink_ : nullptr),
      console_(logger->console_),
      colors_(logger->colors_),
      level_(level),
      enabled_(enabled) {}

Event::~Event() = default;

void Event::AddField(std::string_view key, std::string json, std::string plain, bool isError) {
  // Disabled events record nothing, which is why Int, Uint, Float and Bool need no check of their
  // own.
  if (!enabled_) return;
  fields_.push_back(Field{std::string(key), std::move(json), std::move(plain), isError});
}

Event& Event::Str(std::string_view key, std::string_view value) {
  if (!enabled_) return *this;
  return Str(key, redact::RedactValue(key, value));
}

Event& Event::Str(std::string_view key, const redact::Redacted& value) {
  if (!enabled_) return *this;
  // A secret key hides even values that are already redacted.
  const std::string& v = redact::IsSecretName(key) ? std::string(redact::kRedacted) : value.Text();
  std::string plain = NeedsQuote(v) ? Quote(v) : v;
  AddField(key, jsontext::Quote(v, false), std::move(plain));
  return *this;
}

Event& Event::Strs(std::string_view key, const std::vector<std::string>& values) {
  if (!enabled_) return *this;
  std::vector<redact::Redacted> redacted;
  redacted.reserve(values.size());
  for (const std::string& v : values) redacted.push_back(redact::RedactValue(key, v));
  return Strs(key, redacted);
}

Event& Event::Strs(std::string_view key, const std::vector<redact::Redacted>& values) {
  if (!enabled_) return *this;
  bool secret = redact::IsSecretName(key);
  std::string json = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) json += ',';
    jsontext::AppendQuoted(json, secret ? redact::kRedacted : std::string_view(values[i].Text()), false);
  }
  json += ']';
  // The JSON array is also used as the console text.
  AddField(key, json, json);
  return *this;
}

Event& Event::Int(std::string_view key, int64_t value) {
  AddField(key, std::to_string(value), std::to_string(value));
  return *this;
}

Event& Event::Uint(std::string_view key, uint64_t value) {
  AddField(key, std::to_string(value), std::to_string(value));
  return *this;
}

Event& Event::Float(std::string_view key, double value) {
  // JSON has no NaN or infinity, so these are written as the quoted strings "NaN", "+Inf" and
  // "-Inf".
  std::string s = std::isfinite(value) ? FormatDouble(value) : (std::isnan(value) ? "\"NaN\"" : (value > 0 ? "\"+Inf\"" : "\"-Inf\""));
  AddField(key, s, s);
  return *this;
}

Event& Event::Bool(std::string_view key, bool value) {
  AddField(key, value ? "true" : "false", value ? "true" : "false");
  return *this;
}

Event& Event::Err(const qox::Err& err) { return AnErr("error", err); }

Event& Event::AnErr(std::string_view key, const qox::Err& err) {
  if (!enabled_ || !err) return *this;
  std::string msg = redact::RedactError(err).Release();
  std::string plain = NeedsQuote(msg) ? Quote(msg) : msg;
  // Only the "error" key is marked, so the console puts it first and paints it red; other AnErr
  // keys are sorted like ordinary fields.
  AddField(key, jsontext::Quote(msg, false), std::move(plain), key == "error");
  return *this;
}

Event& Event::RawJSON(std::string_view key, std::string_view json) {
  if (!enabled_) return *this;
  // Under a secret key the text is never examined, because the other overload replaces it with the
  // quoted marker.
  return RawJSON(key, redact::IsSecretName(key) ? redact::Redacted() : redact::RedactRaw(json));
}

Event& Event::RawJSON(std::string_view key, const redact::Redacted& json) {
  if (!enabled_) return *this;
  std::string v = redact::IsSecretName(key) ? jsontext::Quote(redact::kRedacted, false) : json.Text();
  AddField(key, v, v);
  return *this;
}

void Event::Msg(std::string_view message) {
  // Redaction runs only when the line will be written; otherwise the empty text still goes through
  // Write so that done_ is set and a fatal exit can happen.
  Write(!done_ && enabled_ && sink_ ? redact::Redact(message) : std::string());
}

void Event::Msg(const redact::Redacted& message) { Write(message.Text()); }

void Event::Write(const std::string& msg) {
  // A second Msg or Send on the same event writes nothing.
  if (done_) return;
  done_ = true;
  if (enabled_ && sink_) {
    std::time_t now = std::time(nullptr);
    std::string line;
    if (!console_) {
      line = "{";
      if (level_ != Level::None) {
        line += "\"level\":";
        jsontext::AppendQuoted(line, LevelName(level_), false);
        line += ',';
      }
      // Fields appear in the order they were added, between level and time, and a repeated key is
      // written each time.
      for (const auto& f : fields_) {
        jsontext::AppendQuoted(line, f.key, false);
        line += ':';
        line += f.json;
        line += ',';
      }
      line += "\"time\":\"" + TimeRFC3339(now) + "\"";
      // An empty message leaves out the "message" key.
      if (!msg.empty()) {
        line += ",\"message\":";
        jsontext::AppendQuoted(line, msg, false);
      }
      line += "}\n";
    } else {
      auto paint = [&](std::string_view colour, std::string_view text) {
        if (!colors_) return std::string(text);
        return std::string(colour) + std::string(text) + "\x1b[0m";
      };
      // Messages and values carry outside text (a control plane's message, a
      // connector's names): on the terminal its control characters are shown,
      // never obeyed, and the line stays one line. The line break that ends
      // a message is the line's own.
      std::string_view text = msg;
      while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      line = paint("\x1b[90m", TimeKitchen(now));
      if (level_ != Level::None) line += " " + paint(LevelColour(level_), ConsoleTag(level_));
      if (!text.empty()) line += " " + strutil::PrintableLine(text);
      std::vector<const Field*> order;
      for (const auto& f : fields_) order.push_back(&f);
      // Error fields come first and the rest are sorted by key; the stable sort keeps a repeated
      // key in the order it was added.
      std::stable_sort(order.begin(), order.end(), [](const Field* a, const Field* b) {
        if (a->isError != b->isError) return a->isError;
        return a->key < b->key;
      });
      for (const Field* f : order) {
        const std::string value = strutil::PrintableLine(f->plain);
        line += " " + paint("\x1b[36m", f->key + "=") + (f->isError ? paint("\x1b[1m\x1b[31m", value) : value);
      }
      line += "\n";
    }
    // The line is built before this check, so that fatal lines, which are never dropped, still
    // reach the exit below.
    if (DroppedOnceInterrupted(level_, undone_)) return;
    // The line was chosen here: the run's streams let it through.
    process::KeptAfterInterrupt kept;
    sink_->Write(line);
  }
  // Runs after the line is written and also when the sink is missing, but never for a disabled
  // event, which Fatal has already handled.
  if (level_ == Level::Fatal && enabled_) ExitProcess(1);
}

}  // namespace qox::log
