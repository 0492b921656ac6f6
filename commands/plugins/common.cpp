/*
 * Gives the plugins commands the run's plugin configuration as a pointer, null when absent, and a
 * helper that prints a progress line to the run's error stream.
 */
#include "commands/plugins/common.h"

#include <ostream>

#include "pkg/context/execution_context.h"

namespace qox::commands::plugins {

const qox::plugins::Config* PluginManager(qox::context::ExecutionContext& ec) {
  return ec.Clients.PluginsConfig ? &*ec.Clients.PluginsConfig : nullptr;
}

void Announce(const RunParts& run, const std::string& message) {
  *run.ErrOut << message << "\n";
  // Flushed so the line appears before the spinner starts.
  run.ErrOut->flush();
}

}  // namespace qox::commands::plugins
