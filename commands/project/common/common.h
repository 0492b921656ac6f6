// What the commands of the `project` group and of `project subgraph` share:
// the parts of a run that talk to the control plane and print results.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"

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

namespace qox::commands::project {

// The parts of the execution context a control-plane command uses.
struct RunParts {
  std::string Op;         // the op of the errors
  std::string OutFormat;  // the root's --out, as typed
  std::string ConsoleHost;  // the configuration's console_host
  std::ostream* Out = nullptr;     // results
  std::ostream* ErrOut = nullptr;  // hints
  const log::Logger* Logger = nullptr;
  const runctx::Context* Context = nullptr;  // requests are bound to it
  const gql::Client* Client = nullptr;       // the control plane
  std::function<void()> StartSpinner;
  std::function<void()> StopSpinner;
  // Sets a text under key in the usage event's payload.
  std::function<void(const std::string& key, const std::string& value)> AddPayload;
};

// The parts of the run of cmd.
RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd);

// Starts the spinner and stops it when it goes out of scope.
class SpinnerScope {
 public:
  explicit SpinnerScope(const RunParts& parts) : parts_(parts) {
    if (parts_.StartSpinner) parts_.StartSpinner();
  }
  ~SpinnerScope() { Stop(); }
  // Stops it now (before results are printed).
  void Stop() {
    if (!stopped_ && parts_.StopSpinner) parts_.StopSpinner();
    stopped_ = true;
  }
  SpinnerScope(const SpinnerScope&) = delete;
  SpinnerScope& operator=(const SpinnerScope&) = delete;

 private:
  const RunParts& parts_;
  bool stopped_ = false;
};

// The error is a declined confirmation ("Operation cancelled ...").
bool IsCancelled(const Err& err);

// What pointing a project or a build at a self-hosted engine shows: its
// GraphQL address, the project's console address and the project, in the
// --out format.
Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project);

}  // namespace qox::commands::project
