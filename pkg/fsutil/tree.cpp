/*
 * Carries out the removals and renames declared in tree.h with plain POSIX calls. Each removal
 * passes through BeforeRemove and each rename through BeforeRename, so test builds can hook or
 * slow it, and each success reports progress through process::CleanupProgressed. RemoveTree walks
 * a directory with an explicit stack rather than recursion. RenameAt locks both paths through
 * LockForChange before renaming. MoveToTrash makes a fresh directory and renames the path into it,
 * and EmptyTrash later finds such directories by IsTrashName and removes them.
 */
#include "pkg/fsutil/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/write.h"
#include "pkg/process/process.h"

namespace qox::fsutil {

namespace {

void BeforeRemove([[maybe_unused]] const std::string& path) {
#ifdef QOX_TEST_HOOKS
  if (detail::beforeTreeRemove) return detail::beforeTreeRemove(path);
  // A set hook takes the place of the slowdown; the environment value is read once, on the first
  // call, and kept in the static.
  static const unsigned ms = detail::SlowMs("TRELVO_QOX_TEST_SLOW_REMOVE");
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

void BeforeRename([[maybe_unused]] const std::string& from, [[maybe_unused]] const std::string& to) {
#ifdef QOX_TEST_HOOKS
  if (detail::beforeTreeRename) return detail::beforeTreeRename(from, to);
  static const unsigned ms = detail::SlowMs("TRELVO_QOX_TEST_SLOW_RENAME");
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

Err RemoveOne(const std::string& path, bool dir, const RemoveOptions& opts) {
  // An interrupt turns the next path into an EINTR failure, so the walk stops there and the rest
  // stays for a later run.
  if (opts.StopWhenInterrupted && process::Interrupted()) return PathErr("remove", path, EINTR);
  BeforeRemove(path);
  // ENOENT counts as success, so a path that vanished meanwhile does not stop a tree removal.
  if ((dir ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT) {
    return PathErr("remove", path, errno);
  }
  process::CleanupProgressed();
  return nullptr;
}

// The entries of dir, split into directories and everything else (links
// included); nothing when dir is gone.
Err List(const std::string& dir, std::vector<std::string>& dirs, std::vector<std::string>& others) {
  DIR* h = ::opendir(dir.c_str());
  if (!h) return errno == ENOENT ? nullptr : PathErr("remove", dir, errno);
  // errno is cleared before each readdir so that a null return can be told apart: end of the
  // directory leaves it 0, a read failure sets it.
  errno = 0;
  while (const dirent* ent = ::readdir(h)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string child = dir + "/" + std::string(name);
    bool isDir = ent->d_type == DT_DIR;
    // Without d_type, lstat decides and does not follow links, so a link to a directory lands in
    // others and is unlinked rather than descended.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    (isDir ? dirs : others).push_back(std::move(child));
    errno = 0;
  }
  const int err = errno;
  ::closedir(h);
  if (err != 0) return PathErr("remove", dir, err);
  return nullptr;
}

// A rename or an exchange, hooks first.
Err RenameAt(const std::string& from, const std::string& to, unsigned flags) {
  // Both paths are locked before anything is renamed; a lock failure on either leaves both names
  // untouched.
  if (Err e = LockForChange(from)) return e;
  if (Err e = LockForChange(to)) return e;
  BeforeRename(from, to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    return PathErr("rename", from + " " + to, errno);
  }
  process::CleanupProgressed();
  return nullptr;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The sync is best effort: a directory that cannot be opened is skipped without an error.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Err RemoveTree(const std::string& path, RemoveOptions opts) {
  if (Err e = LockForChange(path)) return e;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? nullptr : PathErr("remove", path, errno);
  if (!S_ISDIR(st.st_mode)) return RemoveOne(path, false, opts);
  // Depth first without recursion: a directory is removed once everything
  // listed in it is.
  struct Pending {
    std::string dir;
    bool listed = false;
  };
  // Each Pending is seen twice: first it is listed, its other entries removed and its
  // subdirectories pushed above it; once those are popped it comes back empty and is removed. For
  // t holding a/f: list t and push a; list a and remove f; remove a; remove t.
  std::vector<Pending> stack{{CleanPath(path)}};
  while (!stack.empty()) {
    if (stack.back().listed) {
      std::string dir = std::move(stack.back().dir);
      stack.pop_back();
      if (Err e = RemoveOne(dir, true, opts)) return e;
      continue;
    }
    stack.back().listed = true;
    // This is a copy, since the push_back below can reallocate the stack and move the string.
    std::string dir = stack.back().dir;
    std::vector<std::string> dirs, others;
    if (Err e = List(dir, dirs, others)) return e;
    for (const auto& o : others) {
      if (Err e = RemoveOne(o, false, opts)) return e;
    }
    for (auto& d : dirs) stack.push_back({std::move(d)});
  }
  return nullptr;
}

Err RemoveFile(const std::string& path) {
  if (Err e = LockForChange(path)) return e;
  BeforeRemove(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathErr("remove", path, errno);
  process::CleanupProgressed();
  return nullptr;
}

void RemoveIfEmptyDir(const std::string& path) {
  BeforeRemove(path);
  if (::rmdir(path.c_str()) == 0) process::CleanupProgressed();
}

Err Rename(const std::string& from, const std::string& to) { return RenameAt(from, to, 0); }

Err Exchange(const std::string& a, const std::string& b) { return RenameAt(a, b, RENAME_EXCHANGE); }

Err ReplaceFile(const std::string& fresh, const std::string& target) {
  // Seen through once begun: an interrupt waits for the rename.
  process::PendingCleanup swapping;
  Err err = process::Interrupted() ? PathErr("rename", fresh + " " + target, EINTR) : Rename(fresh, target);
  if (err) {
    (void)RemoveFile(fresh);
    return err;
  }
  // Syncing the parent directory makes the new name itself durable, not only the file's content.
  SyncDir(DirOf(target));
  return nullptr;
}

bool IsTrashName(const std::string& name) {
  std::string_view prefix = kTrashPrefix;
  // The length check rejects ".qox-trash-abcdefg", and the alphanumeric check rejects
  // ".qox-trash-ab.def".
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

Result<std::string> MoveToTrash(const std::string& path, const std::string& dir) {
  std::string trash = JoinClean(dir, std::string(kTrashPrefix) + "XXXXXX");
  // mkdtemp rewrites the XXXXXX inside trash's own buffer, so trash then holds the name actually
  // made.
  if (!::mkdtemp(trash.data())) return Fail(PathErr("mkdir", trash, errno));
  std::string name = CleanPath(path);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  name = name.substr(name.find_last_of('/') + 1);
  if (Err e = Rename(path, JoinClean(trash, name))) {
    // The trash directory is still empty after the failed rename, so this removes it.
    RemoveIfEmptyDir(trash);
    return Fail(e);
  }
  return trash;
}

Err EmptyTrash(const std::string& dir) {
  DIR* h = ::opendir(dir.c_str());
  if (!h) return errno == ENOENT ? nullptr : PathErr("open", dir, errno);
  std::vector<std::string> found;
  while (const dirent* ent = ::readdir(h)) {
    if (IsTrashName(ent->d_name)) found.push_back(JoinClean(dir, ent->d_name));
  }
  ::closedir(h);
  for (const auto& t : found) {
    struct stat st {};
    // A file or a link with a trash-like name is skipped; the first failed removal, an interrupt
    // included, ends the pass.
    if (::lstat(t.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (Err e = RemoveTree(t, {.StopWhenInterrupted = true})) return e;
  }
  return nullptr;
}

}  // namespace qox::fsutil
