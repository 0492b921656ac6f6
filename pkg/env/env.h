// Env mappings: a document (subgraph, connector) names the variables it needs,
// each taken from a source variable of the user's env files and `--env` flags.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/env/envfile.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"

namespace qox::env {

// What a document's env mapping offers: for each target name (the name the
// document's consumer sees) the source name looked up in env files and flags.
class Mapping {
 public:
  virtual ~Mapping() = default;
  // Target name -> source name.
  virtual std::map<std::string, std::string> GetMapping() const = 0;
};

// A mapping held as a plain map.
class MapMapping final : public Mapping {
 public:
  MapMapping() = default;
  explicit MapMapping(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  std::map<std::string, std::string> GetMapping() const override { return m_; }

 private:
  std::map<std::string, std::string> m_;
};

struct EffectiveEnvVarsOptions {
  // The document's own env file; nullopt when the document names none.
  std::optional<std::string> EnvFile;
  // The path of the document that names EnvFile.
  std::string ConfigPath;
  // Further env files (`--env-file`), in precedence order.
  std::vector<std::string> EnvFiles;
  // Explicit variables (`--env`); they win over every file.
  EnvMap EnvVars;
  // The document's mapping; nullptr when it has none.
  const env::Mapping* Mapping = nullptr;
  log::Logger Logger;
  // A missing source variable is a warning (and an empty value) instead of
  // the error "env var %q is not provided".
  bool IgnoreMissing = false;
};

// The variables the document asks for, keyed by target name: the document's
// env file, the further files and the explicit variables merged, then mapped.
// Without a mapping the result is empty.
Result<EnvMap> ConstructEffectiveEnvVars(const EffectiveEnvVarsOptions& opts);

// vars keyed by source name -> result keyed by target name.
Result<EnvMap> MapSourceToTargetEnvVars(const EnvMap& vars, const Mapping* mapping, bool ignoreMissing,
                                        const log::Logger& logger);
// vars keyed by target name -> result keyed by source name.
Result<EnvMap> MapTargetToSourceEnvVars(const EnvMap& vars, const Mapping* mapping, bool ignoreMissing,
                                        const log::Logger& logger);

// The env file's path: "" when absent or empty, an absolute path as it is, a
// relative one joined (lexically) to the directory of configPath.
std::string ConstructFQEnvFilePath(const std::optional<std::string>& envFile, const std::string& configPath);

}  // namespace qox::env
