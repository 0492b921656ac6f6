// What the `subgraph` commands share.
#pragma once

#include <functional>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/path.h"

namespace qox::commands::subgraph {

// path when absolute, else joined to the working directory; cleaned.
inline Result<std::string> AbsPath(const std::function<Result<std::string>()>& getwd, const std::string& path) {
  if (!path.empty() && path[0] == '/') return fsutil::CleanPath(path);
  auto wd = getwd();
  if (!wd) return Fail(wd.error());
  return fsutil::JoinClean(*wd, path);
}

}  // namespace qox::commands::subgraph
