#include "pkg/fsutil/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/fsutil/file_rules.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

namespace fs = std::filesystem;

// The process umask, read without changing it (umask(2) can only be read by
// setting it, which would race with other threads creating files).
mode_t CurrentUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned mask = 0;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

// Whether we may change the existing file: 0, or the errno to report. The
// rename would replace a file we cannot write, so its permission bits are
// checked first. Root passes every access(2) check; for root the bits count
// as they would for its own files, and a file of another user is refused.
int CheckWritable(const std::string& target, const struct stat& st) {
  if (::geteuid() != 0) return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  if (st.st_uid != 0 || (st.st_mode & S_IWUSR) == 0) return EACCES;
  return 0;
}

void RemoveStaleFiles(const std::string& dir, const std::string& prefix, time_t maxAge,
                      const std::function<bool(const std::string&)>& keep) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const time_t cutoff = ::time(nullptr) - maxAge;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= cutoff) continue;
    if (keep && keep(dir + "/" + e->d_name)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

int LinkNew(const std::string& tmp, const std::string& target) {
  struct stat written {};
  const bool known = ::lstat(tmp.c_str(), &written) == 0;
  if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  NoteCreated(target, false, known ? &written : nullptr);
  return 0;
}

int PutInPlace(const std::string& tmp, const std::string& target) {
  // The complete file as written: a rename or a link keeps it as it is.
  struct stat written {};
  const bool known = ::lstat(tmp.c_str(), &written) == 0;
  // A free name is taken in one step, and the file is then this run's own
  // (link(2) where the filesystem cannot rename without replacing).
  bool plainOnly = false;
#ifdef QOX_TEST_HOOKS
  plainOnly = detail::plainRenameOnly;
#endif
  int e = plainOnly ? EINVAL
                    : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
    e = plainOnly ? EPERM : ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (e == 0) ::unlink(tmp.c_str());
  }
  if (e == 0) {
    NoteCreated(target, false, known ? &written : nullptr);
    return 0;
  }
  // A name taken, or a filesystem with neither: a plain rename, which
  // replaces what is there. A name that was free before it is this run's
  // new file all the same; a file replaced holds what the run wrote.
  struct stat there {};
  const bool taken = e == EEXIST || ::lstat(target.c_str(), &there) == 0;
  if (::rename(tmp.c_str(), target.c_str()) == 0) {
    if (!taken) {
      NoteCreated(target, false, known ? &written : nullptr);
    } else if (known) {
      NoteWritten(target, written);
    }
    return 0;
  }
  e = errno;
  ::unlink(tmp.c_str());
  return e;
}

namespace {

Err SysErr(std::string_view op, const fs::path& p, int e) { return PathErr(std::string(op), p.string(), e); }

// Writes the whole buffer, retrying short writes and interruptions.
int WriteWhole(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The temporary files of writes in flight. Once the run is being ended
// (closed), no new one is made and the ones left are removed; a cleanup's
// (cleanups) goes on to its rename, and its file is removed only when the
// process ends before it.
struct Pending {
  std::mutex mu;
  std::set<std::string> paths;
  std::set<std::string> cleanups;
  bool closed = false;
};
Pending& InFlight() {
  static auto* p = new Pending();  // never destroyed: the watcher may use it at the end
  return *p;
}


}  // namespace

void RemovePendingTempFiles() {
  Pending& p = InFlight();
  std::lock_guard lk(p.mu);
  p.closed = true;
  for (const auto& path : p.paths) ::unlink(path.c_str());
  p.paths.clear();
}

namespace {

// The process ends: the cleanups' temporary files go too.
void RemoveAllTempFiles() {
  RemovePendingTempFiles();
  Pending& p = InFlight();
  std::lock_guard lk(p.mu);
  for (const auto& path : p.cleanups) ::unlink(path.c_str());
  p.cleanups.clear();
}

}  // namespace

namespace {

// Writes data to a temporary file beside target, flushed, with the given
// mode (less the umask unless keepMode), and puts it in place: renamed over
// target, or, when exclusive, linked to target's name, which must not exist
// ("create PATH: file exists"). Once the run is being ended, only a
// cleanup's write (whileEnding) is still made.
Err WriteThroughTemp(const fs::path& target, std::string_view data, mode_t mode, bool keepMode, bool exclusive,
                     bool whileEnding = false) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // What a write killed outright (SIGKILL, power loss) left: younger ones may
  // belong to a write of another run that is still going on.
  RemoveStaleFiles(dir.string(), "." + target.filename().string() + ".tmp-", 60);

  static std::once_flag hooked;
  std::call_once(hooked, [] { process::AtExit(RemoveAllTempFiles); });
  Pending& pending = InFlight();
  std::set<std::string>& mine = whileEnding ? pending.cleanups : pending.paths;
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = -1;
  {
#ifdef QOX_TEST_HOOKS
    if (detail::beforeCreate) detail::beforeCreate();
#endif
    std::lock_guard lk(pending.mu);
    // From the signal's arrival on, not only once the watcher has taken it.
    if ((pending.closed || process::Interrupted()) && !whileEnding) return SysErr("write", target, EINTR);
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return SysErr("create temporary file in", dir, errno);
    mine.insert(tmpl);
  }
  // Removes the temporary file unless the end of the run already did.
  auto discard = [&] {
    std::lock_guard lk(pending.mu);
    if (mine.erase(tmpl)) ::unlink(tmpl.c_str());
  };
  auto fail = [&](std::string_view op, int e) {
    if (fd >= 0) ::close(fd);
    discard();
    return SysErr(op, target, e);
  };

#ifdef QOX_TEST_HOOKS
  if (int e = detail::WriteFault(target.string())) return fail("write", e);
#endif
  if (int e = WriteWhole(fd, data)) return fail("write", e);
  // mkstemp makes the file 0600; give it the old mode, or the new mode as
  // the umask allows.
  if (!keepMode) mode &= ~CurrentUmask();
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
#ifdef QOX_TEST_HOOKS
  if (detail::beforeRename) detail::beforeRename(tmpl);
#endif
  {
    // Under the lock: the end of the run either waits for the rename or has
    // removed the file, and then the old file stays.
    std::lock_guard lk(pending.mu);
    if (!mine.erase(tmpl)) return SysErr("write", target, EINTR);
    if (exclusive) {
      // The complete file gets its free name in one step.
      if (int e = LinkNew(tmpl, target.string())) {
        ::unlink(tmpl.c_str());
        return SysErr("create", target, e);
      }
    } else if (int e = PutInPlace(tmpl, target.string())) {
      return SysErr("rename", target, e);
    }
  }
  // Make the rename itself durable; a failure here does not undo the write.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return nullptr;
}

}  // namespace

namespace {

Err WriteReplacing(const fs::path& path, std::string_view data, mode_t newMode, bool whileEnding) {
  fs::path target = path;
  // Follow a symbolic link so that the link itself survives the rewrite.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return SysErr("resolve", target, ec.value());
    target = resolved;
  }

  mode_t mode = newMode & 07777;
  bool keepMode = false;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SysErr("write", target, EISDIR);
    if (int e = CheckWritable(target.string(), st)) return SysErr("open", target, e);
    mode = st.st_mode & 07777;
    keepMode = true;
  } else if (errno != ENOENT) {
    return SysErr("stat", target, errno);
  }
  return WriteThroughTemp(target, data, mode, keepMode, false, whileEnding);
}

}  // namespace

Err WriteFileAtomic(const fs::path& path, std::string_view data, mode_t newMode) {
  const std::string real = ThroughKept(path.string());
  if (Err err = LockForChange(real)) return err;
  return NamedAsGiven(WriteReplacing(real, data, newMode, false), real, path.string());
}

Err RestoreFileAtomic(const fs::path& path, std::string_view data, mode_t newMode) {
  return WriteReplacing(path, data, newMode, true);
}

Err WriteNewFileAtomic(const fs::path& path, std::string_view data, mode_t newMode) {
  const std::string real = ThroughKept(path.string());
  if (Err err = LockForChange(real)) return err;
  return NamedAsGiven(WriteThroughTemp(real, data, newMode & 07777, false, true), real, path.string());
}

namespace {

// The directory locks this process holds: a thread that locks a directory it
// holds already shares that lock (two documents of one directory, or one
// document twice, never wait for themselves); another thread waits.
struct HeldLock {
  dev_t Dev;
  ino_t Ino;
  std::thread::id Thread;
  int Fd;
  int Count;
};
struct HeldLocks {
  std::mutex mu;
  std::vector<HeldLock> locks;
};
HeldLocks& held() {
  static HeldLocks* h = new HeldLocks();  // never destroyed: locks may go after static destruction
  return *h;
}

void Release(int fd) {
  if (fd < 0) return;
  HeldLocks& h = held();
  std::lock_guard lk(h.mu);
  for (auto it = h.locks.begin(); it != h.locks.end(); ++it) {
    if (it->Fd != fd) continue;
    if (--it->Count == 0) {
      ::close(fd);  // closing the descriptor releases the lock
      h.locks.erase(it);
    }
    return;
  }
}

}  // namespace

DocumentLock& DocumentLock::operator=(DocumentLock&& o) noexcept {
  if (this != &o) {
    Release(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

DocumentLock::~DocumentLock() { Release(fd_); }

Result<DocumentLock> LockDocument(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The directory itself is locked, so that no lock file is left in it.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", dir, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(SysErr("stat", dir, e));
  }
  HeldLocks& h = held();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lk(h.mu);
    for (HeldLock& l : h.locks) {
      if (l.Dev == st.st_dev && l.Ino == st.st_ino && l.Thread == self) {
        ++l.Count;
        ::close(fd);
        return DocumentLock(l.Fd);
      }
    }
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return Fail(SysErr("lock", dir, e));
  }
  std::lock_guard lk(h.mu);
  h.locks.push_back(HeldLock{st.st_dev, st.st_ino, self, fd, 1});
  return DocumentLock(fd);
}

}  // namespace qox::fsutil
