// What the `plugins` commands share: the run's plugin manager and the line
// that says what the spinner waits for.
#pragma once

#include <string>

#include "commands/common/run_parts.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::plugins {
struct Config;
}

namespace qox::commands::plugins {

// The run's plugin manager; none when it is not set up.
const qox::plugins::Config* PluginManager(qox::context::ExecutionContext& ec);

// Writes message on a line of its own to standard error, before the spinner
// turns for it.
void Announce(const RunParts& run, const std::string& message);

}  // namespace qox::commands::plugins
