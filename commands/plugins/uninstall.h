// `plugins uninstall <plugin-name>`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/plugins/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::plugins {

// Filled by RunE on each run and read by runUninstall or an injected runF.
struct UninstallOptions {
  std::string Name;  // <plugin-name>

  RunParts Run;
  // Null without a plugins config, which makes runUninstall fail at once.
  const qox::plugins::Config* Plugins = nullptr;  // the run's plugin manager
};

std::unique_ptr<cli::Command> NewCmdUninstall(qox::context::ExecutionContext& ec,
                                              std::function<Err(const UninstallOptions&)> runF = nullptr);
Err runUninstall(const UninstallOptions& opts);

}  // namespace qox::commands::plugins
