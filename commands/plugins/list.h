// `plugins list`: the plugins of the index with their installation status.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "commands/plugins/common.h"
#include "pkg/cli/command.h"

namespace qox::commands::plugins {

struct ListOptions {
  bool DontUpdateIndex = false;  // --dont-update-index

  RunParts Run;
  const qox::plugins::Config* Plugins = nullptr;  // the run's plugin manager
  bool GodMode = false;  // hidden plugins are listed too
};

std::unique_ptr<cli::Command> NewCmdList(qox::context::ExecutionContext& ec,
                                         std::function<Err(const ListOptions&)> runF = nullptr);
Err runList(const ListOptions& opts);

}  // namespace qox::commands::plugins
