/*
 * Builds the plugin manager and reads plugin data from disk. New fills in the paths and the index
 * clone handle without touching the disk, and Prepare creates the working directories. The index
 * calls hold a shared lock on the clone while they work. They scan the index's plugin directory
 * recursively for ".yaml" manifests, then read, validate and group each manifest into a Plugins
 * map, skipping bad ones. Receipts come from a glob of the receipts directory, and every error is
 * wrapped with an op name through interror::E.
 */
#include "pkg/plugins/plugins.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "internal/settings.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/plugins/gitrepo.h"
#include "pkg/plugins/lock.h"
#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"

namespace qox::plugins {

// Both read through settings::Setting, with the build-time constant as the fallback.
std::string PluginIndexURL() { return settings::Setting("PLUGIN_INDEX_URL", settings::kPluginIndexURL); }
std::string PluginIndexBranch() { return settings::Setting("PLUGIN_INDEX_BRANCH", settings::kPluginIndexBranch); }

namespace {

// Creates the directories in order and stops at the first failure. MkdirAll also creates parents,
// so a second Prepare succeeds, while a file standing in the way of a directory fails it, as the
// test checks.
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
  // Paths.IndexPath() is not in this list, so the index directory still does not exist after
  // Prepare.
  Err e = ensureDirs({Paths.BasePath(), Paths.InstallPath(), Paths.BinPath(), Paths.InstallReceiptsPath()});
  if (e) return interror::E("plugins.Config.Prepare", Errorf("unable to create plugin directories: %w", e));
  return nullptr;
}

Result<Config> New(const std::string& baseDir) {
  Config c;
  // paths::Paths cleans the base, so "base/" gives the same paths as "base", as the test shows.
  c.Paths = paths::Paths(baseDir);
  c.Repo = plugins::NewGitUtil(PluginIndexURL(), c.Paths.IndexPath(), PluginIndexBranch());
  return c;
}

}  // namespace qox::plugins

// ---- manifests, the index and receipts

namespace qox::plugins {

using interror::E;

namespace {

// Every regular file whose name ends in ".yaml" under root, in lexical order
// within each directory; links and other files are skipped, a directory that
// cannot be listed is passed over.
Err ScanManifests(const std::string& dir, std::vector<std::string>& out) {
  // The names are collected and sorted before any recursion, so the output order does not depend
  // on the order the directory is listed in.
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return nullptr;
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string p = fsutil::JoinClean(dir, n);
    struct stat st {};
    // lstat, not stat, so a symlink to a directory is never descended into and link cycles cannot
    // occur. A failing lstat, for example on an entry removed after listing, aborts the whole
    // scan.
    if (::lstat(p.c_str(), &st) != 0) return PathErr("lstat", p, errno);
    if (S_ISDIR(st.st_mode)) {
      if (Err e = ScanManifests(p, out)) return e;
    } else if (S_ISREG(st.st_mode)) {
      // The suffix after the last dot must be ".yaml". "a.yaml" is kept and "a.yaml.bak" is not. A
      // dotfile named ".yaml" has its dot at 0 and is kept.
      auto dot = n.find_last_of('.');
      if (dot != std::string::npos && n.substr(dot) == ".yaml") out.push_back(p);
    }
  }
  return nullptr;
}

// A shared hold of the index clone's lock while it is read, so that a run
// cloning or updating it is waited for. Without the lock's directory there
// is no clone to read, nor anyone writing one.
Result<DirLock> LockForRead(const GitUtil& repo) {
  // Without the lock directory, the caller gets an empty DirLock that holds nothing. Either way,
  // the lock lasts as long as the caller keeps the Result, so the reads that follow run under it.
  auto lock = LockDir(repo.LockPath(), DirLock::Mode::Shared);
  if (!lock && IsNotExist(lock.error())) return DirLock();
  return lock;
}

Result<std::vector<std::string>> Scan(const log::Logger& logger, const std::string& root) {
  logger.Debug().Msgf("finding plugin manifest files in directory %v", root);
  struct stat st {};
  // A missing root is an error. Because the root is lstat'd, a root that is a file or a symlink
  // gives an empty list rather than an error.
  if (::lstat(root.c_str(), &st) != 0) return Fail(PathErr("lstat", root, errno));
  std::vector<std::string> out;
  if (!S_ISDIR(st.st_mode)) return out;
  if (Err e = ScanManifests(root, out)) return Fail(e);
  return out;
}

}  // namespace

Result<Plugin> ReadPluginFromFile(const std::string& path) {
  const char* op = "plugins.ReadPluginFromFile";
  auto text = fsutil::ReadDocument(path);
  if (!text) {
    // A not-found error only gets the op added, so IsNotExist still holds for callers. Other read
    // errors get the "failed to open index file" text.
    if (IsNotExist(text.error())) return Fail(E(op, text.error()));
    return Fail(E(op, Errorf("failed to open index file: %w", text.error())));
  }
  auto p = DecodePlugin(*text);
  if (!p) return Fail(E(op, Errorf("failed to decode plugin manifest: %w", p.error())));
  // Parsing happens before validation, so a version that is not semver becomes 0.0.0-dev instead
  // of failing here.
  p->ParseVersion();
  if (Err e = p->ValidatePlugin()) return Fail(E(op, Errorf("plugin manifest validation error: %w", e)));
  return p;
}

Plugins Config::LoadPlugins(const std::vector<std::string>& manifestPaths, const std::vector<std::string>* names) const {
  Logger.Debug().Msg("loading plugins");
  Plugins out;
  for (const auto& path : manifestPaths) {
    auto p = ReadPluginFromFile(path);
    if (!p) {
      Logger.Debug().Msgf("failed to read or parse plugin manifest: %v", p.error());
      continue;
    }
    // The name filter runs after parsing, so every manifest is read even when only one plugin is
    // wanted.
    if (names && std::find(names->begin(), names->end(), p->Name) == names->end()) continue;
    // Works on a copy and stores it back only when Append succeeds. With two manifests of version
    // 1.0.0, the one found first in the sorted scan stays, and the other is logged and skipped.
    PluginVersions candidate = out.contains(p->Name) ? out[p->Name] : PluginVersions{};
    if (Err e = candidate.Append(*p)) {
      Logger.Debug().Msgf("failed to append version %s for plugin %s: %v", p->Version, p->Name, e);
      continue;
    }
    out[p->Name] = std::move(candidate);
  }
  return out;
}

Result<Plugins> Config::LoadPluginListFromFS(const std::string& dir) const {
  const char* op = "plugins.Config.LoadPluginListFromFS";
  // realpath resolves symlinks in dir. This matters because Scan lstat's its root and would return
  // an empty list for a linked index directory.
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return Fail(E(op, PathErr("lstat", dir, errno)));
  std::string resolved = real;
  std::free(real);
  auto files = Scan(Logger, resolved);
  if (!files) return Fail(E(op, Errorf("failed to scan plugins in index directory: %w", files.error())));
  return LoadPlugins(*files);
}

Result<Plugins> Config::ListPlugins() const {
  // The lock is held until this function returns, so it covers the whole scan.
  auto lock = LockForRead(Repo);
  if (!lock) return Fail(E("plugins.Config.ListPlugins", lock.error()));
  auto p = LoadPluginListFromFS(Paths.IndexPluginsPath());
  if (!p) return Fail(E("plugins.Config.ListPlugins", p.error()));
  return p;
}

Result<PluginVersions> Config::LoadPluginByName(const std::string& name) const {
  const char* op = "plugins.Config.LoadPluginByName";
  Logger.Debug().Msgf("loading plugin %s", name);
  // The name is checked before any path is built from it, so text such as "../x" never reaches the
  // join at the not-found error.
  if (!IsSafePluginName(name)) return Fail(E(op, Errorf("plugin name %q not allowed", name)));
  auto lock = LockForRead(Repo);
  if (!lock) return Fail(E(op, lock.error()));
  auto files = Scan(Logger, Paths.IndexPluginsPath());
  if (!files) return Fail(E(op, Errorf("failed to scan plugins in index directory: %w", files.error())));
  std::vector<std::string> names{name};
  Plugins found = LoadPlugins(*files, &names);
  auto it = found.find(name);
  // Reported as an ENOENT path error so that IsNotExist matches. This also happens when manifests
  // for the name exist but none of them loaded.
  if (it == found.end()) return Fail(E(op, PathErr("open", fsutil::JoinClean(Paths.IndexPluginsPath(), name), ENOENT)));
  return it->second;
}

Result<Plugin> Config::LoadManifest(const std::string& path) const {
  auto p = ReadPluginFromFile(path);
  if (!p) return Fail(E("plugins.Config.LoadManifest", p.error()));
  return p;
}

Err Config::StoreManifest(const Plugin& p, const std::string& path) const {
  const char* op = "plugins.Config.StoreManifest";
  auto text = EncodePlugin(p);
  if (!text) return E(op, Errorf("convert to yaml: %w", text.error()));
  if (Err e = fsutil::WriteFileAtomic(path, *text, 0644)) return E(op, Errorf("write plugin receipt %q: %w", path, e));
  return nullptr;
}

Result<std::map<std::string, std::string>> Config::ListInstalledPlugins() const {
  const char* op = "plugins.Config.ListInstalledPlugins";
  // What an interrupted run put aside goes, unless a run is changing the
  // store right now.
  if (auto lock = TryLockDir(Paths.InstallPath(), DirLock::Mode::Exclusive); lock && lock->Held()) emptyTrash();
  std::string dir = Paths.InstallReceiptsPath();
  std::string pattern = fsutil::JoinClean(dir, "*.yaml");
  glob_t g{};
  // GLOB_PERIOD lets "*" match a leading dot, so a receipt whose name starts with "." is listed
  // too.
  int rc = ::glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g);
  std::vector<std::string> files;
  // The paths are copied out before globfree releases them.
  if (rc == 0) files.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
  ::globfree(&g);
  // No receipts gives GLOB_NOMATCH, which leads to an empty map rather than an error.
  if (rc != 0 && rc != GLOB_NOMATCH) {
    return Fail(E(op, Errorf("failed to grab receipts directory (%s) for manifests: %w", dir,
                             NewError(Sprintf("glob %q failed", pattern)))));
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, std::string> out;
  for (const auto& f : files) {
    auto p = LoadManifest(f);
    // Unlike the index, where bad manifests are skipped, one unreadable receipt fails the whole
    // listing.
    if (!p) return Fail(E(op, Errorf("failed to parse plugin install receipt %s: %w", f, p.error())));
    // Keyed by the Name inside the receipt, not by the file name. When two receipts carry the same
    // Name, the later file in sorted order wins.
    out[p->Name] = p->Version;
  }
  return out;
}

Result<bool> Config::CheckIfPluginInstalled(const std::string& name, const std::string& version) const {
  auto installed = ListInstalledPlugins();
  if (!installed) {
    return Fail(E("plugins.Config.CheckIfPluginInstalled", Errorf("error fetching installed plugins: %w", installed.error())));
  }
  auto it = installed->find(name);
  // An exact text match: "1.0.0" and "v1.0.0" count as different versions.
  return it != installed->end() && it->second == version;
}

}  // namespace qox::plugins
