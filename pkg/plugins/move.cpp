/*
 * Moves the files that an unpacked plugin archive left in a staging directory to their installed
 * place, and points the bin links at them. findMoveTargets turns one FileOperation's from/to pair
 * into absolute moves: either one direct path or the sorted matches of a glob, each bounded inside
 * its source and destination directory. moveFiles carries these out with renameOrCopy, which
 * renames, and across filesystems first copies the tree beside the target. moveToInstallDir
 * gathers everything in a new temporary directory, lets a callback check it, then puts it at the
 * version directory in one rename or exchange, handing back where the old version lies for
 * removeReplaced or restoreReplaced. createOrUpdateLink replaces the bin symlink in one rename.
 */
#include "pkg/plugins/move.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/write.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::plugins {

using interror::E;
namespace fs = std::filesystem;

namespace {

// An absolute path is only cleaned; a relative one is joined to the working directory.
Result<std::string> Abs(const std::string& p) {
  if (p.starts_with("/")) return fsutil::CleanPath(p);
  auto wd = fsutil::Getwd();
  if (!wd) return Fail(wd.error());
  return fsutil::JoinClean(*wd, p);
}

// The lexical parent, found by cleaning p/..: /a/b gives /a.
std::string Dir(const std::string& p) { return fsutil::CleanPath(p + "/.."); }

// The last element of the cleaned path; a path with no slash, and the root, come back whole.
std::string Base(const std::string& p) {
  std::string c = fsutil::CleanPath(p);
  auto slash = c.find_last_of('/');
  return slash == std::string::npos || c == "/" ? c : c.substr(slash + 1);
}

std::string MoveText(const move& m) { return "{" + m.from + " " + m.to + "}"; }

// TMPDIR when it is set and not empty, else /tmp.
std::string TempDirBase() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The temporary siblings of a target: kCopyPrefix and mkdtemp's six
// characters.
constexpr std::string_view kCopyPrefix = ".qox-copy-";

// Requires exactly the prefix and six letters or digits, so removeLeftovers takes no other hidden
// name.
bool IsCopyName(std::string_view name) {
  if (!name.starts_with(kCopyPrefix) || name.size() != kCopyPrefix.size() + 6) return false;
  return std::all_of(name.begin() + kCopyPrefix.size(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

#ifdef QOX_TEST_HOOKS
// TRELVO_QOX_TEST_OTHER_DEVICE=DIR: DIR stands for another filesystem.
bool CrossesTestDevice(const std::string& from, const std::string& to) {
  // Read once per process; a value not starting with a slash turns the hook off.
  static const std::string dir = [] {
    const char* d = std::getenv("TRELVO_QOX_TEST_OTHER_DEVICE");
    return d && *d == '/' ? fsutil::CleanPath(d) : std::string();
  }();
  // A rename crosses devices when exactly one of its two ends lies under DIR.
  return !dir.empty() && IsSubPath(dir, from).second != IsSubPath(dir, to).second;
}

// A rename failure reads "rename FROM TO: reason" and keeps its errno.
Err RenameErr(const std::string& from, const std::string& to, int errnum) {
  return PathErr("rename", from + " " + to, errnum);
}
#endif

Err Rename(const std::string& from, const std::string& to) {
#ifdef QOX_TEST_HOOKS
  // An installed hook replaces the real rename, and its errno becomes the error's.
  if (detail::renameHook) {
    if (detail::renameHook(from.c_str(), to.c_str()) == 0) return nullptr;
    return RenameErr(from, to, errno);
  }
  if (CrossesTestDevice(from, to)) return RenameErr(from, to, EXDEV);
#endif
  return fsutil::Rename(from, to);
}

// The mode as "-rw-r--r--" or "drwxr-xr-x".
std::string ModeText(mode_t m) {
  std::string s;
  if (S_ISDIR(m)) s += 'd';
  else if (S_ISLNK(m)) s += 'L';
  else if (S_ISFIFO(m)) s += 'p';
  else if (S_ISSOCK(m)) s += 'S';
  else if (S_ISBLK(m)) s += 'D';
  else if (S_ISCHR(m)) s += "Dc";
  if (s.empty()) s = "-";
  const char* rwx = "rwxrwxrwx";
  // After the type letter come the nine permission bits from 0400 down: 0754 gives rwxr-xr--.
  for (int i = 0; i < 9; ++i) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

// Recreates path at the same place under target as it has under root, depth first. lstat leaves
// symlinks unfollowed, and anything that is not a directory goes to copyFile.
Err copyTreeWalk(const std::string& root, const std::string& target, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return E("plugins.copyTree.Walk", PathErr("lstat", path, errno));
  auto dst = ReplaceBase(path, root, target);
  if (!dst) return dst.error();
  if (S_ISDIR(st.st_mode)) {
    if (Err e = fsutil::MkdirAll(*dst, st.st_mode & 0777)) return e;
    // MkdirAll leaves an existing directory's bits alone, and its new directories may be narrowed
    // by the umask, so the source's permission bits are set again.
    if (::chmod(dst->c_str(), st.st_mode & 0777) != 0) return PathErr("chmod", *dst, errno);
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return E("plugins.copyTree.Walk", PathErr("open", path, ec.value()));
    // Sorting fixes the copy order, which directory_iterator leaves unspecified.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (Err e = copyTreeWalk(root, target, fsutil::JoinClean(path, n))) return e;
    }
    return nullptr;
  }
  return copyFile(path, *dst, st.st_mode & 0777);
}

// fresh and target (both existing, on one filesystem) change places; aside
// is then where the old target lies: at fresh, or beside it where the
// filesystem cannot exchange two names in one step.
Err Swap(const std::string& fresh, const std::string& target, std::string& aside) {
  // On success the two names swap in one step, and the old target sits at fresh.
  Err exchanged = fsutil::Exchange(fresh, target);
  if (!exchanged) {
    aside = fresh;
    return nullptr;
  }
  const auto* pe = As<PathError>(exchanged);
  const int err = pe ? pe->Errno() : 0;
  // Only errnos meaning that the exchange itself is unsupported lead to two renames; any other
  // failure returns as is.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return exchanged;
  // The old steps aside, then the new takes its name.
  std::string old = fresh + ".old";
  if (Err e = Rename(target, old)) return e;
  if (Err e = Rename(fresh, target)) {
    (void)Rename(old, target);
    return e;
  }
  aside = old;
  return nullptr;
}

}  // namespace

Err removeAll(const std::string& p) {
  process::PendingCleanup removing;
  return fsutil::RemoveTree(p);
}

std::string PluginNameToBin(std::string_view name) {
  std::string s = "trelvo-" + std::string(name);
  // Starting at 7, past "trelvo-", only the dashes of name become underscores.
  std::replace(s.begin() + 7, s.end(), '-', '_');
  return s;
}

std::pair<std::string, bool> IsSubPath(const std::string& base, const std::string& path) {
  auto rel = fsutil::RelPath(base, path);
  // A failed RelPath, or a relative path starting with .., means path is outside base.
  if (!rel || rel->starts_with("..")) return {"", false};
  return {*rel, true};
}

// path /a/b/c with oldBase /a and newBase /n gives /n/b/c.
Result<std::string> ReplaceBase(const std::string& path, const std::string& oldBase, const std::string& newBase) {
  auto [rel, inside] = IsSubPath(oldBase, path);
  if (!inside) return Fail(Errorf("can't replace %q in %q, it is not a subpath", oldBase, path));
  return fsutil::JoinClean(newBase, rel);
}

bool isCrossDeviceRenameErr(const Err& err) {
  const auto* pe = As<PathError>(err);
  // Only a rename failing with EXDEV counts, the one case the copy fallback handles.
  return pe && pe->Op() == "rename" && pe->Errno() == EXDEV;
}

// The source is opened without following a final symlink; the target is created 0600 and gets mode
// only after every byte is written.
Err copyFile(const std::string& source, const std::string& target, unsigned mode) {
  const char* op = "plugins.copyFile";
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return E(op, PathErr("open", source, errno));
  // The unpacker's own writer: no link followed, and a run being ended
  // copies no further (the walk stops at its next file or block).
  auto created = fsutil::CreateNoFollow(target, 0600);
  if (!created) {
    ::close(in);
    return E(op, created.error());
  }
  const int out = *created;
  Err err;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // A read cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = PathErr("read", source, errno);
      break;
    }
    if (n == 0) break;
    if ((err = fsutil::WriteAll(out, buf.data(), static_cast<size_t>(n), target))) break;
  }
  if (!err && ::fchmod(out, mode & 07777) != 0) err = PathErr("chmod", target, errno);
  // close can report a delayed write error, which is kept only when nothing failed earlier.
  if (::close(out) != 0 && !err) err = PathErr("close", target, errno);
  ::close(in);
  if (err) return E(op, err);
  return nullptr;
}

Err copyTree(const std::string& source, const std::string& target) {
  if (Err e = copyTreeWalk(source, target, source)) return E("plugins.copyTree", e);
  return nullptr;
}

// A non-directory at target, or nothing there, is simply renamed over; only EXDEV goes on to the
// fallback. replaced is cleared first and is set only when an existing target directory was
// swapped away and is kept for the caller.
Err renameOrCopy(const std::string& source, const std::string& target, std::string* replaced) {
  const char* op = "plugins.renameOrCopy";
  if (replaced) replaced->clear();
  struct stat st {};
  bool dirAtTarget = false;
  if (::lstat(target.c_str(), &st) != 0) {
    // An lstat failure other than absence stops before anything changes.
    if (errno != ENOENT) return E(op, Errorf("error checking move target dir %q: %w", target, PathErr("lstat", target, errno)));
  } else {
    dirAtTarget = S_ISDIR(st.st_mode);
  }
  if (!dirAtTarget) {
    Err err = Rename(source, target);
    if (!err) return nullptr;
    if (!isCrossDeviceRenameErr(err)) return E(op, err);
  }

  // The new tree is put whole beside the target first (copied there across
  // devices), then takes the target's name, so that the target never exists
  // half-copied and an old directory there stays until then.
  std::string side = fsutil::JoinClean(Dir(target), std::string(kCopyPrefix) + "XXXXXX");
  if (!::mkdtemp(side.data())) {
    return E(op, Errorf("failed to copy directory tree as a fallback: %w", PathErr("mkdir", side, errno)));
  }
  // target /v/1.0 stages at /v/.qox-copy-XXXXXX/1.0, with the six X filled in by mkdtemp.
  std::string staged = fsutil::JoinClean(side, Base(target));
  Err err = Rename(source, staged);
  if (err) {
    if (isCrossDeviceRenameErr(err)) {
      err = copyTree(source, staged);
      if (err) err = Errorf("failed to copy directory tree as a fallback: %w", err);
    }
  }
  std::string aside;
  if (!err && !dirAtTarget) {
    if (Err e = Rename(staged, target)) err = Errorf("failed to copy directory tree as a fallback: %w", e);
  }
  // An existing directory is exchanged rather than renamed over, since rename cannot replace a
  // non-empty directory.
  if (!err && dirAtTarget) err = Swap(staged, target, aside);
  // side is removed unless it now holds the old target for the caller: on error, when nothing was
  // replaced, or when replaced is null.
  if (err || aside.empty() || !replaced) {
    (void)removeAll(side);
    return err ? E(op, err) : nullptr;
  }
  *replaced = aside;
  return nullptr;
}

// The old version lies inside its side directory, so that whole directory is removed.
Err removeReplaced(const std::string& replaced) {
  if (replaced.empty()) return nullptr;
  return removeAll(Dir(replaced));
}

// With the target gone, replaced is renamed back; otherwise the two swap, which puts the newer
// tree inside the side directory that is then removed.
Err restoreReplaced(const std::string& replaced, const std::string& target) {
  const char* op = "plugins.restoreReplaced";
  struct stat st {};
  std::string aside;
  Err err;
  if (::lstat(target.c_str(), &st) != 0) {
    err = Rename(replaced, target);
  } else {
    err = Swap(replaced, target, aside);
  }
  if (err) return E(op, err);
  return removeAll(Dir(replaced));
}

Err removeLeftovers(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeErr;
    // symlink_status keeps a link with a copy name from being followed; an error reading the type
    // leaves the entry alone.
    if (IsCopyName(name) && it->symlink_status(typeErr).type() == fs::file_type::directory) {
      found.push_back(fsutil::JoinClean(dir, name));
    }
  }
  // A missing dir has no leftovers and is not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return E("plugins.removeLeftovers", PathErr("open", dir, ec.value()));
  }
  for (const auto& f : found) {
    if (Err e = removeAll(f)) return E("plugins.removeLeftovers", e);
  }
  return nullptr;
}

bool isMoveAllowed(const std::string& fromDir, const std::string& toDir, const move& m) {
  return IsSubPath(fromDir, m.from).second && IsSubPath(toDir, m.to).second;
}

Result<std::optional<move>> getDirectMove(const std::string& fromDir, const std::string& toDir, const std::string& from,
                                          const std::string& to) {
  auto absFrom = Abs(fromDir);
  if (!absFrom) return Fail(Errorf("could not get the relative path for the move src: %w", absFrom.error()));
  auto absTo = Abs(toDir);
  if (!absTo) return Fail(Errorf("could not get the relative path for the move src: %w", absTo.error()));
  std::string src = fsutil::JoinClean(*absFrom, from);
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) {
    // A missing source, or one below a non-directory, is not a direct move: the caller then reads
    // from as a glob pattern.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<move>();
    return Fail(PathErr("lstat", src, errno));
  }
  // to "." keeps the source's name: from bin/x with to . gives toDir/x.
  std::string name = to == "." ? Base(src) : to;
  move m{src, fsutil::JoinClean(*absTo, name)};
  if (!isMoveAllowed(*absFrom, *absTo, m)) {
    return Fail(Errorf("can't move, move target %s is out of bounds from=%q, to=%q", MoveText(m), *absFrom, *absTo));
  }
  return std::optional<move>(m);
}

Result<std::vector<move>> findMoveTargets(const std::string& fromDir, const std::string& toDir, const std::string& from,
                                          const std::string& to) {
  const char* op = "plugins.findMoveTargets";
  std::string clean = fsutil::CleanPath(to);
  // to must be given clean: a/./b is refused, because it cleans to a/b.
  if (clean != to) return Fail(E(op, Errorf("the provided path is not clean, %q should be %q", to, clean)));
  auto absFrom = Abs(fromDir);
  if (!absFrom) return Fail(E(op, Errorf("could not get the relative path for the move src: %w", absFrom.error())));
  auto direct = getDirectMove(fromDir, toDir, from, to);
  if (!direct) return Fail(E(op, Errorf("failed to detect single move operation: %w", direct.error())));
  if (*direct) return std::vector<move>{**direct};

  auto absTo = Abs(toDir);
  if (!absTo) return Fail(E(op, Errorf("could not get the relative path for the move dst: %w", absTo.error())));
  std::string dstDir = fsutil::JoinClean(*absTo, to);
  std::string pattern = fsutil::JoinClean(*absFrom, from);
  glob_t g{};
  int rc = ::glob(pattern.c_str(), GLOB_PERIOD, nullptr, &g);
  std::vector<std::string> matches;
  if (rc == 0) {
    // With GLOB_PERIOD a "*" also matches hidden names, and with them the
    // entries "." and ".." of every directory: those name a directory itself
    // or its parent, never a file of the archive. The pattern is clean, so a
    // "." or ".." element of a match as matched (before cleaning turns
    // "bin/." into "bin") came from a wildcard: such a match is dropped.
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string_view raw = g.gl_pathv[i];
      bool dots = false;
      // start runs to one past the end, so the last element, and an empty one after a trailing
      // slash, is checked too.
      for (size_t start = 0; start <= raw.size() && !dots;) {
        size_t end = std::min(raw.find('/', start), raw.size());
        std::string_view element = raw.substr(start, end - start);
        dots = element == "." || element == "..";
        start = end + 1;
      }
      if (!dots) matches.emplace_back(raw);
    }
  }
  ::globfree(&g);
  // No match is not an error here; it reaches the empty check below.
  if (rc != 0 && rc != GLOB_NOMATCH) {
    return Fail(E(op, Errorf("could not get files using a glob string: %w", NewError(Sprintf("glob %q failed", pattern)))));
  }
  std::sort(matches.begin(), matches.end());
  if (matches.empty()) return Fail(E(op, Errorf("no files in the plugin archive matched the glob pattern=%s", from)));
  std::vector<move> moves;
  for (const auto& mt : matches) {
    move m{fsutil::CleanPath(mt), fsutil::JoinClean(dstDir, Base(mt))};
    // A match must lie strictly inside the source directory: "../*" matches
    // the source directory itself.
    if (!isMoveAllowed(*absFrom, *absTo, m) || m.from == *absFrom) {
      return Fail(E(op, Errorf("can't move, move target %s is not a subpath from=%q, to=%q", MoveText(m), *absFrom, *absTo)));
    }
    moves.push_back(std::move(m));
  }
  return moves;
}

Err moveFiles(const std::string& fromDir, const std::string& toDir, const std::string& from, const std::string& to) {
  const char* op = "plugins.moveFiles";
  auto moves = findMoveTargets(fromDir, toDir, from, to);
  if (!moves) return E(op, Errorf("could not find move targets: %w", moves.error()));
  for (const auto& m : *moves) {
    // renameOrCopy creates no parents, so each destination's directory is made first.
    if (Err e = fsutil::MkdirAll(Dir(m.to), 0755)) return E(op, Errorf("failed to create move path %q: %w", Dir(m.to), e));
    if (Err e = renameOrCopy(m.from, m.to)) {
      return E(op, Errorf("could not rename/copy file from %q to %q: %w", m.from, m.to, e));
    }
  }
  return nullptr;
}

Err moveAllFiles(const std::string& fromDir, const std::string& toDir, const std::vector<FileOperation>& ops) {
  for (const auto& o : ops) {
    if (Err e = moveFiles(fromDir, toDir, o.From, o.To)) return E("plugins.moveAllFiles", Errorf("failed moving files: %w", e));
  }
  return nullptr;
}

Err moveToInstallDir(const std::string& stagingDir, const std::string& versionDir, const std::vector<FileOperation>& ops,
                     const std::function<Err(const std::string& gathered)>& complete, std::string* replaced) {
  const char* op = "plugins.moveToInstallDir";
  // renameOrCopy makes its side directory and final rename beside versionDir, so the parent must
  // exist.
  std::string parent = Dir(versionDir);
  if (Err e = fsutil::MkdirAll(parent, 0755)) return E(op, Errorf("error creating directory at %q: %w", parent, e));
  std::string tmp = fsutil::JoinClean(TempDirBase(), "trelvo-temp-moveXXXXXX");
  if (!::mkdtemp(tmp.data())) {
    return E(op, Errorf("failed to find a temporary director: %w", PathErr("mkdir", tmp, errno)));
  }
  // Removes tmp on every return, including after a copy across filesystems left it behind; after a
  // rename the path is simply gone.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)removeAll(dir); }
  } cleanup{tmp};
  if (Err e = moveAllFiles(stagingDir, tmp, ops)) return E(op, Errorf("failed to move files: %w", e));
  if (complete) {
    // complete sees the gathered tree before it appears at versionDir, and its error comes back
    // unwrapped.
    if (Err e = complete(tmp)) return e;
  }
  // A failure leaves versionDir as it was: nothing to remove there.
  if (Err e = renameOrCopy(tmp, versionDir, replaced)) {
    return E(op, Errorf("could not rename/copy directory %q to %q: %w", tmp, versionDir, e));
  }
  return nullptr;
}

namespace {

// Nothing, or a symbolic link, may stand at a bin entry: anything else is
// not ours to replace.
Err refuseNonLink(const std::string& path, bool& exists) {
  const char* op = "plugins.removeLink";
  struct stat st {};
  exists = false;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    return E(op, Errorf("failed to read the symlink in %q: %w", path, PathErr("lstat", path, errno)));
  }
  if (!S_ISLNK(st.st_mode)) return E(op, Errorf("file %q is not a symlink (mode=%s)", path, ModeText(st.st_mode)));
  exists = true;
  return nullptr;
}

}  // namespace

Err removeLink(const std::string& path) {
  bool exists = false;
  if (Err e = refuseNonLink(path, exists)) return e;
  if (!exists) return nullptr;
  if (Err e = fsutil::RemoveFile(path)) {
    return E("plugins.removeLink", Errorf("failed to remove the symlink in %q: %w", path, e));
  }
  return nullptr;
}

// A link made under a hidden temporary name beside entry is renamed over it, so entry names the
// old or the new link at every moment. The name joins the pid and a counter shared by all calls,
// and a taken name is retried up to 100 times.
Err replaceLink(const std::string& entry, const std::string& target) {
  std::string dir = Dir(entry);
  std::string base = Base(entry);
  static std::atomic<unsigned> counter{0};
  for (unsigned attempt = 0;; ++attempt) {
    std::string tmp = fsutil::JoinClean(dir, Sprintf(".%s.%d-%d", base, static_cast<int>(::getpid()), counter++));
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return PathErr("symlink", target + " " + entry, errno);
    }
    if (Err e = fsutil::Rename(tmp, entry)) {
      (void)fsutil::RemoveFile(tmp);
      return e;
    }
    return nullptr;
  }
}

Err createOrUpdateLink(const std::string& binDir, const std::string& executable, const std::string& name) {
  const char* op = "plugins.createOrUpdateLink";
  std::string entry = fsutil::JoinClean(binDir, PluginNameToBin(name));
  // Everything is checked before the old entry is touched: a failed update
  // leaves the installed plugin runnable.
  struct stat st {};
  // stat follows links, so the executable must resolve to an existing file.
  if (::stat(executable.c_str(), &st) != 0) {
    return E(op, Errorf("can't create symbolic link, source binary (%q) cannot be found in extracted archive: %w",
                        executable, PathErr("stat", executable, errno)));
  }
  bool exists = false;
  if (Err e = refuseNonLink(entry, exists)) return E(op, Errorf("failed to remove old symlink: %w", e));
  auto abs = Abs(executable);
  if (!abs) return E(op, abs.error());
  // The link holds the absolute path, so it resolves the same from any bin directory.
  if (Err e = replaceLink(entry, *abs)) {
    return E(op, Errorf("failed to create a symlink from %q to %q: %w", *abs, entry, e));
  }
  return nullptr;
}

}  // namespace qox::plugins
