// `plugins upgrade <plugin-name>`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/plugins/common.h"
#include "pkg/cli/command.h"
#include "pkg/semver/semver.h"

namespace qox::commands::plugins {

// Holds what one `plugins upgrade` run takes: Name from the positional argument, Version set only
// when --version was given and left empty otherwise, the run's shared parts, and Plugins, which
// stays null until something sets it.
struct PluginUpgradeOptions {
  std::string Name;                        // <plugin-name>
  std::optional<semver::Version> Version;  // --version

  RunParts Run;
  const qox::plugins::Config* Plugins = nullptr;  // the run's plugin manager
};

std::unique_ptr<cli::Command> NewCmdUpgrade(qox::context::ExecutionContext& ec,
                                            std::function<Err(const PluginUpgradeOptions&)> runF = nullptr);
Err runUpgrade(const PluginUpgradeOptions& opts);

}  // namespace qox::commands::plugins
