// Running an installed plugin for a top-level command that the command tree
// does not know: `qox foo-bar baz --x` runs <plugins>/bin/trelvo-foo_bar-baz
// (or trelvo-foo_bar with "baz --x") when installed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/context/execution_context.h"
#include "pkg/errs/errs.h"

namespace qox::commands::plugins {

class PluginHandler {
 public:
  virtual ~PluginHandler() = default;
  // Runs the executable with the arguments and exactly the environment given;
  // on success the process ends with status 0.
  virtual Err Execute(const std::string& executablePath, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) = 0;
  // The executable installed for name, if any.
  virtual std::pair<std::string, bool> Lookup(const std::string& name, qox::context::ExecutionContext& ec) = 0;
};

class DefaultPluginHandler final : public PluginHandler {
 public:
  explicit DefaultPluginHandler(std::vector<std::string> validPrefixes) : ValidPrefixes(std::move(validPrefixes)) {}
  std::vector<std::string> ValidPrefixes;

  Err Execute(const std::string& executablePath, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) override;
  std::pair<std::string, bool> Lookup(const std::string& name, qox::context::ExecutionContext& ec) override;
};

// Offers the arguments (without the program name) to the installed plugins.
// Nothing when no plugin matches; the wrapped error when the plugin failed.
Err HandlePluginCommand(PluginHandler& handler, const std::vector<std::string>& args,
                        qox::context::ExecutionContext& ec);

}  // namespace qox::commands::plugins
