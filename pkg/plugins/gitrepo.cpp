/*
 * Keeps a local git working copy of a remote repository through libgit2. EnsureCloned and
 * EnsureUpdated return at once when DisableCloneOrUpdate is set; otherwise each takes the
 * exclusive lock on Path's parent, then clones when no .git directory exists. EnsureUpdated then
 * fetches every remote reference with force, points HEAD at the configured branch, hard-resets to
 * its commit and forces a checkout that removes untracked files. Each failure is wrapped with an
 * operation name, so the error chain records both the public call and the helper that failed.
 */
#include "pkg/plugins/gitrepo.h"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/plugins/lock.h"
#include "pkg/printf/printf.h"

namespace qox::plugins {

namespace {

void InitLibgit2() {
  static std::once_flag once;
  // libgit2 needs initialising before its other calls; call_once does it once per process, even
  // when threads race here.
  std::call_once(once, [] { git_libgit2_init(); });
}

// The library's last error as ours, named by the step that failed.
Err GitError(std::string_view step) {
  const git_error* e = git_error_last();
  return Errorf("%s: %s", step, e && e->message ? e->message : "unknown error");
}

// Adapts a libgit2 free function to a unique_ptr deleter, skipping null so a handle that was never
// filled in is not freed.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using Repo = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using Remote = std::unique_ptr<git_remote, Freer<git_remote, git_remote_free>>;
using Object = std::unique_ptr<git_object, Freer<git_object, git_object_free>>;
using Reference = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;

constexpr std::string_view kBranchPrefix = "refs/heads/";

Err UpdateAndCleanUntracked(const GitUtil& g) {
  const char* op = "util.GitUtil.updateAndCleanUntracked";
  git_repository* raw = nullptr;
  // NO_SEARCH opens Path itself rather than walking up to an enclosing repository.
  if (git_repository_open_ext(&raw, g.Path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return interror::E(op, GitError("open repository"));
  }
  Repo repo(raw);

  // Every remote reference onto the same local name, forced, so local
  // branches move to where the remote's are.
  git_remote* rawRemote = nullptr;
  if (git_remote_lookup(&rawRemote, repo.get(), "origin") != 0) return interror::E(op, GitError("fetch"));
  Remote remote(rawRemote);
  // Writable because git_strarray holds char*; the leading "+" forces references that moved
  // without a fast-forward.
  char refspec[] = "+refs/*:refs/*";
  char* specs[] = {refspec};
  git_strarray refspecs = {specs, 1};
  git_fetch_options fetchOpts = GIT_FETCH_OPTIONS_INIT;
  if (git_remote_fetch(remote.get(), &refspecs, &fetchOpts, nullptr) != 0) return interror::E(op, GitError("fetch"));

  if (git_repository_is_bare(repo.get())) {
    return interror::E(op, NewError("worktree not available in a bare repository"));
  }

  // Switch to the reference (it must exist) unless it is HEAD itself.
  if (g.ReferenceName != "HEAD") {
    git_reference* rawRef = nullptr;
    if (git_reference_lookup(&rawRef, repo.get(), g.ReferenceName.c_str()) != 0) {
      return interror::E(op, GitError(Sprintf("checkout %s", g.ReferenceName)));
    }
    Reference ref(rawRef);
    // Only local branches are accepted; setting HEAD leaves the files alone, and the reset below
    // brings them to it.
    if (!git_reference_is_branch(ref.get())) {
      return interror::E(op, Errorf("checkout %s: not a branch", g.ReferenceName));
    }
    if (git_repository_set_head(repo.get(), g.ReferenceName.c_str()) != 0) {
      return interror::E(op, GitError(Sprintf("checkout %s", g.ReferenceName)));
    }
  }

  // Hard reset to the head.
  git_object* rawHead = nullptr;
  if (git_revparse_single(&rawHead, repo.get(), "HEAD^{commit}") != 0) return interror::E(op, GitError("reset"));
  Object head(rawHead);
  if (git_reset(repo.get(), head.get(), GIT_RESET_HARD, nullptr) != 0) return interror::E(op, GitError("reset"));
  // Clean: a forced checkout of the head that removes what git does not
  // track (ignored files stay).
  git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
  // The hard reset restores tracked files; REMOVE_UNTRACKED then deletes untracked files and
  // directories at any depth.
  co.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  if (git_checkout_head(repo.get(), &co) != 0) return interror::E(op, GitError("clean"));
  return nullptr;
}

// Clones unless the working copy is there; the caller holds the lock.
Err CloneLocked(const GitUtil& g) {
  const char* op = "util.GitUtil.EnsureCloned";
  auto cloned = g.IsGitCloned();
  if (!cloned) return interror::E(op, cloned.error());
  // An existing copy is kept whatever its URI or branch.
  if (*cloned) return nullptr;

  InitLibgit2();
  git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
  std::string branch;
  // A branch reference picks the branch to check out, while "HEAD" leaves the remote's default;
  // branch is declared outside the if because checkout_branch points into it.
  if (g.ReferenceName.starts_with(kBranchPrefix)) {
    branch = g.ReferenceName.substr(kBranchPrefix.size());
    opts.checkout_branch = branch.c_str();
  }
  git_repository* raw = nullptr;
  int rc = git_clone(&raw, g.URI.c_str(), g.Path.c_str(), &opts);
  // Wrapped before rc is checked, so any handle git_clone set is freed on every path.
  Repo repo(raw);
  if (rc == GIT_EEXISTS) return nullptr;  // "repository already exists"
  if (rc != 0) return interror::E(op, GitError("clone"));
  return nullptr;
}

// The exclusive lock that cloning and updating hold (its directory is made
// when missing).
Result<DirLock> LockForWrite(const GitUtil& g) {
  // Path's parent may not exist before the first clone, so it is created.
  if (Err e = fsutil::MkdirAll(g.LockPath(), 0755)) return Fail(e);
  return LockDir(g.LockPath(), DirLock::Mode::Exclusive);
}

}  // namespace

GitUtil NewGitUtil(std::string uri, std::string path, const std::string& branch) {
  GitUtil g;
  g.URI = std::move(uri);
  g.Path = std::move(path);
  // For example, "main" gives "refs/heads/main" and "" gives "HEAD".
  g.ReferenceName = branch.empty() ? "HEAD" : std::string(kBranchPrefix) + branch;
  return g;
}

Result<bool> GitUtil::IsGitCloned() const {
  std::string dotGit = Path + "/.git";
  struct stat st {};
  if (::stat(dotGit.c_str(), &st) != 0) {
    // ENOTDIR arises when a part of Path is a regular file; both errors mean there is no working
    // copy, not a failure.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Fail(interror::E("util.GitUtil.IsGitCloned", PathErr("stat", dotGit, errno)));
  }
  // A .git that is a file rather than a directory gives false.
  return S_ISDIR(st.st_mode);
}

std::string GitUtil::LockPath() const { return fsutil::CleanPath(Path + "/.."); }

Err GitUtil::EnsureCloned() const {
  const char* op = "util.GitUtil.EnsureCloned";
  if (DisableCloneOrUpdate) {
    Logger.Debug().Msg(Sprintf("skipping clone/update for %s", URI));
    return nullptr;
  }
  auto lock = LockForWrite(*this);
  if (!lock) return interror::E(op, lock.error());
  return CloneLocked(*this);
}

Err GitUtil::EnsureUpdated() const {
  const char* op = "util.GitUtil.EnsureUpdated";
  if (DisableCloneOrUpdate) {
    Logger.Debug().Msg(Sprintf("skipping clone/update for %s", URI));
    return nullptr;
  }
  auto lock = LockForWrite(*this);
  if (!lock) return interror::E(op, lock.error());
  if (Err err = CloneLocked(*this)) return interror::E(op, err);
  // CloneLocked skips initialising libgit2 when the copy exists, so the update needs this call.
  InitLibgit2();
  if (Err err = UpdateAndCleanUntracked(*this)) return interror::E(op, err);
  return nullptr;
}

}  // namespace qox::plugins
