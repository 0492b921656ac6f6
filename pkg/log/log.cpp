#include "pkg/log/log.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

#include "pkg/jsontext/jsontext.h"
#include "pkg/process/process.h"
#include "pkg/strutil/strutil.h"

namespace qox::log {

namespace {

std::atomic<int> globalLevel{static_cast<int>(Level::Trace)};
std::mutex exitMu;
std::function<void(int)> exitFunc = [](int code) { ::_exit(code); };

constexpr std::string_view kRedacted = "[REDACTED]";

// Every form in which a registered secret may be written: as it is, inside
// JSON strings (with and without the HTML-safe escapes) and inside Go-quoted
// text, longest first so that a secret holding another is replaced whole.
struct SecretForms {
  std::mutex mu;
  std::set<std::string> secrets;
  std::vector<std::string> forms;
  std::array<bool, 256> firstBytes{};
};
SecretForms& Secrets() {
  static auto* s = new SecretForms();
  return *s;
}

std::string Unquoted(std::string quoted) { return quoted.substr(1, quoted.size() - 2); }

const RE2& JsonKeyPattern() {
  static const RE2 re(
      R"re((?i)("(?:[a-z_-]*token|pat|password|[a-z_-]*secret|authorization|x-[a-z-]*token|control_plane_key)"\s*:\s*\[?\s*")((?:\\.|[^"\\])*)("))re");
  return re;
}
const RE2& AssignPattern() {
  static const RE2 re(R"re((?i)(\b(?:[a-z_]*token|pat|password|[a-z_]*secret)=)([^\s&"',;]+))re");
  return re;
}
const RE2& HeaderPattern() {
  static const RE2 re(
      R"re((?i)(\bauthorization:\s*\[?\s*)((?:pat|bearer|basic|token)\s+)?([^\s"',\]}]+))re");
  return re;
}

// JSON string values under keys that end in AUTHORIZATION_HEADER (the env
// vars that carry a connector's authorization header), in plain JSON and in
// JSON held inside a JSON string.
const RE2& HeaderVarPattern() {
  static const RE2 re(R"re((?i)("[^"\\]*authorization_header"\s*:\s*")((?:\\.|[^"\\])*)("))re");
  return re;
}
const RE2& EscapedHeaderVarPattern() {
  static const RE2 re(
      R"re((?i)(\\"[^"\\]*authorization_header\\"\s*:\s*\\")((?:\\\\\\"|\\\\\\\\|\\\\[^"\\]|[^"\\])*)(\\"))re");
  return re;
}
// JSON string values that start with "Bearer ", escaped or not.
const RE2& BearerValuePattern() {
  static const RE2 re(R"re((?i)(\\?"bearer\s+)[^"\\]+)re");
  return re;
}

bool IsSecretKey(std::string_view key) {
  const std::string k = strutil::Lower(key);
  return k == "pat" || k.find("token") != std::string::npos || k.find("authorization") != std::string::npos ||
         k.find("password") != std::string::npos || k.find("secret") != std::string::npos;
}

std::string TimeRFC3339(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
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
    default: return "???";
  }
}

std::string_view LevelColour(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[31m";
    default: return "\x1b[1m\x1b[31m";
  }
}

bool NeedsQuote(std::string_view s) {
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
    case Level::None: return "";
    case Level::Disabled: return "disabled";
  }
  return "";
}

Result<Level> ParseLevel(std::string_view text) {
  const std::string lower = strutil::Lower(text);
  for (Level l : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal, Level::Panic,
                  Level::Disabled}) {
    if (lower == LevelName(l)) return l;
  }
  long long n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) {
    if (n < -128 || n > 127) return Fail(Errorf("Out-Of-Bounds Level: '%d', defaulting to NoLevel", n));
    return static_cast<Level>(static_cast<int8_t>(n));
  }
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

void RegisterSecret(std::string_view secret) {
  // A blank value is no credential (a blank token counts as none), and
  // hiding every blank would garble each line.
  if (secret.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  auto& s = Secrets();
  std::lock_guard lk(s.mu);
  if (!s.secrets.insert(std::string(secret)).second) return;
  std::set<std::string> forms(s.forms.begin(), s.forms.end());
  forms.insert(std::string(secret));
  forms.insert(Unquoted(jsontext::Quote(secret, true)));
  forms.insert(Unquoted(jsontext::Quote(secret, false)));
  forms.insert(Unquoted(Quote(secret)));
  s.forms.assign(forms.begin(), forms.end());
  std::stable_sort(s.forms.begin(), s.forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  s.firstBytes.fill(false);
  for (const auto& f : s.forms) s.firstBytes[static_cast<unsigned char>(f[0])] = true;
}

namespace {

// The words that, as a part of a name (with or without a plural "s"), say
// that its value is a secret.
bool IsSecretWord(std::string_view part) {
  static const std::set<std::string, std::less<>> words = {
      "token", "secret", "password", "passwd", "pass", "pwd", "passphrase", "pat", "key", "apikey",
      "auth", "authorization", "credential", "cookie", "private"};
  if (words.contains(part)) return true;
  return part.size() > 1 && part.back() == 's' && words.contains(part.substr(0, part.size() - 1));
}

// The words that say so wherever they stand in a name ("PGPASSWORD",
// "MYSECRETVALUE", "NPMTOKEN").
constexpr std::array<std::string_view, 4> kSecretInfixes = {"password", "passwd", "secret", "token"};

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSecretName(std::string_view name) {
  // The shell's working directory, not a password.
  if (name == "PWD") return false;
  const std::string lower = strutil::Lower(name);
  for (std::string_view infix : kSecretInfixes) {
    if (lower.find(infix) != std::string::npos) return true;
  }
  // Parts end at every character that is not a letter or digit, between a
  // letter and a digit, where a lower-case letter meets an upper-case one,
  // and before the last capital of a run followed by a lower-case letter
  // ("DBPass": "DB", "Pass").
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\0';
    const char prev = i > 0 ? name[i - 1] : '\0';
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    const bool alnum = IsLower(c) || IsUpper(c) || IsDigit(c);
    const bool split = !alnum || (IsUpper(c) && IsLower(prev)) || (IsUpper(c) && IsUpper(prev) && IsLower(next)) ||
                       (IsDigit(c) != IsDigit(prev));
    if (split && !part.empty()) {
      if (IsSecretWord(part)) return true;
      part.clear();
    }
    if (alnum) part += IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return false;
}

// The value of a switch ("COOKIE_SECURE=true", "AUTH_ENABLED=false") holds
// no secret, and hiding such a word would hide it in every line.
bool IsSwitchWord(std::string_view value) {
  const std::string v = strutil::Lower(value);
  return v == "true" || v == "false" || v == "null" || v == "none" || v == "enabled" || v == "disabled";
}

std::string PercentDecoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Standard base64 (padding optional); nothing for any other text.
std::optional<std::string> Base64Decoded(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.empty() || s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    const int v = IsUpper(c)   ? c - 'A'
                  : IsLower(c) ? c - 'a' + 26
                  : IsDigit(c) ? c - '0' + 52
                  : c == '+'   ? 62
                  : c == '/'   ? 63
                               : -1;
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The credential of an Authorization header's value: "Bearer TOKEN", and
// "Basic CREDENTIALS" where CREDENTIALS is the base64 of "user:password"
// (so "Basic plan" is a plan's name). The scheme is matched in any case.
std::optional<std::string_view> HeaderCredential(std::string_view value) {
  auto scheme = [&](std::string_view word) {
    return value.size() > word.size() && strutil::Lower(value.substr(0, word.size())) == word &&
           (value[word.size()] == ' ' || value[word.size()] == '\t');
  };
  const bool bearer = scheme("bearer");
  if (!bearer && !scheme("basic")) return std::nullopt;
  std::string_view credential = value.substr(value.find_first_of(" \t"));
  credential.remove_prefix(std::min(credential.find_first_not_of(" \t"), credential.size()));
  if (credential.empty() || credential.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return std::nullopt;
  if (!bearer) {
    auto decoded = Base64Decoded(credential);
    if (!decoded || decoded->find(':') == std::string::npos) return std::nullopt;
  }
  return credential;
}

// The passwords of the connection URIs in a text
// ("scheme://user:PASSWORD@host/db"). People write passwords unencoded, so a
// password may hold "@", "/", "?" and "#", while a path or query may hold an
// "@" too; both readings count: up to the last "@" before the first "/", "?"
// or "#" ("u:p@ss@host/db?to=a@b": "p@ss"), and up to the URI's last "@"
// ("u:p#ss@host/db": "p#ss"). A URI ends at a blank or where the next one
// starts; a user name holds none of ":/?#@".
std::vector<std::string_view> UriPasswords(std::string_view text) {
  std::vector<std::string_view> found;
  for (size_t at = text.find("://"); at != std::string_view::npos;) {
    const size_t start = at + 3;
    at = text.find("://", start);
    const size_t end = std::min(text.find_first_of(" \t\r\n\v\f", start), at);
    const std::string_view uri = text.substr(start, end - start);
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(0, colon).find_first_of("/?#@") != std::string_view::npos) {
      continue;
    }
    const size_t authorityEnd = uri.find_first_of("/?#");
    for (size_t userEnd : {uri.substr(0, authorityEnd).rfind('@'), uri.rfind('@')}) {
      if (userEnd == std::string_view::npos) continue;
      const std::string_view password = uri.substr(colon + 1, userEnd - colon - 1);
      if (std::find(found.begin(), found.end(), password) == found.end()) found.push_back(password);
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> EnvVarSecrets(std::string_view name, std::string_view value) {
  std::vector<std::string> found;
  auto add = [&](std::string s) {
    if (s.size() >= kMinEnvSecretLength && std::find(found.begin(), found.end(), s) == found.end()) {
      found.push_back(std::move(s));
    }
  };
  const std::string trimmed = strutil::TrimSpace(value);
  if (IsSecretName(name) && !IsSwitchWord(trimmed)) add(trimmed);
  if (auto credential = HeaderCredential(trimmed)) add(std::string(*credential));
  for (std::string_view password : UriPasswords(trimmed)) {
    add(std::string(password));
    add(PercentDecoded(password));
  }
  return found;
}

void RegisterEnvVar(std::string_view name, std::string_view value) {
  for (const std::string& secret : EnvVarSecrets(name, value)) RegisterSecret(secret);
}

std::string Redact(std::string_view text) {
  std::string out;
  {
    auto& s = Secrets();
    std::lock_guard lk(s.mu);
    if (s.forms.empty()) {
      out.assign(text);
    } else {
      out.reserve(text.size());
      for (size_t i = 0; i < text.size();) {
        const std::string* hit = nullptr;
        if (s.firstBytes[static_cast<unsigned char>(text[i])]) {
          for (const auto& f : s.forms) {
            if (text.substr(i, f.size()) == f) {
              hit = &f;
              break;
            }
          }
        }
        if (hit) {
          out += kRedacted;
          i += hit->size();
        } else {
          out += text[i++];
        }
      }
    }
  }
  if (out.find('"') != std::string::npos) {
    RE2::GlobalReplace(&out, HeaderVarPattern(), R"(\1[REDACTED]\3)");
    RE2::GlobalReplace(&out, EscapedHeaderVarPattern(), R"(\1[REDACTED]\3)");
    RE2::GlobalReplace(&out, BearerValuePattern(), R"(\1[REDACTED])");
  }
  if (out.find_first_of("=:") == std::string::npos) return out;
  RE2::GlobalReplace(&out, JsonKeyPattern(), R"(\1[REDACTED]\3)");
  RE2::GlobalReplace(&out, AssignPattern(), R"(\1[REDACTED])");
  RE2::GlobalReplace(&out, HeaderPattern(), R"(\1\2[REDACTED])");
  return out;
}

void SetExitFunc(std::function<void(int)> fn) {
  std::lock_guard lk(exitMu);
  exitFunc = std::move(fn);
}

static void ExitProcess(int code) {
  std::function<void(int)> fn;
  {
    std::lock_guard lk(exitMu);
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
  l.colors_ = !noColor && !(nc && *nc);
  return l;
}

Logger Logger::Startup() { return Json(FdSink(2)); }

Logger Logger::WithLevel(Level lv) const {
  Logger l = *this;
  l.level_ = lv;
  return l;
}

bool Logger::Enabled(Level l) const {
  if (!sink_) return false;
  if (level_ == Level::Disabled || GlobalLevel() == Level::Disabled) return false;
  return static_cast<int>(l) >= static_cast<int>(level_) && static_cast<int>(l) >= static_cast<int>(GlobalLevel());
}

Event Logger::NewEvent(Level l) const { return Event(this, l, Enabled(l)); }

Event Logger::Fatal() const {
  bool on = Enabled(Level::Fatal);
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
  if (!enabled_) return;
  fields_.push_back(Field{std::string(key), std::move(json), std::move(plain), isError});
}

Event& Event::Str(std::string_view key, std::string_view value) {
  if (!enabled_) return *this;
  std::string v = IsSecretKey(key) ? std::string(kRedacted) : Redact(value);
  std::string plain = NeedsQuote(v) ? Quote(v) : v;
  AddField(key, jsontext::Quote(v, false), std::move(plain));
  return *this;
}

Event& Event::Strs(std::string_view key, const std::vector<std::string>& values) {
  if (!enabled_) return *this;
  bool secret = IsSecretKey(key);
  std::string json = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) json += ',';
    jsontext::AppendQuoted(json, secret ? std::string(kRedacted) : Redact(values[i]), false);
  }
  json += ']';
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
  std::string msg = Redact(err.Message());
  std::string plain = NeedsQuote(msg) ? Quote(msg) : msg;
  AddField(key, jsontext::Quote(msg, false), std::move(plain), key == "error");
  return *this;
}

Event& Event::RawJSON(std::string_view key, std::string_view json) {
  if (!enabled_) return *this;
  std::string v = IsSecretKey(key) ? "\"[REDACTED]\"" : Redact(json);
  AddField(key, v, v);
  return *this;
}

void Event::Msg(std::string_view message) {
  if (done_) return;
  done_ = true;
  if (enabled_ && sink_) {
    std::string msg = Redact(message);
    std::time_t now = std::time(nullptr);
    std::string line;
    if (!console_) {
      line = "{";
      if (level_ != Level::None) {
        line += "\"level\":";
        jsontext::AppendQuoted(line, LevelName(level_), false);
        line += ',';
      }
      for (const auto& f : fields_) {
        jsontext::AppendQuoted(line, f.key, false);
        line += ':';
        line += f.json;
        line += ',';
      }
      line += "\"time\":\"" + TimeRFC3339(now) + "\"";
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
    if (DroppedOnceInterrupted(level_, undone_)) return;
    sink_->Write(line);
  }
  if (level_ == Level::Fatal && enabled_) ExitProcess(1);
}

}  // namespace qox::log
