// Crash reports. One process-wide client, initialised once at start-up; a
// crash produces two events at the crash-report service: the crash itself and
// a "panic occurred" message that carries the context data "panic". Every
// text of an event is redacted (redact::Redact) once, raw, before it is queued:
// the values and frames where they are, a message before its prefix.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"

namespace qox::sentry {

struct ClientOptions {
  std::string Dsn;  // https://PUBLIC_KEY@HOST/PROJECT
  std::string Release;
  std::map<std::string, std::string> Tags;
  bool AttachStacktrace = true;
};

// Sets up the process-wide client. On failure every later capture is a no-op.
Err Init(const ClientOptions& opts);
// Sends queued events, waiting at most the given time; true when all left.
bool Flush(std::chrono::milliseconds timeout);

// A crash value: an error's message (reported as an exception) or any other
// value's text (reported as a message), both at the fatal level.
struct CrashValue {
  std::string text;
  bool isError = false;
};
void CaptureCrash(const CrashValue& value, const std::string& stack);
// A message event with context data under the given context name. A raw
// message is redacted; a Redacted one goes as it is.
void CaptureMessage(const std::string& message, const std::string& contextName,
                    const std::map<std::string, std::string>& context);
void CaptureMessage(const redact::Redacted& message, const std::string& contextName,
                    const std::map<std::string, std::string>& context);

// What the run knows when it crashes.
struct CrashScope {
  std::string command;                     // the usage event's command text
  std::optional<std::string> projectName;  // the usage event's "project_name"
  log::Logger logger;
  std::ostream* err = nullptr;  // the run's standard error
  std::string buildVersion;     // the tool's version text; "dev" sends nothing
};

// Reports a crash and waits up to 2 seconds for it to leave. A development
// build prints it on standard error instead. scope may be null.
void SendAlertToSentry(const CrashScope* scope, const CrashValue& value, const std::string& stack,
                       const std::map<std::string, std::string>* extra = nullptr);

// The stack of the calling thread, one frame per line.
std::string CurrentStack();

}  // namespace qox::sentry
