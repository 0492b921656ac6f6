/*
 * Helpers shared by the codemod commands: two ways to run a step under the project lock with its
 * writes going through a staged writer, the --dir flag, the refusal of non-interactive use,
 * lexical absolute paths and the listing of a project's supergraph configs. AsOneChange and
 * FileByFile differ in when the writer puts files in place. AsOneChange puts them together at a
 * commit after the step; FileByFile puts each one in place as it is written.
 */
#include "commands/codemod/common.h"

#include "pkg/codemod/utils.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/staged.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"

namespace qox::commands::codemod {

Err AsOneChange(const std::string& projectRoot, const log::Logger& logger, const std::function<Err()>& step) {
  if (Err err = fsutil::HoldProjectLock(projectRoot)) return err;
  fsutil::StagedWriter w(projectRoot);
  {
    // This inner block closes the scope before the skipped files are read and the commit runs. If
    // the step fails, the early return drops the writer uncommitted, so no staged file is put in
    // place.
    fsutil::StagedWriter::Scope scope(w);
    if (Err err = step()) return err;
  }
  for (const auto& s : w.Skipped())
    logger.Warn().Msgf("Left %s alone: a symbolic link leads out of the project to %s",
                       qox::codemod::RelToWd(s.Path), s.LeadsTo);
  return w.Commit();
}

Err FileByFile(const std::string& projectRoot, const std::function<Err()>& step) {
  if (Err err = fsutil::HoldProjectLock(projectRoot)) return err;
  // Put::AtOnce makes each write land immediately, so there is no Commit here, and the scope lives
  // until the step returns.
  fsutil::StagedWriter w(projectRoot, fsutil::StagedWriter::Put::AtOnce);
  fsutil::StagedWriter::Scope scope(w);
  return step();
}

void AddDirFlag(cli::Command& cmd, std::string* value) {
  cmd.Flags().StringVar(value, "dir", "", "The Trelvo project directory");
  (void)cmd.MarkFlagDirname("dir");
  (void)cmd.MarkFlagRequired("dir");
}

Err RefuseNonInteractive(const output::Format& outFormat, bool noPrompt) {
  const output::Kind kind = outFormat.Exact();
  // Only the exact json and yaml kinds are refused. The format is checked before --no-prompt, so
  // when both apply the format error is returned.
  if (kind == output::Kind::Json || kind == output::Kind::Yaml) {
    return messages::OutputFormatNotSupportedErr(outFormat.Typed());
  }
  if (noPrompt) return messages::FlagNotSupportedErr("no-prompt");
  return nullptr;
}

Result<std::string> MakeAbsolute(const std::string& path, const std::function<Result<std::string>()>& getwd) {
  // Only a leading '/' counts as absolute. For example, "./app" with working directory "/home/u"
  // becomes "/home/u/app".
  if (!path.empty() && path.front() == '/') return fsutil::CleanPath(path);
  auto wd = getwd();
  // getwd is called only for relative paths, and its failure is returned unchanged.
  if (!wd) return Fail(wd.error());
  return fsutil::JoinClean(*wd, path);
}

Result<std::vector<std::string>> runPrerequisitesAndGetSupergraphFilePaths(const std::string& projectRoot,
                                                                           const std::string& projectVersion,
                                                                           std::ostream& out,
                                                                           const cmdprompter::Terminal& term) {
  auto found = qox::codemod::IdentifySupergraphs(projectRoot, "v2", projectVersion);
  if (!found) {
    return Fail(Errorf("Unable to identify Supergraph config %s files in directory %q: %w", "v2", projectRoot,
                       found.error()));
  }
  if (!found->Invalid.empty()) {
    auto ignore = qox::codemod::ConfirmIgnoringBadlyNamedFiles(out, found->Invalid, term);
    if (!ignore) return Fail(ignore.error());
    // Declining to ignore the badly named files is not an error: the caller gets an empty list and
    // so works on no supergraph.
    if (!*ignore) return std::vector<std::string>{};
  }
  return found->Valid;
}

}  // namespace qox::commands::codemod
