// Choosing, installing, upgrading and removing plugins.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/tree.h"
#include "pkg/plugins/download/download.h"
#include "pkg/plugins/lock.h"
#include "pkg/plugins/move.h"
#include "pkg/plugins/plugins.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::plugins {

using interror::E;

namespace {

Err downloadAndExtract(const std::string& stagingDir, const std::string& uri, const std::string& sha256,
                       std::function<void()> unpacking) {
  const char* op = "plugins.downloadAndExtract";
  auto parsed = download::ParseURI(uri);
  if (!parsed) return E(op, Errorf("unable to parse uri: %w", parsed.error()));
  auto verifier = download::NewSha256Verifier(sha256);
  if (!verifier) return E(op, verifier.error());
  download::Downloader d{.verifier = std::move(*verifier),
                         .fetcher = parsed->Scheme == "file" ? download::NewFileFetcher(parsed->Path)
                                                             : std::make_unique<download::HTTPFetcher>(),
                         .unpacking = std::move(unpacking)};
  if (Err e = d.Get(uri, stagingDir)) return E(op, Errorf("failed to unpack the plugin archive: %w", e));
  return nullptr;
}

// Whether the receipt of p's name vouches for the files of p's version
// directory: it names this version, and its build for this system is this
// archive with these file operations.
bool Vouched(const Config& c, const Plugin& p, const Platform& platform) {
  auto receipt = c.LoadManifest(c.Paths.PluginInstallReceiptPath(p.Name));
  if (!receipt || receipt->Version != p.Version) return false;
  auto [installed, found] = MatchPlatform(receipt->Platforms);
  return found && installed.Sha256 == platform.Sha256 && installed.Files == platform.Files;
}

// The target of a symbolic link; none when there is no link.
std::optional<std::string> LinkTarget(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace

void InstallUndo::Run(const log::Logger& logger) {
  if (!LinkEntry.empty()) {
    Err e = OldLink ? replaceLink(LinkEntry, *OldLink) : removeLink(LinkEntry);
    if (e) logger.Debug().Msgf("failed to restore the plugin link %s: %v", LinkEntry, e);
  }
  if (!Replaced.empty()) {
    if (Err e = restoreReplaced(Replaced, VersionDir)) logger.Debug().Msgf("failed to put back %s: %v", VersionDir, e);
  } else if (!VersionDir.empty()) {
    if (Err e = removeAll(VersionDir)) logger.Debug().Msgf("failed to remove %s: %v", VersionDir, e);
  }
  if (!PluginDir.empty()) fsutil::RemoveIfEmptyDir(PluginDir);
  Forget();
}

void InstallUndo::Commit(const log::Logger& logger) {
  if (Err e = removeReplaced(Replaced)) logger.Debug().Msgf("failed to remove the replaced %s: %v", VersionDir, e);
  Forget();
}

void InstallUndo::Forget() {
  VersionDir.clear();
  Replaced.clear();
  PluginDir.clear();
  LinkEntry.clear();
  OldLink.reset();
}

std::string OSName() { return "linux"; }

std::string PlatformSelector() {
#if defined(__aarch64__)
  return OSName() + "-arm64";
#else
  return OSName() + "-amd64";
#endif
}

std::pair<Platform, bool> MatchPlatform(const std::vector<Platform>& platforms) {
  std::string want = PlatformSelector();
  for (const auto& p : platforms) {
    if (p.Selector == want) return {p, true};
  }
  return {Platform{}, false};
}

Result<Plugin> Config::GetPlugin(const std::string& name, const FetchOpts& opts) const {
  const char* op = "plugins.Config.GetPlugin";
  if (!IsSafePluginName(name)) return Fail(E(op, Errorf("plugin name %q not allowed", name)));
  if (!opts.ManifestFile.empty()) {
    auto p = ReadPluginFromFile(opts.ManifestFile);
    if (!p) return Fail(E(op, Errorf("failed to load plugin manifest from file: %w", p.error())));
    if (p->Name != name) {
      return Fail(E(op, Errorf("plugin name %s doesn't match with plugin in the manifest file %s", name, opts.ManifestFile)));
    }
    return p;
  }
  auto versions = LoadPluginByName(name);
  if (!versions) {
    if (IsNotExist(versions.error())) return Fail(E(op, Errorf("plugin %q does not exist in the plugin index", name)));
    return Fail(E(op, Errorf("failed to load plugin %q from the index: %w", name, versions.error())));
  }
  std::optional<Plugin> receipt;
  if (auto r = LoadManifest(Paths.PluginInstallReceiptPath(name))) {
    receipt = std::move(*r);
  } else if (!IsNotExist(r.error())) {
    return Fail(E(op, Errorf("failed to look up plugin receipt: %w", r.error())));
  }
  if (opts.Version) {
    if (receipt && receipt->Version == opts.Version->Original()) return Fail(E(op, ErrPluginAlreadyInstalled));
    auto found = Search(versions->Index, *opts.Version);
    if (!found) return Fail(E(op, ErrVersionNotAvailable));
    return versions->At(*found);
  }
  if (receipt) return Fail(E(op, ErrPluginAlreadyInstalled));
  return versions->Newest();
}

Err Config::Install(const Plugin& p) const {
  const char* op = "plugins.Config.Install";
  // The name and version become paths: only a manifest that passes the
  // checks of the index is installed.
  if (Err e = p.ValidatePlugin()) return E(op, Errorf("plugin manifest validation error: %w", e));
  auto [platform, found] = MatchPlatform(p.Platforms);
  if (!found) return E(op, Errorf("plugin %q does not offer installation for this platform", p.Name));
  InstallUndo placed;
  if (Err e = installPlugin(p, platform, &placed)) return E(op, Errorf("install failed: %w", e));
  if (Err e = StoreManifest(p, Paths.PluginInstallReceiptPath(p.Name))) {
    placed.Run(Logger);
    return E(op, Errorf("installation receipt could not be stored, uninstall may fail: %w", e));
  }
  placed.Commit(Logger);
  return nullptr;
}

Err Config::installPlugin(const Plugin& p, const Platform& platform, InstallUndo* undo) const {
  const char* op = "plugins.Config.installPlugin";
  std::string versionDir = Paths.PluginVersionInstallPath(p.Name, p.Version);
  // The base directory is absolute, so both paths are.
  std::string executable = fsutil::JoinClean(versionDir, platform.Bin);
  auto [executableRel, linked] = IsSubPath(versionDir, executable);
  InstallUndo placed;
  placed.PluginDir = Paths.PluginInstallPath(p.Name);
  // One run at a time changes the store: what is left of a copy or a
  // replaced version under a name this manager makes is then a cut run's.
  if (Err e = fsutil::MkdirAll(Paths.InstallPath(), 0755)) return E(op, e);
  auto lock = LockDir(Paths.InstallPath(), DirLock::Mode::Exclusive);
  if (!lock) return E(op, lock.error());
  placed.StoreLock = std::move(*lock);
  if (Err e = removeLeftovers(placed.PluginDir)) {
    Logger.Debug().Msgf("failed to remove what an earlier run left in %s: %v", placed.PluginDir, e);
  }
  emptyTrash();
  // From the first change on, an interrupt waits for the change to be
  // completed or taken back.
  auto changing = [&placed] {
    if (!placed.Pending) placed.Pending = std::make_unique<process::PendingCleanup>();
  };
  struct stat st {};
  if (::stat(versionDir.c_str(), &st) != 0 || !Vouched(*this, p, platform)) {
    auto downloads = Paths.DownloadPath();
    std::string staging = fsutil::JoinClean(downloads ? *downloads : Paths.TempPath(), p.Name);
    if (!downloads) return E(op, Errorf("could not create staging dir %q: %w", staging, downloads.error()));
    if (Err e = fsutil::MkdirAll(staging, 0755)) return E(op, Errorf("could not create staging dir %q: %w", staging, e));
    struct Cleanup {
      const log::Logger& logger;
      std::string dir;
      ~Cleanup() {
        logger.Debug().Msgf("Deleting the download staging directory %s", dir);
        if (Err e = removeAll(dir)) logger.Debug().Msgf("failed to clean up download staging directory: %s", e);
      }
    } cleanup{Logger, staging};
    if (Err e = downloadAndExtract(staging, platform.URI, platform.Sha256, changing)) {
      return E(op, Errorf("failed to unpack into staging dir: %w", e));
    }
    changing();
    // The executable must be among the gathered files before the version
    // directory appears.
    Err missing;
    auto complete = [&](const std::string& gathered) -> Err {
      struct stat es {};
      std::string at = fsutil::JoinClean(gathered, executableRel);
      if (!linked || ::stat(at.c_str(), &es) == 0) return nullptr;
      Err cause = PathErr("stat", executable, errno);  // as it would be found in place
      missing = Errorf("can't create symbolic link, source binary (%q) cannot be found in extracted archive: %w",
                       executable, cause);
      return missing;
    };
    std::string replaced;
    if (Err e = moveToInstallDir(staging, versionDir, platform.Files.value_or(std::vector<FileOperation>{}), complete,
                                 &replaced)) {
      placed.Run(Logger);
      if (missing) return E(op, Errorf("failed to link installed plugin: %w", missing));
      return E(op, Errorf("failed while moving files to the installation directory: %w", e));
    }
    placed.VersionDir = versionDir;
    placed.Replaced = std::move(replaced);
  }
  if (linked) {
    changing();
    std::string entry = fsutil::JoinClean(Paths.BinPath(), PluginNameToBin(p.Name));
    auto old = LinkTarget(entry);
    if (Err e = createOrUpdateLink(Paths.BinPath(), executable, p.Name)) {
      placed.Run(Logger);
      return E(op, Errorf("failed to link installed plugin: %w", e));
    }
    placed.LinkEntry = entry;
    placed.OldLink = std::move(old);
  }
  if (undo) *undo = std::move(placed);
  else placed.Commit(Logger);
  return nullptr;
}

std::pair<Plugin, Err> Config::Upgrade(const std::string& name, const std::optional<semver::Version>& version) const {
  const char* op = "plugins.Config.Upgrade";
  if (!IsSafePluginName(name)) return {Plugin{}, E(op, Errorf("plugin name %q not allowed", name))};
  auto versions = LoadPluginByName(name);
  if (!versions) {
    if (IsNotExist(versions.error())) return {Plugin{}, E(op, Errorf("plugin %q does not exist in the plugin index", name))};
    return {Plugin{}, E(op, Errorf("failed to load the plugin manifest for plugin %s: %w", name, versions.error()))};
  }
  Plugin candidate;
  if (version) {
    auto found = Search(versions->Index, *version);
    if (!found) return {Plugin{}, E(op, ErrVersionNotAvailable)};
    candidate = versions->At(*found);
  } else {
    candidate = versions->Newest();
  }
  auto receipt = LoadManifest(Paths.PluginInstallReceiptPath(candidate.Name));
  if (!receipt) return {candidate, E(op, Errorf("failed to load install receipt for plugin %q: %w", name, receipt.error()))};
  auto [platform, found] = MatchPlatform(candidate.Platforms);
  if (!found) {
    return {candidate, E(op, Errorf("plugin %q does not offer installation for this platform (%s)", name, PlatformSelector()))};
  }
  if (!(receipt->ParsedVersion < candidate.ParsedVersion)) return {candidate, E(op, ErrUpgradeNotNeeded)};
  InstallUndo placed;
  if (Err e = installPlugin(candidate, platform, &placed)) {
    return {candidate, E(op, Errorf("failed to install new version: %w", e))};
  }
  if (Err e = StoreManifest(candidate, Paths.PluginInstallReceiptPath(candidate.Name))) {
    placed.Run(Logger);
    return {candidate, E(op, Errorf("installation receipt could not be stored, uninstall may fail: %w", e))};
  }
  // The old version goes while the store is still held: first aside, in
  // one rename, then removed, which an interrupt waits for.
  std::string oldDir = Paths.PluginVersionInstallPath(name, receipt->Version);
  process::PendingCleanup removing;
  auto trash = fsutil::MoveToTrash(oldDir, Paths.InstallPath());
  placed.Commit(Logger);
  if (!trash && !IsNotExist(trash.error())) return {candidate, E(op, trash.error())};
  if (trash) removeTrash(*trash);
  return {candidate, nullptr};
}

void Config::emptyTrash() const {
  if (Err e = fsutil::EmptyTrash(Paths.InstallPath()); e && !process::Interrupted()) {
    Logger.Debug().Msgf("failed to remove what was put aside in %s: %v", Paths.InstallPath(), e);
  }
}

// Seen through, also after an interrupt, which waits for it while it moves
// on (each path removed counts): a run leaves no trash of its own behind.
// The caller holds a pending cleanup from before the move aside.
void Config::removeTrash(const std::string& trash) const {
  if (Err e = fsutil::RemoveTree(trash); e) {
    Logger.Debug().Msgf("failed to remove %s: %v", trash, e);
  }
}

Err Config::Uninstall(const std::string& name) const {
  const char* op = "plugins.Config.Uninstall";
  if (!IsSafePluginName(name)) return E(op, Errorf("plugin name %q not allowed", name));
  // One run at a time changes the store.
  if (Err e = fsutil::MkdirAll(Paths.InstallPath(), 0755)) return E(op, e);
  auto lock = LockDir(Paths.InstallPath(), DirLock::Mode::Exclusive);
  if (!lock) return E(op, lock.error());
  emptyTrash();
  std::string receiptPath = Paths.PluginInstallReceiptPath(name);
  auto receipt = LoadManifest(receiptPath);
  if (!receipt) {
    if (IsNotExist(receipt.error())) return E(op, ErrPluginNotInstalled);
    return E(op, Errorf("failed to look up install receipt for plugin %q: %w", name, receipt.error()));
  }
  // The plugin goes in three quick steps that an interrupt waits for: the
  // bin entry, the store directory put aside in one rename, the receipt.
  // A failure puts back what went before it. Only then is the directory
  // put aside removed, which may take long: it no longer counts for
  // anything, and an interrupt waits for it while it moves on.
  process::PendingCleanup removing;
  std::string trash;
  {
    std::string entry = fsutil::JoinClean(Paths.BinPath(), PluginNameToBin(name));
    auto oldLink = LinkTarget(entry);
    if (Err e = removeLink(entry)) return E(op, Errorf("could not uninstall symlink of plugin: %w", e));
    auto putLinkBack = [&] {
      if (oldLink) (void)replaceLink(entry, *oldLink);
    };
    std::string dir = Paths.PluginInstallPath(name);
    auto aside = fsutil::MoveToTrash(dir, Paths.InstallPath());
    if (!aside && !IsNotExist(aside.error())) {
      putLinkBack();
      return E(op, Errorf("could not remove plugin directory %q: %w", dir, aside.error()));
    }
    if (Err e = fsutil::RemoveFile(receiptPath)) {
      if (aside) (void)fsutil::Rename(fsutil::JoinClean(*aside, name), dir);
      if (aside) fsutil::RemoveIfEmptyDir(*aside);
      putLinkBack();
      return E(op, Errorf("could not remove plugin receipt %q: %w", receiptPath, e));
    }
    if (aside) trash = *aside;
  }
  if (!trash.empty()) removeTrash(trash);
  return nullptr;
}

}  // namespace qox::plugins
