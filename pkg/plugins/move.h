// Placing unpacked plugin files into the store, and the executable's entry in
// bin. The files a platform names are gathered in a private temporary
// directory, which then becomes the version directory in one rename; when the
// rename would cross devices the tree is copied into a temporary sibling of
// the target and that is renamed into place, so that a version directory only
// ever appears whole. A directory already at the target stays until the new
// one is whole: the two then change places by renames within the target's
// filesystem. The siblings are named ".qox-copy-XXXXXX"; what a run cut short
// leaves of them, the next installation removes (removeLeftovers).
//
// A file operation's glob matches only strictly inside the unpacked
// directory: a match holding a "." or ".." element anywhere is dropped. The
// bin entry is replaced by a rename, so it is never missing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/plugins/types.h"

namespace qox::plugins {

// One planned rename: absolute source and target.
struct move {
  std::string from;
  std::string to;
  friend bool operator==(const move&, const move&) = default;
};

// The staging directory's files, as ops name them, become versionDir.
// complete, when given, sees the gathered directory before it is put in
// place; its failure is returned as it is and nothing is put in place. A
// failure leaves versionDir as it was. With replaced given, a directory that
// stood at versionDir is kept there (see renameOrCopy); else it is removed.
// Op "plugins.moveToInstallDir".
Err moveToInstallDir(const std::string& stagingDir, const std::string& versionDir, const std::vector<FileOperation>& ops,
                     const std::function<Err(const std::string& gathered)>& complete = {},
                     std::string* replaced = nullptr);
Err moveAllFiles(const std::string& fromDir, const std::string& toDir, const std::vector<FileOperation>& ops);
Err moveFiles(const std::string& fromDir, const std::string& toDir, const std::string& from, const std::string& to);
Result<std::vector<move>> findMoveTargets(const std::string& fromDir, const std::string& toDir, const std::string& from,
                                          const std::string& to);
// The move of an existing path from, or none.
Result<std::optional<move>> getDirectMove(const std::string& fromDir, const std::string& toDir, const std::string& from,
                                          const std::string& to);
bool isMoveAllowed(const std::string& fromDir, const std::string& toDir, const move& m);
// Renames source to target; across devices the tree is copied beside target
// first and renamed into place. A directory at target is replaced only once
// the new tree is whole beside it: the two change places, and the old one is
// then removed, or with replaced given, left at *replaced (inside a
// ".qox-copy-*" directory beside target) for the caller to remove
// (removeReplaced) or put back (restoreReplaced); *replaced is "" when no
// directory was replaced. A failure leaves target as it was.
Err renameOrCopy(const std::string& source, const std::string& target, std::string* replaced = nullptr);
// Removes what renameOrCopy left at replaced ("": nothing).
Err removeReplaced(const std::string& replaced);
// Puts the directory left at replaced back at target, in place of what is
// there now.
Err restoreReplaced(const std::string& replaced, const std::string& target);
// Removes from dir the ".qox-copy-*" directories that a run cut short left
// there (names made by renameOrCopy only; anything else stays).
Err removeLeftovers(const std::string& dir);
Err copyTree(const std::string& source, const std::string& target);
// Copies a regular file (never through a link) and sets mode on the copy.
Err copyFile(const std::string& source, const std::string& target, unsigned mode);
bool isCrossDeviceRenameErr(const Err& err);
// Removes a path with everything in it; nothing when absent. An interrupt of
// the run waits for it (process::PendingCleanup).
Err removeAll(const std::string& path);

// The relative path from base to path when path lies inside base (or is it).
std::pair<std::string, bool> IsSubPath(const std::string& base, const std::string& path);
// path moved from oldBase to newBase.
Result<std::string> ReplaceBase(const std::string& path, const std::string& oldBase, const std::string& newBase);

// bin/<PluginNameToBin(name)> becomes a symbolic link to the executable.
// The old entry is replaced in one rename, and only when the executable
// exists. Op "plugins.createOrUpdateLink".
Err createOrUpdateLink(const std::string& binDir, const std::string& executable, const std::string& name);
// entry becomes a symbolic link to target: made under a temporary name
// beside it and renamed over it, so that entry is never missing.
Err replaceLink(const std::string& entry, const std::string& target);
// Removes a symbolic link; nothing when absent; anything else is refused.
Err removeLink(const std::string& path);

#ifdef QOX_TEST_HOOKS
namespace detail {
// Test builds only: replaces rename(2) (returns 0 or sets errno and returns
// -1). Without it, TRELVO_QOX_TEST_OTHER_DEVICE=DIR in the environment makes
// a rename into or out of DIR fail as one across devices (EXDEV), as when DIR
// is on another filesystem.
inline std::function<int(const char* from, const char* to)> renameHook;
}  // namespace detail
#endif

}  // namespace qox::plugins
