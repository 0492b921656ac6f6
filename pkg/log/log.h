// The levelled, structured logger. Lines go to one sink (standard error for
// the tool), either as JSON objects or in a human-readable console form.
// Secrets never reach a line: fields under a secret's name (redact::IsSecretName)
// and the secrets inside messages and values (redact::Redact) are written as
// "[REDACTED]" at every level. The console form
// shows the control and bidirectional formatting characters of messages and
// values as escapes (strutil::PrintableLine): a line is one line on the
// terminal whatever text it carries. Once the run is being ended by an
// interrupt, the info and error lines of any thread but the signal watcher
// are dropped: the interrupt's own line is what the run reports (warnings
// and the lines below info still go out).
//
//   logger.Info().Str("version", v).Msg("Checking for updates");
//   logger.Error().Err(err).Strs("ops", ops).Msgf("failed: %s", what);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"

namespace qox::log {

enum class Level : int8_t {
  Trace = -1,
  Debug = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
  Fatal = 4,
  Panic = 5,
  None = 6,
  Disabled = 7,
};

// "trace", "debug", ..., "disabled"; the empty text for None.
std::string_view LevelName(Level l);
// Case-insensitive names, or a whole number from -128 to 127.
Result<Level> ParseLevel(std::string_view text);

// The process-wide level: lines below it are dropped by every logger.
void SetGlobalLevel(Level l);
Level GlobalLevel();

// Where lines go. Each line arrives whole, with its line break, in one call.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};
// One write(2) per line on a file descriptor.
std::shared_ptr<Sink> FdSink(int fd);
// Keeps every line in memory (tests).
class StringSink final : public Sink {
 public:
  void Write(std::string_view line) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

class Logger;

// One line being built. Nothing is written until Msg, Msgf or Send.
class Event {
 public:
  Event(Event&&) = default;
  Event& operator=(Event&&) = delete;
  ~Event();

  // A raw value is redacted (hidden whole under a secret's name); a redact::Redacted
  // one is taken as it is.
  Event& Str(std::string_view key, std::string_view value);
  Event& Str(std::string_view key, const redact::Redacted& value);
  Event& Strs(std::string_view key, const std::vector<std::string>& values);
  Event& Strs(std::string_view key, const std::vector<redact::Redacted>& values);
  Event& Int(std::string_view key, int64_t value);
  Event& Uint(std::string_view key, uint64_t value);
  Event& Float(std::string_view key, double value);
  Event& Bool(std::string_view key, bool value);
  // The error's message under "error", redacted once (redact::RedactError);
  // nothing for an empty error.
  Event& Err(const qox::Err& err);
  Event& AnErr(std::string_view key, const qox::Err& err);
  // A value that is already JSON text (an object, a number, ...): raw text is
  // redacted whole; JSON made of pieces redacted before they were encoded
  // (redact::Redacted) is taken as it is. Either is hidden whole under a secret's name.
  Event& RawJSON(std::string_view key, std::string_view json);
  Event& RawJSON(std::string_view key, const redact::Redacted& json);
  // Marks a line that says what was undone (the writes of a failed step
  // taken back): it still goes out once an interrupt ends the run, after
  // the interrupt's own line, where other info and error lines are dropped.
  Event& Undone() {
    undone_ = true;
    return *this;
  }

  // Writes the line with this message, taken as it is (never as a format):
  // raw text is redacted, a redact::Redacted one taken as it is.
  void Msg(std::string_view message);
  void Msg(const redact::Redacted& message);
  template <class... A>
  void Msgf(std::string_view format, const A&... args) {
    if (enabled_) {
      Msg(Sprintf(format, args...));
    } else {
      Msg("");
    }
  }
  void Send() { Msg(""); }
  bool Enabled() const { return enabled_; }

 private:
  friend class Logger;
  struct Field {
    std::string key;
    std::string json;   // the value as JSON text
    std::string plain;  // the value for the console form
    bool isError = false;
  };
  Event(const Logger* logger, Level level, bool enabled);
  void Write(const std::string& msg);
  void AddField(std::string_view key, std::string json, std::string plain, bool isError = false);

  std::shared_ptr<Sink> sink_;
  bool console_ = false;
  bool colors_ = false;
  Level level_;
  bool enabled_;
  bool done_ = false;
  bool undone_ = false;
  std::vector<Field> fields_;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  // JSON lines on the sink; without a sink, output is discarded.
  static Logger Json(std::shared_ptr<Sink> sink);
  // The human-readable console form, coloured unless noColor or NO_COLOR is set.
  static Logger Console(std::shared_ptr<Sink> sink, bool noColor);
  // The logger before start-up has set one: JSON lines on standard error, every level.
  static Logger Startup();

  // A copy that writes only lines at or above the level.
  Logger WithLevel(Level l) const;
  Level GetLevel() const { return level_; }

  Event Trace() const { return NewEvent(Level::Trace); }
  Event Debug() const { return NewEvent(Level::Debug); }
  Event Info() const { return NewEvent(Level::Info); }
  Event Warn() const { return NewEvent(Level::Warn); }
  Event Error() const { return NewEvent(Level::Error); }
  // Ends the process with status 1 once the line is written, and at once when
  // the levels suppress the line.
  Event Fatal() const;
  Event Panic() const { return NewEvent(Level::Panic); }
  Event WithLevelEvent(Level l) const { return NewEvent(l); }
  bool Enabled(Level l) const;

 private:
  friend class Event;
  Event NewEvent(Level l) const;

  std::shared_ptr<Sink> sink_;
  bool console_ = false;
  bool colors_ = false;
  Level level_ = Level::Trace;
};

// What a fatal line ends the process with; tests may replace it.
void SetExitFunc(std::function<void(int)> fn);

}  // namespace qox::log
