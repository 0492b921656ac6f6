// Removing and moving files and trees outside a document write: a plugin's
// store, a download area, the swap of the running executable. Every such
// removal and rename in the program goes through here, so that each one
// tells the interrupt's wait that it moves on (process::CleanupProgressed),
// is slowed alike by the test build's slow-disk hooks, and fails with a
// PathError that keeps the system's reason.
//
// A change of several steps stays consistent by using names: what is to go
// is first renamed aside in one step (MoveToTrash), so that it stops counting
// at once, and only then removed at leisure; what is to come is made whole
// under a name of its own and renamed into place in one step (ReplaceFile).
#pragma once

#include <functional>
#include <string>

#include "pkg/errs/errs.h"

namespace qox::fsutil {

struct RemoveOptions {
  // For what nobody needs any more (a trash directory): once the run is
  // being ended (process::Interrupted), the removal stops at its next path
  // with "remove PATH: interrupted system call", and what is left is for a
  // later run to remove. Without it the removal is seen through, as a
  // cleanup the interrupt waits for must be.
  bool StopWhenInterrupted = false;
};

// Removes path with everything under it, the deepest first, never through a
// symbolic link (a link is removed, not followed); nothing when path does not
// exist. Each path removed counts as progress of the cleanups in flight. A
// path that is gone meanwhile is no failure; the first other failure stops
// the removal: "remove PATH: reason".
Err RemoveTree(const std::string& path, RemoveOptions opts = {});

// Removes a file or a link (never a directory); nothing when absent.
// "remove PATH: reason".
Err RemoveFile(const std::string& path);

// Removes path when it is an empty directory; a directory that holds
// anything, or nothing at path, is left as it is without an error.
void RemoveIfEmptyDir(const std::string& path);

// Renames from to to in one step (rename(2)): an existing file at to is
// replaced, so to never goes missing. A failure reads "rename FROM TO:
// reason" and keeps its errno (EXDEV across filesystems).
Err Rename(const std::string& from, const std::string& to);

// Two existing paths change names in one step (renameat2 with
// RENAME_EXCHANGE). A filesystem that cannot do it fails with EINVAL,
// ENOSYS or EOPNOTSUPP in the PathError, for the caller to fall back on.
Err Exchange(const std::string& a, const std::string& b);

// Puts the complete file fresh in the place of target, which names a whole
// file at every moment: the old one until the rename, the new one after. A
// running executable is replaced so (it keeps running from its old file,
// which goes with it). An interrupt of the run waits for the swap once it
// has begun; one that came before it keeps target as it is. On every
// failure fresh is removed and target stays as it was.
Err ReplaceFile(const std::string& fresh, const std::string& target);

// The name a trash directory of MoveToTrash takes in its directory:
// kTrashPrefix and six characters.
inline constexpr const char* kTrashPrefix = ".qox-trash-";
// Whether name (a base name) is that of a trash directory.
bool IsTrashName(const std::string& name);

// Renames path, in one step, into a new trash directory made in dir (which
// must lie in path's filesystem) and returns that trash directory. From then
// on path no longer exists; EmptyTrash (or RemoveTree of the result) removes
// it. The trash directory made for a rename that fails is removed again.
Result<std::string> MoveToTrash(const std::string& path, const std::string& dir);

// Removes the trash directories in dir (as MoveToTrash makes them, nothing
// else), stopping once the run is being ended. A missing dir is no failure.
Err EmptyTrash(const std::string& dir);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: called with the path before each removal of this file's
// functions, and with both paths before each rename or exchange. Unset, a
// test run may slow them from the environment: TRELVO_QOX_TEST_SLOW_REMOVE=N
// makes each removal N ms slower, TRELVO_QOX_TEST_SLOW_RENAME=N each rename.
inline std::function<void(const std::string&)> beforeTreeRemove;
inline std::function<void(const std::string& from, const std::string& to)> beforeTreeRename;
}  // namespace detail
#endif

}  // namespace qox::fsutil
