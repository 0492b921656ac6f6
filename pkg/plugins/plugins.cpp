#include "pkg/plugins/plugins.h"

#include "internal/settings.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/settings.h"

namespace qox::plugins {

std::string PluginIndexURL() { return settings::Setting("PLUGIN_INDEX_URL", settings::kPluginIndexURL); }
std::string PluginIndexBranch() { return settings::Setting("PLUGIN_INDEX_BRANCH", settings::kPluginIndexBranch); }

namespace {

Err ensureDirs(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (Err e = fsutil::MkdirAll(d, 0755)) {
      return interror::E("plugins.ensureDirs", Errorf("failed to ensure create directory %q: %w", d, e));
    }
  }
  return nullptr;
}

}  // namespace

Err Config::Prepare() const {
  Err e = ensureDirs({Paths.BasePath(), Paths.InstallPath(), Paths.BinPath(), Paths.InstallReceiptsPath()});
  if (e) return interror::E("plugins.Config.Prepare", Errorf("unable to create plugin directories: %w", e));
  return nullptr;
}

Result<Config> New(const std::string& baseDir) {
  Config c;
  c.Paths = paths::Paths(baseDir);
  c.Repo = plugins::NewGitUtil(PluginIndexURL(), c.Paths.IndexPath(), PluginIndexBranch());
  return c;
}

}  // namespace qox::plugins
