/*
 * Implements the Paths layout: each getter joins fixed names under the cleaned base. DownloadPath
 * makes the temporary directory lazily with mkdtemp under TMPDIR (or /tmp), guarded by Temp's
 * mutex, and records it in a process-wide registry. The directory is removed when the last Paths
 * copy sharing its Temp is destroyed, or by RemoveTempDirs, which the first registration installs
 * once as a process::AtExit hook; both go through RemoveDir.
 */
#include "pkg/plugins/paths/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/tree.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::plugins::paths {

namespace {

// registryMu guards the registry; the set is allocated and never freed, so it stays usable on any
// exit path.
std::mutex registryMu;
std::set<std::string>& Registry() {
  static auto* dirs = new std::set<std::string>();
  return *dirs;
}

void Register(const std::string& dir) {
  // Every way the process ends goes through process::Exit (static
  // destructors and atexit never run): remove the directories there.
  static std::once_flag once;
  std::call_once(once, [] { process::AtExit(RemoveTempDirs); });
  std::lock_guard lk(registryMu);
  Registry().insert(dir);
}

// A removal error is ignored, and the entry is dropped from the registry either way.
void RemoveDir(const std::string& dir) {
  (void)fsutil::RemoveTree(dir);
  std::lock_guard lk(registryMu);
  Registry().erase(dir);
}

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? t : "/tmp";
}

}  // namespace

struct Paths::Temp {
  std::mutex mu;
  std::string dir;  // "" until made
  ~Temp() {
    if (!dir.empty()) RemoveDir(dir);
  }
};

// The set is copied under the lock and removed outside it, because RemoveDir takes registryMu
// itself.
void RemoveTempDirs() {
  std::set<std::string> dirs;
  {
    std::lock_guard lk(registryMu);
    dirs = Registry();
  }
  for (const auto& d : dirs) RemoveDir(d);
}

Paths::Paths(std::string base) : base_(fsutil::CleanPath(base)), tmp_(std::make_shared<Temp>()) {}

std::string Paths::BasePath() const { return base_; }
std::string Paths::IndexPath() const { return fsutil::JoinClean(base_, "index"); }
std::string Paths::IndexPluginsPath() const { return fsutil::JoinClean(IndexPath(), "plugins"); }
std::string Paths::InstallReceiptsPath() const { return fsutil::JoinClean(base_, "receipts"); }
std::string Paths::BinPath() const { return fsutil::JoinClean(base_, "bin"); }
std::string Paths::InstallPath() const { return fsutil::JoinClean(base_, "store"); }
std::string Paths::PluginInstallPath(const std::string& name) const { return fsutil::JoinClean(InstallPath(), name); }
std::string Paths::PluginInstallReceiptPath(const std::string& name) const {
  return fsutil::JoinClean(InstallReceiptsPath(), name + ".yaml");
}
std::string Paths::PluginVersionInstallPath(const std::string& name, const std::string& version) const {
  return fsutil::JoinClean(PluginInstallPath(name), version);
}

std::string Paths::TempPath() const {
  // A default-constructed Paths has no Temp: TempPath gives "" and DownloadPath fails.
  if (!tmp_) return "";
  std::lock_guard lk(tmp_->mu);
  return tmp_->dir;
}

Result<std::string> Paths::DownloadPath() const {
  if (!tmp_) return Fail(NewError("plugin paths are not set up"));
  std::lock_guard lk(tmp_->mu);
  // mkdtemp rewrites XXXXXX in place, hence tmpl.data(). dir is set only on success, so a failed
  // attempt is tried again on the next call; the downloads subdirectory is ensured on every call.
  if (tmp_->dir.empty()) {
    std::string tmpl = fsutil::JoinClean(SystemTempDir(), "qox-plugins-XXXXXX");
    if (!mkdtemp(tmpl.data())) return Fail(PathErr("mkdir", tmpl, errno));
    tmp_->dir = tmpl;
    Register(tmpl);
  }
  std::string downloads = fsutil::JoinClean(tmp_->dir, "plugins-downloads");
  if (Err e = fsutil::MkdirAll(downloads, 0755)) return Fail(Errorf("failed to ensure create directory %q: %w", downloads, e));
  return downloads;
}

}  // namespace qox::plugins::paths
