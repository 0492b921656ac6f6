// What the `subgraph` commands share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/fsutil/path.h"
#include "pkg/runctx/runctx.h"

namespace qox::log {
class Logger;
}
namespace qox::fsutil {
class UndoLog;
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
// wrapped in op. Each supergraph config is kept in undo before it is
// rewritten.
Err AddToTargetSupergraphs(const std::function<Result<std::string>()>& getwd, const std::vector<std::string>& targets,
                           const std::string& config, const log::Logger& logger, const std::string& op,
                           fsutil::UndoLog& undo,
                           const std::function<void(const std::string& target, const std::string& supergraph)>& added);

// Runs change with a fresh undo that holds the lock of the project config
// lies in: a failure, or an interrupt that came meanwhile, takes back what
// change wrote and did not keep (UndoLog::Commit) itself, said as the failed
// COMMAND's (UndoLog::UndoSaying); else what it wrote is kept.
Err WithUndo(const std::string& config, const log::Logger& logger, const runctx::Context* ctx,
             const std::string& op, std::string_view command, const std::function<Err(fsutil::UndoLog&)>& change);

}  // namespace qox::commands::subgraph
