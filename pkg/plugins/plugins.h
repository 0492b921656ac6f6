// The plugin manager: its directories, the handle of the plugin index clone
// and the run's logger. The execution context makes one per run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/plugins/gitrepo.h"
#include "pkg/plugins/lock.h"
#include "pkg/plugins/paths/paths.h"
#include "pkg/plugins/types.h"
#include "pkg/process/process.h"
#include "pkg/semver/semver.h"

namespace qox::plugins {

// The plugin index repository and branch (build-time settings, overridden by
// TRELVO_QOX_PLUGIN_INDEX_URL and TRELVO_QOX_PLUGIN_INDEX_BRANCH).
std::string PluginIndexURL();
std::string PluginIndexBranch();

// What one installation put in place, so that the failure of a later step
// of the same installation takes it back. From the installation's first
// change until it goes, an interrupt of the run waits for it
// (process::PendingCleanup), and it holds the store's lock, so that no other
// run takes the directory it replaced for a leftover.
struct InstallUndo {
  std::string VersionDir;  // written by this installation; "" when it was reused
  std::string Replaced;    // where the directory VersionDir replaced lies; "" when none
  std::string PluginDir;   // base/store/NAME, removed when left empty
  std::string LinkEntry;   // the bin entry, "" until it was replaced
  std::optional<std::string> OldLink;  // the entry's target before; none when there was none
  std::unique_ptr<process::PendingCleanup> Pending;
  DirLock StoreLock;

  // Puts the bin entry and a replaced version directory back, or removes the
  // version directory. Failures are logged at debug.
  void Run(const log::Logger& logger);
  // Keeps the installation: removes the directory it replaced.
  void Commit(const log::Logger& logger);

 private:
  void Forget();
};

struct Config {
  paths::Paths Paths;
  // The working copy of the index at Paths.IndexPath().
  plugins::GitUtil Repo;
  log::Logger Logger;

  // Creates, when missing, the base directory, store, bin and receipts (mode
  // 0755, parents included). The per-run download area is made when first
  // asked for (paths::Paths::DownloadPath). Op "plugins.Config.Prepare".
  Err Prepare() const;

  // ---- the index (every call rescans base/index/plugins)

  // Every plugin of the index. Op "plugins.Config.ListPlugins".
  Result<Plugins> ListPlugins() const;
  // Resolves links in dir's path, scans it and loads every manifest.
  Result<Plugins> LoadPluginListFromFS(const std::string& dir) const;
  // The versions of one plugin; a plugin without a valid manifest is a
  // not-found error (IsNotExist). Op "plugins.Config.LoadPluginByName".
  Result<PluginVersions> LoadPluginByName(const std::string& name) const;
  // Reads and groups manifests (of the given names only, when given);
  // unreadable, invalid and duplicate ones are logged at debug and skipped.
  Plugins LoadPlugins(const std::vector<std::string>& paths, const std::vector<std::string>* names = nullptr) const;

  // ---- receipts (base/receipts/NAME.yaml)

  Result<Plugin> LoadManifest(const std::string& path) const;
  // Written atomically with mode 0644.
  Err StoreManifest(const Plugin& p, const std::string& path) const;
  // Receipt name to version text.
  Result<std::map<std::string, std::string>> ListInstalledPlugins() const;
  Result<bool> CheckIfPluginInstalled(const std::string& name, const std::string& version) const;

  // ---- installation

  // The manifest to install: from opts.ManifestFile, else the asked version
  // or the newest of the index. ErrPluginAlreadyInstalled when the receipt
  // says so, ErrVersionNotAvailable for an unknown version.
  Result<Plugin> GetPlugin(const std::string& name, const FetchOpts& opts) const;
  // Installs the platform of this system, then writes the receipt.
  Err Install(const Plugin& p) const;
  // Installs the newest (or the asked) version when it is newer than the
  // installed one, then removes the old version's directory. The candidate
  // comes back with ErrUpgradeNotNeeded as well.
  std::pair<Plugin, Err> Upgrade(const std::string& name, const std::optional<semver::Version>& version) const;
  // Removes the bin entry, every version and the receipt. Interrupted, it
  // ends with the plugin either installed or removed: the store directory
  // goes aside in one rename, and the three steps are seen through once
  // begun.
  Err Uninstall(const std::string& name) const;

  // Files into base/store/NAME/VERSION, then the bin entry. The version
  // directory is used as it is only when the receipt vouches for it (this
  // version, this archive, these files); otherwise the archive is downloaded
  // and verified, and the directory appears, or is replaced, only once it
  // holds the executable. What a run cut short left in base/store/NAME is
  // removed first. A failure takes back what was put in place; on success
  // undo, when given, can do so later or commit it (without one, it is
  // committed at once).
  // Op "plugins.Config.installPlugin".
  Err installPlugin(const Plugin& p, const Platform& platform, InstallUndo* undo = nullptr) const;

 private:
  // What an uninstall or an upgrade puts aside (fsutil::MoveToTrash) lies in
  // the store under a trash name, which nothing reads as installed; it is
  // removed then and there (an interrupt waits for the removal while it
  // moves on), and what a run killed outright leaves of it by the next run
  // that changes or lists the store. Failures are logged at debug.
  void emptyTrash() const;
  void removeTrash(const std::string& trash) const;
};

// Reads, decodes, parses the version and validates one manifest; a missing
// file is a not-found error (IsNotExist). Op "plugins.ReadPluginFromFile".
Result<Plugin> ReadPluginFromFile(const std::string& path);

// The selector of this system: "linux-amd64" or "linux-arm64".
std::string PlatformSelector();
// "linux".
std::string OSName();
// The first platform whose selector is this system's.
std::pair<Platform, bool> MatchPlatform(const std::vector<Platform>& platforms);

// A manager for the absolute base directory; touches nothing on disk.
Result<Config> New(const std::string& baseDir);

}  // namespace qox::plugins
