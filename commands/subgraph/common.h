// What the `subgraph` commands share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/path.h"

namespace qox::log {
class Logger;
}

namespace qox::commands::subgraph {

// path when absolute, else joined to the working directory; cleaned.
inline Result<std::string> AbsPath(const std::function<Result<std::string>()>& getwd, const std::string& path) {
  if (!path.empty() && path[0] == '/') return fsutil::CleanPath(path);
  auto wd = getwd();
  if (!wd) return Fail(wd.error());
  return fsutil::JoinClean(*wd, path);
}

// Adds the subgraph config at config (absolute) to each target supergraph
// config, made absolute against the working directory, in order; after each,
// added(target, the absolute supergraph config). The first failure ends it,
// wrapped in op.
Err AddToTargetSupergraphs(const std::function<Result<std::string>()>& getwd, const std::vector<std::string>& targets,
                           const std::string& config, const log::Logger& logger, const std::string& op,
                           const std::function<void(const std::string& target, const std::string& supergraph)>& added);

}  // namespace qox::commands::subgraph
