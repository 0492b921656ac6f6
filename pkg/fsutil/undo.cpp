#include "pkg/fsutil/undo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <utility>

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

Err Remove(const std::string& path, bool dir) {
#ifdef QOX_TEST_HOOKS
  if (detail::beforeRemove) detail::beforeRemove(path);
#endif
  if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT) {
    return PathErr("remove", path, errno);
  }
  return nullptr;
}

// The real path of path: its longest existing part resolved (links
// followed), the rest added as it stands; base, when given, gets that part.
// Two names of one file give one path.
Result<std::string> Resolve(const std::string& path, std::string* base = nullptr) {
  auto abs = Abs(path);
  if (!abs) return Fail(abs.error());
  std::string p = CleanPath(*abs);
  std::string rest;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) {
      std::string real = buf;
      if (base) *base = real;
      return rest.empty() ? real : JoinClean(real, rest);
    }
    std::string parent = CleanPath(p + "/..");
    if (parent == p) {
      if (base) *base = p;
      return rest.empty() ? p : JoinClean(p, rest);
    }
    std::string name = p.substr(parent == "/" ? 1 : parent.size() + 1);
    rest = rest.empty() ? name : name + "/" + rest;
    p = std::move(parent);
  }
}

// Whether p is root or lies below it.
bool Within(const std::string& root, const std::string& p) {
  return p == root || (p.starts_with(root) && (root == "/" || p[root.size()] == '/'));
}

// A write that failed for want of room.
bool ShortOfRoom(const Err& err) {
  const auto* pe = As<PathError>(err);
  return pe && (pe->Errno() == ENOSPC || pe->Errno() == EDQUOT);
}

// The undos under way, for the process's end to say what is left of them.
struct Running {
  std::mutex mu;
  std::vector<const UndoLog*> logs;
};
Running& Undos() {
  static auto* r = new Running();  // never destroyed: an exit hook may use it at the end
  return *r;
}

// The undo logs alive, each with the thread it was made on: the thread
// whose new paths it notes.
struct Alive {
  std::mutex mu;
  std::vector<std::pair<std::thread::id, UndoLog*>> logs;
};
Alive& Living() {
  static auto* a = new Alive();  // never destroyed: a log may go after static destruction
  return *a;
}

}  // namespace

UndoLog::UndoLog() {
  Alive& a = Living();
  std::lock_guard lk(a.mu);
  a.logs.emplace_back(std::this_thread::get_id(), this);
}

UndoLog::~UndoLog() {
  (void)Undo();
  Alive& a = Living();
  std::lock_guard lk(a.mu);
  std::erase_if(a.logs, [this](const auto& l) { return l.second == this; });
}

const UndoLog::Root* UndoLog::Holding(const std::string& path) const {
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
    if (Within(it->Path, path)) return &*it;
    // A parent that this run makes for the directory.
    if (path != it->Base && Within(it->Base, path) && Within(path, it->Path)) return &*it;
  }
  return nullptr;
}

void UndoLog::Add(Entry e, const std::string& key) {
  if (!index_.emplace(key, entries_.size()).second) return;  // what was noted first stays
  if (!pending_) pending_.emplace();
  entries_.push_back(std::move(e));
}

void NoteCreated(const std::string& path, bool dir) {
  Alive& a = Living();
  std::lock_guard lk(a.mu);
  const std::thread::id self = std::this_thread::get_id();
  std::optional<std::string> key;
  for (auto it = a.logs.rbegin(); it != a.logs.rend(); ++it) {
    UndoLog& u = *it->second;
    if (it->first != self || u.undoing_ || u.roots_.empty()) continue;
    if (!key) {
      auto real = Resolve(path);
      if (!real) return;
      key = std::move(*real);
    }
    const UndoLog::Root* root = u.Holding(*key);
    if (!root) continue;
    // Made through the kept directory as resolved: named as the run named it.
    std::string shown = path;
    if (root->Named != root->Path && Within(root->Path, path)) {
      shown = path == root->Path ? root->Shown : JoinClean(root->Shown, path.substr(root->Path.size() + 1));
    }
    // A parent made for the kept directory is named on its own.
    u.Add({.Path = *key,
           .Shown = shown,
           .What = dir ? UndoLog::Kind::NewDir : UndoLog::Kind::NewFile,
           .Group = Within(root->Path, *key) ? root->Shown : ""},
          *key);
    return;
  }
}

std::string ThroughKept(const std::string& path) {
  Alive& a = Living();
  std::lock_guard lk(a.mu);
  const std::thread::id self = std::this_thread::get_id();
  std::optional<std::string> abs;
  for (auto it = a.logs.rbegin(); it != a.logs.rend(); ++it) {
    const UndoLog& u = *it->second;
    if (it->first != self || u.undoing_) continue;
    for (auto r = u.roots_.rbegin(); r != u.roots_.rend(); ++r) {
      if (!abs) {
        auto p = Abs(path);
        if (!p) return path;
        abs = CleanPath(*p);
      }
      if (!Within(r->Named, *abs)) continue;
      if (r->Named == r->Path) return path;  // no link on the way
      return *abs == r->Named ? r->Path : JoinClean(r->Path, abs->substr(r->Named == "/" ? 1 : r->Named.size() + 1));
    }
  }
  return path;
}

Err NamedAsGiven(Err err, const std::string& real, const std::string& given) {
  if (!err || real == given) return err;
  const auto* pe = dynamic_cast<const PathError*>(err.get());
  if (!pe || !Within(real, pe->Path())) return err;
  const std::string& p = pe->Path();
  return PathErr(pe->Op(), p == real ? given : given + p.substr(real.size()), pe->Errno());
}

Err UndoLog::KeepFile(const std::string& given) {
  const std::string path = ThroughKept(given);
  if (Err err = LockForChange(path)) return err;
  auto key = Resolve(path);
  if (!key) return key.error();
  if (index_.contains(*key)) return nullptr;  // what it held first is kept
  Entry e{.Path = *key, .Shown = given};
  auto content = ReadDocument(path);
  if (content) {
    e.What = Kind::UserFile;
    e.Content = std::move(*content);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) e.Mode = st.st_mode & 07777;
  } else if (!IsNotExist(content.error())) {
    return NamedAsGiven(content.error(), path, given);
  } else if (const Root* r = Holding(*key)) {
    e.Group = r->Shown;
  }
  Add(std::move(e), *key);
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
  auto key = Resolve(ThroughKept(path));
  if (!key || index_.contains(*key)) return;
  const Root* r = Holding(*key);
  Add({.Path = *key, .Shown = path, .Group = r ? r->Shown : ""}, *key);
}

Err UndoLog::KeepDir(const std::string& dir) {
  if (Err err = LockForChange(dir)) return err;
  std::string base;
  auto path = Resolve(dir, &base);
  if (!path) return path.error();
  for (const Root& r : roots_)
    if (r.Path == *path) return nullptr;
  auto named = Abs(dir);
  if (!named) return named.error();
  roots_.push_back({.Path = *path, .Base = base, .Shown = CleanPath(dir), .Named = CleanPath(*named)});
  return nullptr;
}

void UndoLog::Moved() {
  ++moved_;
  process::CleanupProgressed();
}

Err UndoLog::UndoEntry(const Entry& e, std::unordered_set<std::string>& kept) {
  struct stat st {};
  switch (e.What) {
    case Kind::UserFile: {
      auto now = ReadDocument(e.Path);
      if (now && *now == *e.Content) return nullptr;
      if (Err err = RestoreFileAtomic(e.Path, *e.Content, e.Mode)) return err;
      break;
    }
    case Kind::NewFile:
      if (::lstat(e.Path.c_str(), &st) != 0) return nullptr;
      if (Err err = Remove(e.Path, false)) return err;
      break;
    case Kind::NewDir: {
      if (::lstat(e.Path.c_str(), &st) != 0) return nullptr;
      Err err = Remove(e.Path, true);
      if (!err) break;
      const auto* pe = As<PathError>(err);
      if (!pe || (pe->Errno() != ENOTEMPTY && pe->Errno() != EEXIST)) return err;
      // What others put in it keeps it; a directory of ours that stays for
      // that is named on its own.
      kept.insert(e.Path);
      auto names = Entries(e.Path);
      if (!names) return err;
      std::vector<std::string> theirs;
      for (const std::string& name : *names) {
        if (kept.contains(e.Path + "/" + name)) continue;
        theirs.push_back(Sprintf("%q", RelativeToWorkingDir(JoinClean(e.Shown, name))));
      }
      if (theirs.empty()) return nullptr;
      std::sort(theirs.begin(), theirs.end());
      constexpr size_t kNamed = 3;  // what it holds beyond these is counted
      std::string list;
      for (size_t i = 0; i < theirs.size() && i < kNamed; ++i) list += (i ? ", " : "") + theirs[i];
      if (theirs.size() > kNamed) list += Sprintf(" and %d more", theirs.size() - kNamed);
      return NewError(
          Sprintf("kept %q: it holds %s, which this run did not make", RelativeToWorkingDir(e.Shown), list));
    }
  }
  Moved();
  return nullptr;
}

Err UndoLog::Undo() {
  undoing_ = true;
  // The user's files first, then the new files, then the new directories;
  // in each, the latest first.
  std::vector<const Entry*> order;
  for (Kind pass : {Kind::UserFile, Kind::NewFile, Kind::NewDir}) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->What == pass) order.push_back(&*it);
  }
  moved_ = 0;
  {
    std::lock_guard lk(mu_);
    order_ = order;
    next_ = 0;
  }
  if (!order.empty()) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { process::AtExit(SayWhatIsLeft); });
    std::lock_guard lk(Undos().mu);
    Undos().logs.push_back(this);
  }
  std::vector<std::string> failures;
  std::unordered_set<std::string> kept;       // directories of ours that stay
  std::unordered_set<const Entry*> deferred;  // user's files put back once the removals made room
  for (size_t i = 0; i < order.size(); ++i) {
    const Entry& e = *order[i];
    // The new directory that holds the lock (a new project's own) goes once
    // the lock is released: everything else is taken back by then, and a
    // directory is removed only while empty.
    if (e.What == Kind::NewDir && lock_.Held() && CleanPath(lock_.Path() + "/..") == e.Path) lock_ = ProjectLock();
    Err err = UndoEntry(e, kept);
    if (err && e.What == Kind::UserFile && ShortOfRoom(err) && deferred.insert(&e).second) {
      order.push_back(&e);
      std::lock_guard lk(mu_);
      order_.push_back(&e);
      err = nullptr;
    }
    if (err) failures.push_back(err.Message());
    {
      std::lock_guard lk(mu_);
      ++next_;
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
    next_ = 0;
    sayer_.reset();
  }
  entries_.clear();
  index_.clear();
  roots_.clear();
  undoing_ = false;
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
  index_.clear();
  roots_.clear();
  pending_.reset();
  lock_ = ProjectLock();
}

std::string UndoLog::Left() const {
  constexpr size_t kNamed = 5;  // what is left beyond these is counted
  std::lock_guard lk(mu_);
  // Each path left, named, or counted with the kept directory it was made in.
  struct Item {
    std::string Text;
    size_t Count = 0;  // a directory's paths left
  };
  std::vector<Item> items;
  std::unordered_map<std::string, size_t> dirs;  // a kept directory to its item
  size_t total = 0;
  for (size_t i = next_; i < order_.size(); ++i) {
    const Entry& e = *order_[i];
    ++total;
    if (e.What == Kind::UserFile) {
      items.push_back({Sprintf("%q not put back", RelativeToWorkingDir(e.Shown))});
    } else if (e.Group.empty()) {
      items.push_back({Sprintf("%q", RelativeToWorkingDir(e.Shown))});
    } else {
      auto [at, added] = dirs.emplace(e.Group, items.size());
      if (added) items.push_back({Sprintf("%q", RelativeToWorkingDir(e.Group))});
      ++items[at->second].Count;
    }
  }
  if (items.empty()) return "";
  if (items.size() == 1 && items[0].Count > 0) return Sprintf("%d paths left in %s", total, items[0].Text);
  std::string text = Sprintf("%d paths left: ", total);
  for (size_t i = 0; i < items.size() && i < kNamed; ++i) {
    const Item& it = items[i];
    text += (i ? ", " : "") + (it.Count > 0 ? Sprintf("%d in %s", it.Count, it.Text) : it.Text);
  }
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
