// A local working copy of a git repository, cloned on first use and brought
// to the remote reference on update (the plugin index lives in one).
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"

namespace qox::plugins {

struct GitUtil {
  // The repository's address.
  std::string URI;
  // The directory of the working copy.
  std::string Path;
  // "HEAD", or "refs/heads/" and a branch name.
  std::string ReferenceName;
  // Use the working copy as it is: never clone or update.
  bool DisableCloneOrUpdate = false;
  log::Logger Logger;

  // Whether Path holds a ".git" directory. Op "util.GitUtil.IsGitCloned".
  Result<bool> IsGitCloned() const;
  // The directory whose lock (DirLock) guards the working copy: Path's
  // parent. Cloning and updating hold it exclusively; readers of the working
  // copy take it shared.
  std::string LockPath() const;
  // Clones URI into Path unless it is there. Op "util.GitUtil.EnsureCloned".
  Err EnsureCloned() const;
  // Clones if needed, then makes the working copy identical to the remote
  // reference: every remote reference fetched, the reference checked out,
  // local changes reset and untracked files and directories removed. Both
  // wait for runs that are cloning or updating it, and for its readers.
  // Op "util.GitUtil.EnsureUpdated".
  Err EnsureUpdated() const;
};

// ReferenceName is "refs/heads/<branch>", or "HEAD" for an empty branch.
GitUtil NewGitUtil(std::string uri, std::string path, const std::string& branch);

}  // namespace qox::plugins
