// `plugins install <name>`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/plugins/common.h"
#include "pkg/cli/command.h"
#include "pkg/semver/semver.h"

namespace qox::commands::plugins {

// Filled by RunE from the argument, the flags and the execution context, then read by runInstall
// or an injected runF.
struct PluginInstallOptions {
  std::string Name;                        // <name>
  std::string ManifestFile;                // --manifest-file
  // Unset when --version is absent.
  std::optional<semver::Version> Version;  // --version

  RunParts Run;
  // Null without a plugins config, which makes runInstall fail at once.
  const qox::plugins::Config* Plugins = nullptr;  // the run's plugin manager
};

std::unique_ptr<cli::Command> NewCmdInstall(qox::context::ExecutionContext& ec,
                                            std::function<Err(const PluginInstallOptions&)> runF = nullptr);
Err runInstall(const PluginInstallOptions& opts);

}  // namespace qox::commands::plugins
