// The parts of the execution context a command's run uses, handed to it in
// its options record as one value, and the spinner guard built on them.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/output/format.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::telemetry {
class CliEvent;
}

namespace qox::commands {

struct RunParts {
  std::string Op;           // the op of the errors
  output::Format OutFormat;  // the root's --out
  std::string ConsoleHost;  // the configuration's console_host
  std::ostream* Out = nullptr;     // results
  std::ostream* ErrOut = nullptr;  // hints
  const log::Logger* Logger = nullptr;
  const runctx::Context* Context = nullptr;  // the run's cancellation: requests and children are bound to it
  const gql::Client* Client = nullptr;       // the control plane
  telemetry::CliEvent* Event = nullptr;      // the usage event (a failing child's output goes into it)
  std::function<void()> StartSpinner;
  std::function<void()> StopSpinner;
  // Sets a text under key in the usage event's payload.
  std::function<void(const std::string& key, const std::string& value)> AddPayload;
};

// The parts of the run of cmd.
RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd);
// The same without an op, for work that runs outside a command (the update
// notice after a command).
RunParts MakeRunParts(qox::context::ExecutionContext& ec);

// Starts the spinner and stops it when it goes out of scope, whichever way
// that is.
class SpinnerScope {
 public:
  explicit SpinnerScope(const RunParts& parts) : start_(parts.StartSpinner), stop_(parts.StopSpinner) { Start(); }
  ~SpinnerScope() { Stop(); }
  // Starts it again after a Stop.
  void Start() {
    if (start_) start_();
    stopped_ = false;
  }
  // Stops it now (before results are printed, or while a child prints).
  void Stop() {
    if (!stopped_ && stop_) stop_();
    stopped_ = true;
  }
  SpinnerScope(const SpinnerScope&) = delete;
  SpinnerScope& operator=(const SpinnerScope&) = delete;

 private:
  const std::function<void()>& start_;
  const std::function<void()>& stop_;
  bool stopped_ = false;
};

}  // namespace qox::commands
