#include "pkg/fsutil/undo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/printf/printf.h"

namespace qox::fsutil {

namespace {

// The names in dir.
Result<std::vector<std::string>> Entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(PathErr("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The paths at and below root (a link is one path, not followed); 0 when
// root does not exist.
size_t CountPaths(const std::string& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return 0;
  size_t n = 0;
  std::vector<std::string> dirs;
  if (S_ISDIR(st.st_mode)) dirs.push_back(root);
  ++n;
  while (!dirs.empty()) {
    std::string dir = std::move(dirs.back());
    dirs.pop_back();
    auto names = Entries(dir);
    if (!names) continue;
    for (const std::string& name : *names) {
      ++n;
      std::string p = dir + "/" + name;
      if (IsDir(p)) dirs.push_back(std::move(p));
    }
  }
  return n;
}

Err Remove(const std::string& path, bool dir) {
#ifdef QOX_TEST_HOOKS
  if (detail::beforeRemove) detail::beforeRemove(path);
#endif
  if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT) {
    return PathErr("remove", path, errno);
  }
  return nullptr;
}

// The key a path is kept under: two names of one file are one entry.
std::string Key(const std::string& path) { return CleanPath(Abs(path).value_or(path)); }

// The undos under way, for the process's end to say what is left of them.
struct Running {
  std::mutex mu;
  std::vector<const UndoLog*> logs;
};
Running& Undos() {
  static auto* r = new Running();  // never destroyed: an exit hook may use it at the end
  return *r;
}

}  // namespace

UndoLog::~UndoLog() { (void)Undo(); }

Err UndoLog::KeepFile(const std::string& path) {
  if (Err err = LockForChange(path)) return err;
  const std::string key = Key(path);
  for (const Entry& k : entries_)
    if (!k.IsDir && Key(k.Path) == key) return nullptr;  // what it held first is kept
  Entry e{.Path = path};
  auto content = ReadDocument(path);
  if (content) {
    e.Content = std::move(*content);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) e.Mode = st.st_mode & 07777;
  } else if (!IsNotExist(content.error())) {
    return content.error();
  }
  if (!pending_) pending_.emplace();
  entries_.push_back(std::move(e));
  return nullptr;
}

Err UndoLog::Lock(const std::string& root) {
  if (lock_.Held()) return nullptr;
  auto lock = LockProject(root);
  if (!lock) return lock.error();
  lock_ = std::move(*lock);
  return nullptr;
}

void UndoLog::Made(const std::string& path) {
  const std::string key = Key(path);
  for (const Entry& k : entries_)
    if (!k.IsDir && Key(k.Path) == key) return;
  if (!pending_) pending_.emplace();
  entries_.push_back(Entry{.Path = path});
}

Err UndoLog::KeepDir(const std::string& dir) {
  if (Err err = LockForChange(dir)) return err;
  Entry e{.Path = CleanPath(dir), .IsDir = true};
  for (const Entry& k : entries_)
    if (k.IsDir && k.Path == e.Path) return nullptr;
  struct stat st {};
  if (::stat(e.Path.c_str(), &st) == 0) {
    auto names = Entries(e.Path);
    if (!names) return names.error();
    if (!names->empty()) return nullptr;  // not this run's to empty
    e.Existed = true;
  } else if (errno != ENOENT) {
    return PathErr("stat", e.Path, errno);
  } else {
    std::vector<std::string> missing;  // the deepest first
    for (std::string p = e.Path; ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;) {
      missing.push_back(p);
      std::string parent = CleanPath(p + "/..");
      if (parent == p) break;
      p = parent;
    }
    // Made from the top down, each exclusively: a parent made meanwhile by
    // someone else is used but not taken back, dir itself must be new.
    if (!pending_) pending_.emplace();
    Err failed;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0755) == 0) {
        e.Created.insert(e.Created.begin(), *it);
      } else if (errno != EEXIST || *it == e.Path) {
        failed = PathErr("mkdir", *it, errno);
        break;
      }
    }
    if (failed) {
      // The parents made for it go again, when nothing else came into them.
      for (const std::string& p : e.Created) {
        if (::rmdir(p.c_str()) != 0) break;
      }
      if (entries_.empty()) pending_.reset();
      return failed;
    }
  }
  if (!pending_) pending_.emplace();
  entries_.push_back(std::move(e));
  return nullptr;
}

void UndoLog::Moved() {
  {
    std::lock_guard lk(mu_);
    if (treeLeft_ && *treeLeft_ > 0) --*treeLeft_;
  }
  ++moved_;
  process::CleanupProgressed();
}

// Removes root and everything below it (keepRoot: only what is below it),
// one path at a time, deepest first; links are removed, not followed. Stops
// at the first path that cannot be removed.
Err UndoLog::RemoveTree(const std::string& root, bool keepRoot) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    if (keepRoot) return nullptr;
    if (Err err = Remove(root, false)) return err;
    Moved();
    return nullptr;
  }
  // Each directory is listed when reached and once more when what was
  // below it is gone.
  std::vector<std::string> dirs = {root};
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    auto names = Entries(dir);
    if (!names) {
      if (!IsNotExist(names.error())) return names.error();
      dirs.pop_back();
      continue;
    }
    bool below = false;
    for (const std::string& name : *names) {
      std::string p = dir + "/" + name;
      if (IsDir(p)) {
        dirs.push_back(std::move(p));
        below = true;
        continue;
      }
      if (Err err = Remove(p, false)) return err;
      Moved();
    }
    if (below) continue;
    dirs.pop_back();
    if (keepRoot && dir == root) break;
    if (Err err = Remove(dir, true)) return err;
    Moved();
  }
  return nullptr;
}

void UndoLog::CountTrees(size_t from) {
  std::vector<std::optional<size_t>> counts(order_.size());
  for (size_t i = from; i < order_.size(); ++i) {
    const Entry& e = *order_[i];
    if (!e.IsDir) continue;
    if (e.Existed) {
      const size_t n = CountPaths(e.Path);
      counts[i] = n > 0 ? n - 1 : 0;
    } else {
      counts[i] = e.Created.empty() ? 0 : CountPaths(e.Created.front());
    }
  }
  std::lock_guard lk(mu_);
  for (size_t i = from; i < counts.size(); ++i)
    if (counts[i]) counts_[i] = counts[i];
}

Err UndoLog::UndoEntry(const Entry& e) {
  if (e.IsDir && e.Existed) return RemoveTree(e.Path, true);
  if (e.IsDir) {
    if (e.Created.empty()) return nullptr;
    if (Err err = RemoveTree(e.Created.front(), false)) return err;
    // The parents made for it go when nothing else came into them.
    for (size_t i = 1; i < e.Created.size(); ++i) {
      if (::rmdir(e.Created[i].c_str()) != 0) break;
      Moved();
    }
    return nullptr;
  }
  struct stat st {};
  if (!e.Content) {
    if (::lstat(e.Path.c_str(), &st) != 0) return nullptr;
    if (Err err = Remove(e.Path, false)) return err;
    Moved();
    return nullptr;
  }
  auto now = ReadDocument(e.Path);
  if (now && *now == *e.Content) return nullptr;
  if (Err err = RestoreFileAtomic(e.Path, *e.Content, e.Mode)) return err;
  Moved();
  return nullptr;
}

Err UndoLog::Undo() {
  // The user's files first, then the new files, then the directories; in
  // each, the latest kept first.
  std::vector<const Entry*> order;
  for (int pass = 0; pass < 3; ++pass) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      const int kind = it->IsDir ? 2 : it->Content ? 0 : 1;
      if (kind == pass) order.push_back(&*it);
    }
  }
  moved_ = 0;
  {
    std::lock_guard lk(mu_);
    order_ = order;
    counts_.assign(order.size(), std::nullopt);
    next_ = 0;
    treeLeft_.reset();
  }
  if (!order.empty()) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { process::AtExit(SayWhatIsLeft); });
    std::lock_guard lk(Undos().mu);
    Undos().logs.push_back(this);
  }
  std::vector<std::string> failures;
  for (size_t i = 0; i < order.size(); ++i) {
    const Entry& e = *order[i];
    // The user's files are back: what is left to remove is counted, for the
    // line that names it should the undo be cut.
    if (i == 0 || (!order[i - 1]->IsDir && order[i - 1]->Content)) {
      if (e.IsDir || !e.Content) CountTrees(i);
    }
    {
      std::lock_guard lk(mu_);
      treeLeft_ = counts_[i];
    }
    if (Err err = UndoEntry(e)) failures.push_back(err.Message());
    {
      std::lock_guard lk(mu_);
      ++next_;
      treeLeft_.reset();
    }
    process::CleanupProgressed();
  }
  {
    std::lock_guard lk(Undos().mu);
    std::erase(Undos().logs, this);
  }
  {
    std::lock_guard lk(mu_);
    order_.clear();
    counts_.clear();
    next_ = 0;
    sayer_.reset();
  }
  entries_.clear();
  pending_.reset();
  lock_ = ProjectLock();
  if (failures.empty()) return nullptr;
  std::string text;
  for (const std::string& f : failures) text += (text.empty() ? "" : "; ") + f;
  return NewError(text);
}

void UndoLog::UndoSaying(const log::Logger& logger, const runctx::Context& ctx, std::string_view command) {
  // An interrupt's way out waits for the line too: it says what the
  // interrupt left behind, after the interrupt's own line.
  process::PendingCleanup saying;
  {
    std::lock_guard lk(mu_);
    sayer_ = logger;
    command_ = command;
  }
  Err left = Undo();
  // The writes stop as soon as the signal arrives, which may be before the
  // signal watcher has written the interrupt's line; it cancels the run
  // once it has, and the line that says what was taken back follows it.
  if (process::Interrupted()) (void)ctx.WaitFor(std::chrono::seconds(5));
  if (left) {
    logger.Warn().Msgf("Unable to revert every change made by the failed %s: %v", command, left);
  } else if (moved_ > 0) {
    logger.Info().Undone().Msg(Sprintf("Reverted the changes made by the failed %s", command));
  }
}

void UndoLog::Commit() {
  entries_.clear();
  pending_.reset();
  lock_ = ProjectLock();
}

std::string UndoLog::Left() const {
  constexpr size_t kNamed = 5;  // what is left beyond these is counted
  std::lock_guard lk(mu_);
  std::vector<std::string> items;
  size_t total = 0;
  bool counted = true;  // every directory left is counted
  std::string dirShown;  // the one directory left, and how much of it
  size_t dirLeft = 0;
  for (size_t i = next_; i < order_.size(); ++i) {
    const Entry& e = *order_[i];
    const std::string shown =
        Sprintf("%q", RelativeToWorkingDir(e.IsDir && !e.Created.empty() ? e.Created.front() : e.Path));
    if (!e.IsDir) {
      items.push_back(e.Content ? shown + " not put back" : shown);
      ++total;
      continue;
    }
    const std::optional<size_t> n = i == next_ && treeLeft_ ? treeLeft_ : counts_[i];
    if (!n) {
      items.push_back(shown);
      counted = false;
    } else if (*n > 0) {
      items.push_back(Sprintf("%d in %s", *n, shown));
      total += *n;
      dirShown = shown;
      dirLeft = *n;
    }
  }
  if (items.empty()) return "";
  if (counted && items.size() == 1 && !dirShown.empty()) return Sprintf("%d paths left in %s", dirLeft, dirShown);
  std::string text = counted ? Sprintf("%d paths left: ", total) : "what is left: ";
  for (size_t i = 0; i < items.size() && i < kNamed; ++i) text += (i ? ", " : "") + items[i];
  if (items.size() > kNamed) text += Sprintf(" and %d more", items.size() - kNamed);
  return text;
}

void UndoLog::SayWhatIsLeft() {
  Running& r = Undos();
  std::lock_guard lk(r.mu);
  for (const UndoLog* u : r.logs) {
    std::string left = u->Left();
    std::optional<log::Logger> sayer;
    std::string command;
    {
      std::lock_guard ulk(u->mu_);
      sayer = u->sayer_;
      command = u->command_;
    }
    if (sayer && !left.empty()) {
      sayer->Warn().Msgf("Unable to revert every change made by the failed %s: stopped with %s", command, left);
    }
  }
}

}  // namespace qox::fsutil
