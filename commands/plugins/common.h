// What the `plugins` commands share: the parts of the run they use.
#pragma once

#include <functional>
#include <string>

#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}
namespace qox::plugins {
struct Config;
}

namespace qox::commands::plugins {

struct RunParts {
  std::string Op;  // the op of the errors
  const log::Logger* Logger = nullptr;
  const qox::plugins::Config* Plugins = nullptr;  // the run's plugin manager
  // Prints the message and starts the spinner; stops it.
  std::function<void(const std::string&)> Spin;
  std::function<void()> StopSpinner;
};

RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd);

// Stops the spinner when it goes out of scope.
class SpinnerStop {
 public:
  explicit SpinnerStop(const RunParts& parts) : parts_(parts) {}
  ~SpinnerStop() {
    if (parts_.StopSpinner) parts_.StopSpinner();
  }
  SpinnerStop(const SpinnerStop&) = delete;
  SpinnerStop& operator=(const SpinnerStop&) = delete;

 private:
  const RunParts& parts_;
};

}  // namespace qox::commands::plugins
