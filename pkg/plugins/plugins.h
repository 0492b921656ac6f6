// The plugin manager: its directories, the handle of the plugin index clone
// and the run's logger. The execution context makes one per run.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/plugins/gitrepo.h"
#include "pkg/plugins/paths/paths.h"

namespace qox::plugins {

// The plugin index repository and branch (build-time settings, overridden by
// TRELVO_QOX_PLUGIN_INDEX_URL and TRELVO_QOX_PLUGIN_INDEX_BRANCH).
std::string PluginIndexURL();
std::string PluginIndexBranch();

struct Config {
  paths::Paths Paths;
  // The working copy of the index at Paths.IndexPath().
  plugins::GitUtil Repo;
  log::Logger Logger;

  // Creates, when missing, the base directory, store, bin and receipts (mode
  // 0755, parents included). The per-run download area is made when first
  // asked for (paths::Paths::DownloadPath). Op "plugins.Config.Prepare".
  Err Prepare() const;
};

// A manager for the absolute base directory; touches nothing on disk.
Result<Config> New(const std::string& baseDir);

}  // namespace qox::plugins
