#include "pkg/fsutil/undo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

namespace {

// The root that holds the resolved directory real: its index, or none.
template <typename Roots>
uint32_t RootHolding(const Roots& roots, const std::string& real, uint32_t none) {
  for (size_t i = roots.size(); i-- > 0;)
    if (Within(roots[i].Path, real)) return static_cast<uint32_t>(i);
  return none;
}

// path absolute and clean (as the writers mostly give it already); empty
// when the working directory cannot be read.
std::string AbsClean(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  auto abs = Abs(path);
  return abs ? CleanPath(*abs) : std::string();
}

}  // namespace

uint64_t UndoLog::WrittenOf(const struct stat& st) {
  // FNV-1a over the fields, each as its 8 bytes.
  uint64_t h = 0xcbf29ce484222325ULL;
  const uint64_t fields[] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                             static_cast<uint64_t>(st.st_mtim.tv_nsec)};
  for (uint64_t f : fields) {
    for (int i = 0; i < 8; ++i) {
      h ^= (f >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

namespace {

size_t NameKey(uint32_t place, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^ (std::hash<uint32_t>{}(place) * 0x9e3779b97f4a7c15ULL);
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p += dir;
  if (dir != "/") p += '/';
  p += name;
  return p;
}

constexpr size_t kNameBlock = 4096;  // a name is at most NAME_MAX bytes

}  // namespace

uint32_t UndoLog::Store(std::string_view name) {
  if (names_.empty() || namesUsed_ + name.size() + 1 > kNameBlock) {
    names_.push_back(std::make_unique<char[]>(kNameBlock));
    namesUsed_ = 0;
  }
  char* at = names_.back().get() + namesUsed_;
  std::memcpy(at, name.data(), name.size());
  at[name.size()] = '\0';
  const auto ref = static_cast<uint32_t>((names_.size() - 1) * kNameBlock + namesUsed_);
  namesUsed_ += name.size() + 1;
  return ref;
}

std::string_view UndoLog::NameOf(const Entry& e) const {
  return names_[e.Name / kNameBlock].get() + e.Name % kNameBlock;
}

uint32_t UndoLog::PlaceOf(const std::string& dir) {
  if (auto it = placeOf_.find(dir); it != placeOf_.end()) return it->second;
  auto real = Resolve(dir);
  if (!real) return kNone;
  return AddPlace(dir, std::move(*real), dir);
}

uint32_t UndoLog::AddPlace(const std::string& dir, std::string real, std::string shown) {
  Place p;
  p.Root = RootHolding(roots_, real, kNone);
  // Reached through the kept directory as resolved: named as the run named it.
  if (p.Root != kNone) {
    const Root& r = roots_[p.Root];
    if (r.Named != r.Path && Within(r.Path, dir)) {
      shown = dir == r.Path ? r.Shown : JoinClean(r.Shown, dir.substr(r.Path.size() + 1));
    }
  }
  const auto at = static_cast<uint32_t>(places_.size());
  p.Key = &placeOf_.emplace(dir, at).first->first;
  if (real != dir || shown != dir) p.Other.reset(new Place::Names{std::move(real), std::move(shown)});
  places_.push_back(std::move(p));
  return at;
}

UndoLog::Entry* UndoLog::FindKept(const std::string& real) {
  for (uint32_t i : keptEntries_)
    if (kept_[entries_[i].Place].Path == real) return &entries_[i];
  return nullptr;
}

UndoLog::Entry* UndoLog::Find(uint32_t place, std::string_view name, const std::string& real) {
  if (Entry* e = FindKept(real)) return e;
  if (place == kNone) {
    // A whole path: the place of its directory, if the run made paths there.
    const std::string dir = DirOf(real);
    for (size_t i = 0; i < places_.size() && place == kNone; ++i)
      if (places_[i].RealPath() == dir) place = static_cast<uint32_t>(i);
    if (place == kNone) return nullptr;
    name = std::string_view(real).substr(dir == "/" ? 1 : dir.size() + 1);
  }
  if (!indexed_) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (!e.Whole) byName_.emplace(NameKey(e.Place, NameOf(e)), static_cast<uint32_t>(i));
    }
    indexed_ = true;
  }
  auto [from, to] = byName_.equal_range(NameKey(place, name));
  for (auto it = from; it != to; ++it) {
    Entry& e = entries_[it->second];
    if (e.Place == place && NameOf(e) == name) return &e;
  }
  return nullptr;
}

void UndoLog::Add(Entry e) {
  if (!pending_) pending_.emplace();
  const auto at = static_cast<uint32_t>(entries_.size());
  if (e.Whole) keptEntries_.push_back(at);
  if (indexed_ && !e.Whole) byName_.emplace(NameKey(e.Place, NameOf(e)), at);
  entries_.push_back(e);
}

bool UndoLog::Note(uint32_t place, std::string_view name, bool dir, const struct stat* st, uint32_t group,
                   bool held) {
  // A path noted already (kept as missing, or made before and looked up
  // since): the latest write is what the undo compares with. A path the
  // run made, removed and makes again is otherwise noted twice, which the
  // undo takes as once (the older finds it gone).
  if (!keptEntries_.empty() || indexed_) {
    const std::string real = Join(places_[place].RealPath(), name);
    if (Entry* e = indexed_ ? Find(place, name, real) : FindKept(real)) {
      if (e->What != Kind::UserFile) {
        e->Now = st ? State::Wrote : State::Made;
        if (st) e->Id = WrittenOf(*st);
      }
      return true;
    }
  }
  if (!held) return false;
  Entry e{.Name = Store(name), .Place = place, .Group = group, .What = dir ? Kind::NewDir : Kind::NewFile};
  if (st) {
    e.Now = State::Wrote;
    e.Id = WrittenOf(*st);
  }
  Add(e);
  return true;
}

std::string UndoLog::PathOf(const Entry& e) const {
  if (e.Whole) return kept_[e.Place].Path;
  return Join(places_[e.Place].RealPath(), NameOf(e));
}

std::string UndoLog::ShownOf(const Entry& e) const {
  if (e.Whole) return kept_[e.Place].Shown;
  // The kept directory itself, made by the run: named as the run named it.
  if (e.Group != kNone && PathOf(e) == roots_[e.Group].Path) return roots_[e.Group].Shown;
  return JoinClean(places_[e.Place].ShownPath(), std::string(NameOf(e)));
}

std::string UndoLog::GroupOf(const Entry& e) const { return e.Group == kNone ? "" : roots_[e.Group].Shown; }

namespace {
// Offers a path to this thread's undo logs that want it (wants), newest
// first, until one notes it (note returns true, also to stop at a path no
// log can take): the path is made absolute and split into its directory and
// name once, for the first log that wants it.
template <class Wants, class Note>
void OfferToOwnLogs(const std::string& path, Wants wants, Note note) {
  Alive& a = Living();
  std::lock_guard lk(a.mu);
  const std::thread::id self = std::this_thread::get_id();
  std::string abs, parent;
  std::string_view name;
  for (auto it = a.logs.rbegin(); it != a.logs.rend(); ++it) {
    UndoLog& u = *it->second;
    if (it->first != self || !wants(u)) continue;
    if (abs.empty()) {
      abs = AbsClean(path);
      if (abs.empty() || abs == "/") return;
      parent = DirOf(abs);
      name = std::string_view(abs).substr(parent == "/" ? 1 : parent.size() + 1);
    }
    if (note(u, abs, parent, name)) return;
  }
}
}  // namespace

void NoteCreated(const std::string& path, bool dir, const struct stat* written) {
  auto wants = [](const UndoLog& u) { return !u.undoing_ && !(u.roots_.empty() && u.keptEntries_.empty()); };
  // The directory is resolved once; the path is its name there.
  OfferToOwnLogs(path, wants, [&](UndoLog& u, const std::string& abs, const std::string& parent, std::string_view name) {
    const uint32_t place = u.PlaceOf(parent);
    if (place == UndoLog::kNone) return true;
    uint32_t group = u.places_[place].Root;
    bool held = group != UndoLog::kNone;
    if (!held && !u.roots_.empty()) {
      // Not in a kept directory: the kept directory itself, or a parent
      // that this run makes for one, is its own still.
      const std::string full = Join(u.places_[place].RealPath(), name);
      if (const UndoLog::Root* root = u.Holding(full)) {
        held = true;
        if (Within(root->Path, full)) group = static_cast<uint32_t>(root - u.roots_.data());
      }
    }
    // Else only a path kept as missing (KeepFile) is noted.
    if (!u.Note(place, name, dir, written, group, held)) return false;
    if (dir && held && !u.placeOf_.contains(abs)) {
      // The new directory holds what the run makes next: known without
      // resolving it.
      const UndoLog::Place& p = u.places_[place];
      std::string real = Join(p.RealPath(), name);
      std::string shown = JoinClean(p.ShownPath(), std::string(name));
      u.AddPlace(abs, std::move(real), std::move(shown));
    }
    return true;
  });
}

void NoteWritten(const std::string& path, const struct stat& written) {
  auto wants = [](const UndoLog& u) { return !u.undoing_ && !u.entries_.empty(); };
  OfferToOwnLogs(path, wants, [&](UndoLog& u, const std::string&, const std::string& parent, std::string_view name) {
    // Most often the file the run has just made.
    UndoLog::Entry* e = nullptr;
    auto known = u.placeOf_.find(parent);
    if (known != u.placeOf_.end()) {
      UndoLog::Entry& last = u.entries_.back();
      if (!last.Whole && last.Place == known->second && u.NameOf(last) == name) e = &last;
    }
    if (!e) {
      const uint32_t place = u.PlaceOf(parent);
      if (place == UndoLog::kNone) return true;
      e = u.Find(place, name, Join(u.places_[place].RealPath(), name));
    }
    if (!e || e->What != UndoLog::Kind::NewFile) return false;
    e->Now = UndoLog::State::Wrote;
    e->Id = UndoLog::WrittenOf(written);
    return true;
  });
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
  if (Find(kNone, {}, *key)) return nullptr;  // what it held first is kept
  Entry e{.Place = static_cast<uint32_t>(kept_.size()), .Whole = true};
  KeptFile k{.Path = *key, .Shown = given};
  auto content = ReadDocument(path);
  if (content) {
    e.What = Kind::UserFile;
    k.Content = std::move(*content);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) k.Mode = st.st_mode & 07777;
  } else if (!IsNotExist(content.error())) {
    return NamedAsGiven(content.error(), path, given);
  } else {
    e.Now = State::Missing;
    if (const Root* r = Holding(*key)) e.Group = static_cast<uint32_t>(r - roots_.data());
  }
  kept_.push_back(std::move(k));
  Add(e);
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
  if (!key || Find(kNone, {}, *key)) return;
  const Root* r = Holding(*key);
  Entry e{.Place = static_cast<uint32_t>(kept_.size()), .Whole = true};
  if (r) e.Group = static_cast<uint32_t>(r - roots_.data());
  // Noted right after the run made it: the file as the run wrote it.
  struct stat st {};
  if (::lstat(key->c_str(), &st) == 0) {
    e.Now = State::Wrote;
    e.Id = WrittenOf(st);
  }
  kept_.push_back({.Path = *key, .Shown = path});
  Add(e);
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
  // The directories resolved so far may lie in it.
  for (Place& p : places_)
    if (p.Root == kNone && Within(roots_.back().Path, p.RealPath())) p.Root = static_cast<uint32_t>(roots_.size() - 1);
  return nullptr;
}

void UndoLog::Moved() {
  ++moved_;
  process::CleanupProgressed();
}

Err UndoLog::UndoEntry(const Entry& e, std::unordered_set<std::string>& kept) {
  struct stat st {};
  const std::string path = PathOf(e);
  switch (e.What) {
    case Kind::UserFile: {
      const std::string& content = *kept_[e.Place].Content;
      auto now = ReadDocument(path);
      if (now && *now == content) return nullptr;
      if (Err err = RestoreFileAtomic(path, content, kept_[e.Place].Mode)) return err;
      break;
    }
    case Kind::NewFile: {
      if (::lstat(path.c_str(), &st) != 0) return nullptr;
      // Only the file the run wrote, as it wrote it: one saved over since,
      // or one someone made where the run kept a missing path, stays.
      const char* why = nullptr;
      if (e.Now == State::Missing) {
        why = "which this run did not make";
      } else if (e.Now == State::Wrote) {
        if (WrittenOf(st) != e.Id) why = "it changed after this run wrote it";
      }
      if (why) {
        kept.insert(path);
        const std::string shown = RelativeToWorkingDir(ShownOf(e));
        return NewError(e.Now == State::Missing ? Sprintf("kept %q, %s", shown, why) : Sprintf("kept %q: %s", shown, why));
      }
      if (Err err = Remove(path, false)) return err;
      break;
    }
    case Kind::NewDir: {
      if (::lstat(path.c_str(), &st) != 0) return nullptr;
      Err err = Remove(path, true);
      if (!err) break;
      const auto* pe = As<PathError>(err);
      if (!pe || (pe->Errno() != ENOTEMPTY && pe->Errno() != EEXIST)) return err;
      // What others put in it keeps it; a path of ours that stays for that,
      // or that stays itself, is named on its own.
      kept.insert(path);
      auto names = Entries(path);
      if (!names) return err;
      const std::string shownDir = ShownOf(e);
      std::vector<std::string> theirs;
      for (const std::string& name : *names) {
        if (kept.contains(path + "/" + name)) continue;
        theirs.push_back(Sprintf("%q", RelativeToWorkingDir(JoinClean(shownDir, name))));
      }
      if (theirs.empty()) return nullptr;
      std::sort(theirs.begin(), theirs.end());
      constexpr size_t kNamed = 3;  // what it holds beyond these is counted
      std::string list;
      for (size_t i = 0; i < theirs.size() && i < kNamed; ++i) list += (i ? ", " : "") + theirs[i];
      if (theirs.size() > kNamed) list += Sprintf(" and %d more", theirs.size() - kNamed);
      return NewError(
          Sprintf("kept %q: it holds %s, which this run did not make", RelativeToWorkingDir(shownDir), list));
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
  order.reserve(entries_.size());
  for (Kind pass : {Kind::UserFile, Kind::NewFile, Kind::NewDir}) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->What == pass) order.push_back(&*it);
  }
  moved_ = 0;
  {
    std::lock_guard lk(mu_);
    order_ = std::move(order);
    next_ = 0;
  }
  // Only this thread changes order_ (under mu_, for Left): it reads it
  // without the lock.
  if (!order_.empty()) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { process::AtExit(SayWhatIsLeft); });
    std::lock_guard lk(Undos().mu);
    Undos().logs.push_back(this);
  }
  std::vector<std::string> failures;
  std::unordered_set<std::string> kept;       // paths of ours that stay
  std::unordered_set<const Entry*> deferred;  // user's files put back once the removals made room
  for (size_t i = 0; i < order_.size(); ++i) {
    const Entry& e = *order_[i];
    // The new directory that holds the lock (a new project's own) goes once
    // the lock is released: everything else is taken back by then, and a
    // directory is removed only while empty.
    if (e.What == Kind::NewDir && lock_.Held() && CleanPath(lock_.Path() + "/..") == PathOf(e)) lock_ = ProjectLock();
    Err err = UndoEntry(e, kept);
    if (err && e.What == Kind::UserFile && ShortOfRoom(err) && deferred.insert(&e).second) {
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
  Clear();
  undoing_ = false;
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

void UndoLog::Commit() { Clear(); }

void UndoLog::Clear() {
  entries_.clear();
  names_.clear();
  namesUsed_ = 0;
  kept_.clear();
  keptEntries_.clear();
  byName_.clear();
  indexed_ = false;
  places_.clear();
  placeOf_.clear();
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
      items.push_back({Sprintf("%q not put back", RelativeToWorkingDir(ShownOf(e)))});
    } else if (e.Group == kNone) {
      items.push_back({Sprintf("%q", RelativeToWorkingDir(ShownOf(e)))});
    } else {
      const std::string group = GroupOf(e);
      auto [at, added] = dirs.emplace(group, items.size());
      if (added) items.push_back({Sprintf("%q", RelativeToWorkingDir(group))});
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
