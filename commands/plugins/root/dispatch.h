// Running an installed plugin for a top-level command that the command tree
// does not know: `qox foo-bar baz --x` runs <plugins>/bin/trelvo-foo_bar-baz
// (or trelvo-foo_bar with "baz --x") when installed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/context/execution_context.h"
#include "pkg/errs/errs.h"
#include "pkg/runctx/runctx.h"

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

// Runs the plugin on ctx, the run's: an interrupt, terminate or hang-up ends
// the plugin and what it started, as it ends every other child.
class DefaultPluginHandler final : public PluginHandler {
 public:
  DefaultPluginHandler(std::vector<std::string> validPrefixes, runctx::Context ctx)
      : ValidPrefixes(std::move(validPrefixes)), ctx_(std::move(ctx)) {}
  std::vector<std::string> ValidPrefixes;

  Err Execute(const std::string& executablePath, const std::vector<std::string>& args,
              const std::vector<std::string>& environment) override;
  std::pair<std::string, bool> Lookup(const std::string& name, qox::context::ExecutionContext& ec) override;

 private:
  runctx::Context ctx_;
};

// Offers the arguments (without the program name) to the installed plugins.
// Nothing when no plugin matches; the wrapped error when the plugin failed.
Err HandlePluginCommand(PluginHandler& handler, const std::vector<std::string>& args,
                        qox::context::ExecutionContext& ec);

}  // namespace qox::commands::plugins
