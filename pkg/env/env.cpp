/*
 * Translates variables between the source names that users supply and the target names a
 * document's mapping asks for, and builds a document's effective variables from them.
 * ConstructEffectiveEnvVars first resolves the document's env file against the document's
 * directory. It then merges that file with the further files and the explicit variables through
 * MergeEnv, and maps the result from source to target names. Both public mapping functions share
 * one loop, which only swaps the side of each mapping pair that is looked up.
 */
#include "pkg/env/env.h"

#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"

namespace qox::env {

namespace {

enum class Direction { SourceToTarget, TargetToSource };

// Walks every target->source pair; dir picks the name looked up in vars and the name that keys the
// result. With no mapping the result is empty, not a copy of vars. A missing name fails at once
// unless ignoreMissing is set; then it is logged as a warning and set to "".
Result<EnvMap> MapVars(const EnvMap& vars, const Mapping* mapping, bool ignoreMissing, const log::Logger& logger,
                       Direction dir) {
  EnvMap result;
  if (!mapping) return result;
  for (const auto& [target, source] : mapping->GetMapping()) {
    const std::string& from = dir == Direction::SourceToTarget ? source : target;
    const std::string& to = dir == Direction::SourceToTarget ? target : source;
    auto it = vars.find(from);
    if (it != vars.end()) {
      result[to] = it->second;
      continue;
    }
    if (!ignoreMissing) return Fail(Errorf("env var %q is not provided", from));
    logger.Warn().Msg(Sprintf("env var %q is not provided, defaulting to empty string", from));
    result[to] = "";
  }
  return result;
}

// The directory part of a path, as a lexical operation ("." when none).
std::string DirOf(const std::string& p) {
  size_t slash = p.rfind('/');
  // A path with no slash lies in the working directory, so a relative env file stays relative
  // (".env" next to "c.yaml" stays ".env").
  if (slash == std::string::npos) return ".";
  return fsutil::CleanPath(p.substr(0, slash + 1));
}

}  // namespace

Result<EnvMap> MapSourceToTargetEnvVars(const EnvMap& vars, const Mapping* mapping, bool ignoreMissing,
                                        const log::Logger& logger) {
  return MapVars(vars, mapping, ignoreMissing, logger, Direction::SourceToTarget);
}

Result<EnvMap> MapTargetToSourceEnvVars(const EnvMap& vars, const Mapping* mapping, bool ignoreMissing,
                                        const log::Logger& logger) {
  return MapVars(vars, mapping, ignoreMissing, logger, Direction::TargetToSource);
}

std::string ConstructFQEnvFilePath(const std::optional<std::string>& envFile, const std::string& configPath) {
  if (!envFile || envFile->empty()) return "";
  if ((*envFile)[0] == '/') return *envFile;
  return fsutil::JoinClean(DirOf(configPath), *envFile);
}

Result<EnvMap> ConstructEffectiveEnvVars(const EffectiveEnvVarsOptions& opts) {
  std::string envFile = ConstructFQEnvFilePath(opts.EnvFile, opts.ConfigPath);
  auto merged = MergeEnv(envFile, opts.EnvFiles, opts.EnvVars);
  if (!merged) return merged;
  return MapSourceToTargetEnvVars(*merged, opts.Mapping, opts.IgnoreMissing, opts.Logger);
}

}  // namespace qox::env
