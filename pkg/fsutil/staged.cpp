#include "pkg/fsutil/staged.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/file_rules.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

namespace fs = std::filesystem;

namespace {

// The staged files of every writer. Once the run ends (closed), nothing is
// staged or renamed any more and the files left are removed.
struct Registry {
  std::mutex mu;
  std::set<std::string> temps;
  bool closed = false;
#ifdef QOX_TEST_HOOKS
  size_t count = 0;  // files staged so far, for detail::afterStage
#endif
};
Registry& Staging() {
  static auto* r = new Registry();  // never destroyed: an exit hook may use it at the end
  return *r;
}


// The real path of p: links at its end followed (dangling ones too), then
// its longest existing part resolved and the rest added.
std::string Real(std::string p) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? CleanPath(to.string()) : JoinClean(DirOf(p), to.string());
  }
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? CleanPath(p) : r.string();
}

bool Under(const std::string& root, const std::string& p) {
  return p == root || (p.starts_with(root) && (root == "/" || p[root.size()] == '/'));
}

// The writer of the Scope in force. Process-wide rather than per thread: a
// step's reads may run on helper threads (the metadata reader decodes files
// in parallel) while the step waits for them.
std::atomic<StagedWriter*> gCurrent{nullptr};

std::atomic<void (*)(CommitStep)> gCommitWatcher{nullptr};

void Tell(CommitStep step) {
  if (auto* watcher = gCommitWatcher.load()) watcher(step);
}

}  // namespace

void WatchCommits(void (*watcher)(CommitStep)) { gCommitWatcher = watcher; }

StagedWriter::Scope::Scope(StagedWriter& w) : prev_(gCurrent.exchange(&w)) {}
StagedWriter::Scope::~Scope() { gCurrent = prev_; }

const std::string* StagedWriter::Content(const std::string& path) const {
  const std::string given = CleanPath(Abs(path).value_or(path));
  for (const auto& e : staged_)
    if (e.Given == given || e.Target == given) return &e.Data;
  return nullptr;
}

Err WriteOrStage(const std::string& path, std::string_view data, mode_t newMode) {
  if (StagedWriter* w = gCurrent.load()) return w->Stage(path, data, {.NewMode = newMode});
  return WriteFileAtomic(path, data, newMode);
}

const std::string* StagedContent(const std::string& path) {
  StagedWriter* w = gCurrent.load();
  return w ? w->Content(path) : nullptr;
}

std::string LeadsOutOf(const std::string& root, const std::string& path) {
  const std::string r = CleanPath(root), p = CleanPath(path);
  if (r.empty() || !Under(r, p)) return "";
  std::string real = Real(p);
  return Under(Real(r), real) ? "" : real;
}

void RemoveStagedFiles() {
  Registry& reg = Staging();
  std::lock_guard lk(reg.mu);
  reg.closed = true;
  for (const auto& t : reg.temps) ::unlink(t.c_str());
  reg.temps.clear();
}

StagedWriter::StagedWriter(std::string root, Put put) : root_(root.empty() ? "" : CleanPath(root)), put_(put) {}

StagedWriter::~StagedWriter() { Discard(); }

void StagedWriter::Discard() {
  Registry& reg = Staging();
  std::lock_guard lk(reg.mu);
  for (const auto& e : staged_)
    if (reg.temps.erase(e.Temp)) ::unlink(e.Temp.c_str());
  staged_.clear();
}

Err StagedWriter::Stage(const std::string& path, std::string_view data, StageOptions opts) {
  const std::string given = CleanPath(Abs(path).value_or(path));
  if (Err err = LockForChange(given)) return err;
  if (!root_.empty()) {
    if (std::string out = LeadsOutOf(root_, given); !out.empty()) {
      if (put_ == Put::AtOnce) return NewError(Sprintf("write %s: a symbolic link leads out of %s to %s", given, root_, out));
      skipped_.push_back({path, out});
      return nullptr;
    }
  }
  if (put_ == Put::AtOnce) {
    return opts.Exclusive ? WriteNewFileAtomic(given, data, opts.NewMode) : WriteFileAtomic(given, data, opts.NewMode);
  }
  // In a directory an undo keeps: where the undo looks.
  std::string target = ThroughKept(given);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return PathErr("resolve", target, ec.value());
    target = resolved.string();
  }

  mode_t mode = opts.NewMode & 07777;
  bool keepMode = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (opts.Exclusive) return PathErr("create", target, EEXIST);
    if (S_ISDIR(st.st_mode)) return PathErr("write", target, EISDIR);
    if (!S_ISREG(st.st_mode)) return NewError("write " + target + ": not a regular file");
    if (int e = CheckWritable(target, st)) return PathErr("open", target, e);
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return PathErr("stat", target, errno);
  }
  if (!keepMode) mode &= ~CurrentUmask();

  const std::string dir = DirOf(target);
  const std::string name = target.substr(target.rfind('/') + 1);
  // Staged files that a run killed outright left, older than an hour: a
  // change may wait for answers to its questions between staging and
  // renaming, so younger ones may belong to a run still going on.
  RemoveStaleFiles(dir, "." + name + ".staged-", 3600, [](const std::string& path) {
    Registry& reg = Staging();
    std::lock_guard lk(reg.mu);
    return reg.temps.contains(path);  // ours, still waiting
  });

  static std::once_flag hooked;
  std::call_once(hooked, [] { process::AtExit(RemoveStagedFiles); });
  Registry& reg = Staging();
  std::string tmp = (dir == "/" ? "" : dir) + "/." + name + ".staged-XXXXXX";
  int fd = -1;
  {
#ifdef QOX_TEST_HOOKS
    if (detail::beforeCreate) detail::beforeCreate();
#endif
    std::lock_guard lk(reg.mu);
    // A run being ended stages nothing more: a change of many files stops
    // at its next file.
    if (reg.closed || process::Interrupted()) return PathErr("write", target, EINTR);
    fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return PathErr("create temporary file in", dir, errno);
    reg.temps.insert(tmp);
  }
  auto fail = [&](Err err) {
    if (fd >= 0) ::close(fd);
    std::lock_guard lk(reg.mu);
    if (reg.temps.erase(tmp)) ::unlink(tmp.c_str());
    return err;
  };
  if (Err e = WriteAll(fd, data.data(), data.size(), target)) return fail(e);
  if (::fchmod(fd, mode) != 0) return fail(PathErr("chmod", target, errno));
  if (::fsync(fd) != 0) return fail(PathErr("sync", target, errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(PathErr("close", target, errno));

  // A later stage of the same target replaces the earlier one.
  for (auto it = staged_.begin(); it != staged_.end(); ++it) {
    if (it->Target != target) continue;
    std::lock_guard lk(reg.mu);
    if (reg.temps.erase(it->Temp)) ::unlink(it->Temp.c_str());
    staged_.erase(it);
    break;
  }
  staged_.push_back({given, target, tmp, std::string(data), opts.Exclusive});
#ifdef QOX_TEST_HOOKS
  size_t count;
  {
    std::lock_guard lk(reg.mu);
    count = ++reg.count;
  }
  if (detail::afterStage) detail::afterStage(count);
#endif
  return nullptr;
}

Err StagedWriter::Commit() {
  if (staged_.empty()) return nullptr;
  // A name that an exclusive target needs and that appeared meanwhile stops
  // the change before anything is renamed.
  for (const auto& e : staged_) {
    struct stat st {};
    if (e.Exclusive && ::lstat(e.Target.c_str(), &st) == 0) {
      std::string taken = e.Target;
      Discard();
      return PathErr("create", taken, EEXIST);
    }
  }
  Registry& reg = Staging();
  Err err;
  size_t done = 0;
  bool began = false;
  std::set<std::string> dirs;
  {
    // Under the lock: the end of the run either waits for the whole pass,
    // up to its last word to the watcher, or has removed the staged files,
    // and then every target stays. A run ended right after the renames
    // would otherwise leave its files in place without a word that they
    // are.
    std::lock_guard lk(reg.mu);
    if (reg.closed || process::Interrupted()) {
      err = PathErr("write", staged_.front().Target, EINTR);
    } else {
      began = true;
      Tell(CommitStep::Begins);
      for (const auto& e : staged_) {
#ifdef QOX_TEST_HOOKS
        if (detail::beforeRename) detail::beforeRename(e.Temp);
#endif
        int errnum = 0;
        if (!e.Exclusive) {
          errnum = PutInPlace(e.Temp, e.Target);
        } else {
          errnum = LinkNew(e.Temp, e.Target);
        }
        if (errnum) {
          err = PathErr(e.Exclusive ? "create" : "rename", e.Target, errnum);
          if (done > 0) err = Errorf("%w (%d of %d files were replaced before it)", err, done, staged_.size());
          break;
        }
        reg.temps.erase(e.Temp);
        dirs.insert(DirOf(e.Target));
        ++done;
        Tell(CommitStep::Renamed);
      }
    }
    for (const auto& e : staged_)
      if (reg.temps.erase(e.Temp)) ::unlink(e.Temp.c_str());
    staged_.clear();
    // Make the renames durable; a failure here does not undo them.
    for (const auto& d : dirs) {
      int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
      }
    }
    if (began && !err) Tell(CommitStep::Done);
    if (began) Tell(CommitStep::Ends);
  }
  return err;
}

#ifdef QOX_TEST_HOOKS
void detail::PauseWhenStaged() {
  const char* spec = std::getenv("TRELVO_QOX_TEST_PAUSE_STAGED");
  if (!spec) return;
  std::string_view s = spec;
  const size_t colon = s.find(':');
  size_t n = 0;
  // A malformed value sets no pause.
  if (colon == std::string_view::npos || std::from_chars(s.data(), s.data() + colon, n).ptr != s.data() + colon) return;
  std::string file(s.substr(colon + 1));
  afterStage = [n, file](size_t count) {
    if (count != n) return;
    (void)WriteFileAtomic(file, std::to_string(::getpid()));
    for (;;) ::pause();
  };
}
#endif

}  // namespace qox::fsutil
