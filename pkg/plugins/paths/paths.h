// The plugin manager's directory layout under the user's plugin directory,
// and the per-run temporary download area.
//
//   base/index                 the clone of the plugin index
//   base/index/plugins         its manifests
//   base/store/NAME/VERSION    the installed files of one plugin version
//   base/bin                   one executable per installed plugin
//   base/receipts/NAME.yaml    install receipts
//   TMP/plugins-downloads      the download area of this run
//
// TMP is a private directory (0700) made in the system's temporary directory
// the first time the download area is asked for, and removed with everything
// in it when the run ends, so that runs that download nothing leave nothing.
#pragma once

#include <memory>
#include <string>

#include "pkg/errs/errs.h"

namespace qox::plugins::paths {

class Paths {
 public:
  Paths() = default;
  // base is absolute.
  explicit Paths(std::string base);

  std::string BasePath() const;
  std::string IndexPath() const;
  std::string IndexPluginsPath() const;
  std::string InstallReceiptsPath() const;
  std::string BinPath() const;
  std::string InstallPath() const;
  std::string PluginInstallPath(const std::string& name) const;
  std::string PluginInstallReceiptPath(const std::string& name) const;
  std::string PluginVersionInstallPath(const std::string& name, const std::string& version) const;

  // TMP/plugins-downloads, made (with TMP) on the first call.
  Result<std::string> DownloadPath() const;
  // TMP when it has been made, else "".
  std::string TempPath() const;

 private:
  struct Temp;
  std::string base_;
  std::shared_ptr<Temp> tmp_;  // shared by copies: one per run
};

// Removes every temporary directory made by Paths that still exists (an exit
// hook of process::Exit runs it on every way out; tests may call it).
void RemoveTempDirs();

}  // namespace qox::plugins::paths
