/*
 * Resolves per-command values by taking a flag first and falling back to the project's context
 * store, all on behalf of one run's ExecutionContext. Each lookup asks ec for the working
 * directory on every call. The context-backed lookups go through ReadProjectContext, which locates
 * the root via GetProjectDir and loads the store. They then switch the selected context with
 * OverrideCurrentContext before reading a single key. Lookups differ in what a missing context
 * means: env files and the project name degrade to an empty or not-found result, while the target
 * env file and the self-hosted switch return wrapped errors.
 */
#include "pkg/context/ctxutils/ctxutils.h"

#include "pkg/env/envfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/types/context/context.h"

namespace qox::ctxutils {

using qox::context::ExecutionContext;

// Built once; callers match this exact object with Is. The wrapped messages in GetTargetEnvFile
// reuse its wording but not the object, so they do not match.
const Err ErrTargetEnvFileNotProvided = NewError(Sprintf("%q flag not provided", "target-env-file"));

namespace {

// Debug text shared by the env-file, target-env-file and project-name lookups when ci skips the
// context. The self-hosted lookup logs its own longer variant.
constexpr const char* kCIIgnoresContext = "CI flag provided, so ignoring context";

// Only a leading '/' makes a path absolute; an empty string counts as relative.
bool IsAbs(const std::string& p) { return !p.empty() && p[0] == '/'; }

// The path made absolute against the working directory.
Result<std::string> Absolute(const ExecutionContext& ec, const std::string& path) {
  // Absolute input is returned as given, without cleaning. For example, "/abs/a.env" stays
  // unchanged, while "t.env" run from <root>/app becomes <root>/app/t.env.
  if (IsAbs(path)) return path;
  auto wd = ec.GetCurrentWorkingDir();
  if (!wd) return Fail(wd.error());
  return fsutil::JoinClean(*wd, path);
}

// Adapts ec's working-directory query to the callback that projectdir::GetProjectContext takes.
// The lambda holds ec by reference, so it is only valid while ec lives.
projectdir::Getwd ECGetwd(const ExecutionContext& ec) {
  return [&ec]() { return ec.GetCurrentWorkingDir(); };
}

}  // namespace

// The search starts at the working directory, or at the directory of configPath made absolute. For
// example, from <root>/app, "../supergraph.yaml" cleans to <root>/supergraph.yaml, so the start is
// <root>.
Result<std::string> GetProjectDir(ExecutionContext& ec, const std::string& configPath) {
  auto wd = ec.GetCurrentWorkingDir();
  // Wrapped with %w, so callers can still match the underlying working-directory error.
  if (!wd) return Fail(Errorf("Error determining current working directory: %w", wd.error()));
  std::string start = *wd;
  if (!configPath.empty()) {
    // configPath names a file, so only its directory is used as the starting point.
    start = projectdir::Dir(IsAbs(configPath) ? configPath : fsutil::JoinClean(*wd, configPath));
  }
  auto [dir, err] = projectdir::FindFullyQualifiedProjectDir(start);
  if (err) return Fail(err);
  return dir;
}

Result<projectdir::ProjectContext> ReadProjectContext(ExecutionContext& ec, const std::string& configPath) {
  auto dir = GetProjectDir(ec, configPath);
  if (!dir) return Fail(dir.error());
  auto store = projectdir::GetProjectContext(*dir, ECGetwd(ec));
  if (!store) return Fail(store.error());
  // A v2 store is still returned after the hint. The hint key in ec.Run.Hints is what keeps
  // several lookups in one run from printing it twice.
  if (store->GetVersion() == types::context::kVersionV2) {
    // The --dir argument is the project root relative to the working directory (".." from a
    // subdirectory of the root). The URL comes from the named setting, with the library constant
    // as its default.
    std::string hint = Sprintf(
                           "You are using an older version of context config. Run `qox codemod "
                           "upgrade-context-v2-to-v3 --dir %s` to update. Read more about it here: ",
                           fsutil::GetRelFilePath(*dir).first) +
                       settings::Setting("CONTEXT_UPGRADE_GUIDE_URL", settings::kContextUpgradeGuideURL);
    hints::ConditionallyPrintHint(ec.Run.Hints, ec.IO.Stderr, kUpgradeCodemodV2ToV3Hint, hint);
  }
  return store;
}

Result<configdoc::SupergraphDoc> GetSupergraphConfig(ExecutionContext& ec, const std::string& supergraphFlag,
                                                             const std::string& contextName, bool ci) {
  auto wd = ec.GetCurrentWorkingDir();
  if (!wd) return Fail(wd.error());
  std::string path = supergraphFlag;
  // Only a non-empty relative flag is joined to the working directory. An empty flag is passed on
  // empty, along with contextName and ci, so the reader can use the context instead.
  if (!path.empty() && !IsAbs(path)) path = fsutil::JoinClean(*wd, path);
  auto doc = configdoc::ReadSupergraphConfig(path, *wd, contextName, ci, ec.Logger);
  // A failed read returns the reader's error unchanged; only a success is logged.
  if (!doc) return doc;
  // FilePath may be unset, in which case the debug line shows an empty name.
  ec.Logger.Debug().Msgf("Using Supergraph config %q", doc->FilePath.value_or(""));
  return doc;
}

configdoc::SubgraphRead GetSubgraphConfig(ExecutionContext& ec, const std::string& subgraphFlag,
                                                  const std::string& contextName, bool ci) {
  auto wd = ec.GetCurrentWorkingDir();
  // SubgraphRead is a pair, so a working-directory failure becomes an empty document plus that
  // error.
  if (!wd) return {std::nullopt, wd.error()};
  std::string path = subgraphFlag;
  if (!path.empty() && !IsAbs(path)) path = fsutil::JoinClean(*wd, path);
  auto read = configdoc::ReadSubgraphConfig(path, *wd, contextName, ci, ec.Logger);
  // Any reader error, even one that arrives with a document, returns before logging, so the caller
  // gets both halves unchanged.
  if (read.second) return read;
  if (read.first) ec.Logger.Debug().Msgf("Using Subgraph config %q", read.first->FilePath.value_or(""));
  return read;
}

Result<std::string> GetSubgraphConfigPath(ExecutionContext& ec, const std::string& subgraphFlag,
                                          const std::string& contextName, bool ci) {
  auto [doc, err] = GetSubgraphConfig(ec, subgraphFlag, contextName, ci);
  // Both a read error and a missing document become failures. The reader's error wins when
  // present, and messages::ErrSubgraphConfigNotFound covers an empty read with no error. Unlike
  // GetSubgraphConfig, a document that comes with a non-voiding error is discarded here.
  if (err || !doc) return Fail(err ? err : messages::ErrSubgraphConfigNotFound);
  // Yields an empty string when the document has no FilePath.
  return doc->FilePath.value_or("");
}

configdoc::ConnectorRead GetConnectorConfig(ExecutionContext& ec, const std::string& connectorFlag) {
  // An empty flag fails at once, because connector configs are never looked up in the context.
  if (connectorFlag.empty()) return {std::nullopt, messages::ConnectorConfigMissingErr("connector")};
  auto path = Absolute(ec, connectorFlag);
  if (!path) return {std::nullopt, path.error()};
  return configdoc::ReadConnectorConfig(*path);
}

Result<std::string> GetSubgraphNameFromConnectorConfig(ExecutionContext& ec, const std::string& connectorFlag) {
  auto [doc, err] = GetConnectorConfig(ec, connectorFlag);
  // Any error fails here, including one that arrives with a document.
  if (err) return Fail(err);
  const auto& subgraph = doc->Val.Definition.Val.Subgraph;
  // The field and its value are both optional, so absent, null and empty all give the error. The
  // message quotes the flag as given, e.g. "nosub.yaml", not the absolute path.
  if (subgraph && subgraph->Val && !subgraph->Val->empty()) return *subgraph->Val;
  return Fail(Errorf("Subgraph not defined in Connector config file %q", connectorFlag));
}

Result<std::vector<std::string>> GetEnvFiles(ExecutionContext& ec, const std::vector<std::string>& envFileFlags,
                                             const EnvFileType& type, const std::string& contextName, bool ci,
                                             const std::string& configPath) {
  // Flags take precedence even when ci is set.
  if (!envFileFlags.empty()) {
    auto wd = ec.GetCurrentWorkingDir();
    if (!wd) return Fail(wd.error());
    return env::ParseEnvFiles(envFileFlags, *wd);
  }
  if (ci) {
    ec.Logger.Debug().Msg(kCIIgnoresContext);
    return std::vector<std::string>{};
  }
  // From here on, every failure is logged at debug level and turned into an empty list. A command
  // run outside a project, or with an unknown context, still proceeds with no env file.
  auto store = ReadProjectContext(ec, configPath);
  if (!store) {
    ec.Logger.Debug().Err(store.error()).Msg("Error reading project Context");
    return std::vector<std::string>{};
  }
  if (Err err = store->OverrideCurrentContext(contextName)) {
    ec.Logger.Debug().Err(err).Msg("Error overriding project context");
    return std::vector<std::string>{};
  }
  // type is itself the context key, e.g. "localEnvFile". The store returns the path resolved, so
  // "../.env.local" becomes <root>/.env.local.
  auto path = store->Get(type);
  if (!path) {
    ec.Logger.Debug().Msgf("%q not found in context", type);
    return std::vector<std::string>{};
  }
  // The log shows the path relative to the working directory, while the returned entry stays
  // absolute.
  ec.Logger.Info().Msgf("Using %s %q found in context.", type, fsutil::GetRelFilePath(*path).first);
  return std::vector<std::string>{*path};
}

Result<std::string> GetTargetEnvFile(ExecutionContext& ec, const EnvFileType& type,
                                     const std::string& targetEnvFileFlag, const std::string& contextName,
                                     const std::string& configPath, bool ci) {
  // A flag is used even under ci; it is made absolute here.
  if (!targetEnvFileFlag.empty()) return Absolute(ec, targetEnvFileFlag);
  if (ci) {
    ec.Logger.Debug().Msg(kCIIgnoresContext);
    // Only this ci case and the missing-key case return ErrTargetEnvFileNotProvided itself. Read
    // and selection failures below build new messages that merely start with the same text and
    // wrap the cause.
    return Fail(ErrTargetEnvFileNotProvided);
  }
  auto store = ReadProjectContext(ec, configPath);
  if (!store) return Fail(Errorf("%q flag not provided. Reading context failed: %w", "target-env-file", store.error()));
  if (Err err = store->OverrideCurrentContext(contextName)) {
    return Fail(Errorf("%q flag not provided. Selecting context %q failed: %w", "target-env-file", contextName, err));
  }
  auto path = store->Get(type);
  if (!path) return Fail(ErrTargetEnvFileNotProvided);
  ec.Logger.Info().Msgf("Using Target env file %q found in context.", fsutil::GetRelFilePath(*path).first);
  return *path;
}

Result<std::string> GetProjectNameFromFlagOrContextYAML(ExecutionContext& ec, const std::string& projectFlag,
                                                        const std::string& configPath,
                                                        const std::string& contextName, bool ci) {
  // recorded starts as the raw flag and is replaced only by a non-blank trimmed value. So " p " is
  // reported as "p", but "   " is reported as given. The lambda lets the telemetry step run after
  // every return path.
  std::string recorded = projectFlag;
  auto result = [&]() -> Result<std::string> {
    std::string trimmed = strutil::TrimSpace(projectFlag);
    if (!trimmed.empty()) {
      ec.Logger.Debug().Msgf("Using Project name %q supplied by flag", trimmed);
      recorded = trimmed;
      return trimmed;
    }
    if (ci) {
      ec.Logger.Debug().Msg(kCIIgnoresContext);
      return Fail(messages::ErrProjectNameNotFound);
    }
    auto store = ReadProjectContext(ec, configPath);
    if (!store) {
      ec.Logger.Debug().Err(store.error()).Msg("Error reading project Context");
      return Fail(messages::ErrProjectNameNotFound);
    }
    if (Err err = store->OverrideCurrentContext(contextName)) {
      ec.Logger.Debug().Err(err).Msg("Error overriding project context");
      return Fail(messages::ErrProjectNameNotFound);
    }
    auto name = store->Get(projectdir::kKeyProject);
    if (!name) {
      ec.Logger.Debug().Msg("Project Name not found in context");
      return Fail(messages::ErrProjectNameNotFound);
    }
    ec.Logger.Info().Msgf("Using Project %q found in context.", *name);
    return *name;
  }();
  // Runs whatever the outcome, but only for a non-empty flag. A name supplied by the context is
  // never recorded.
  if (!projectFlag.empty() && ec.Run.TelemetryEvent) ec.Run.TelemetryEvent->AddPayload("project_name", recorded);
  return result;
}

Result<bool> GetIsSelfHostedFromFlagOrContext(ExecutionContext& ec, bool flagValue, bool flagSet,
                                              const std::string& configPath, const std::string& contextName,
                                              bool ci) {
  // flagSet separates an explicit false from an absent flag; only an absent flag consults the
  // context.
  if (flagSet) return flagValue;
  if (ci) {
    ec.Logger.Debug().Msg("CI flag provided, so ignoring context (defaulting to non self-hosted project)");
    return false;
  }
  auto store = ReadProjectContext(ec, configPath);
  if (!store) {
    ec.Logger.Debug().Err(store.error()).Msg("Error reading project context");
    // Unlike the other lookups, context failures surface here, each with a short prefix and %w
    // wrapping.
    return Fail(Errorf("read project context: %w", store.error()));
  }
  if (Err err = store->OverrideCurrentContext(contextName)) {
    ec.Logger.Debug().Err(err).Msg("Error overriding project context");
    return Fail(Errorf("override project context: %w", err));
  }
  auto value = store->Get(projectdir::kKeySelfHostedDataPlane);
  if (!value) {
    ec.Logger.Debug().Msg("Not specified in context if project is self hosted, defaulting to false");
    // A missing key is not an error and means false.
    return false;
  }
  // Any value that strutil::ParseBool rejects yields an error naming the key and quoting the raw
  // value.
  auto parsed = strutil::ParseBool(*value);
  if (!parsed) {
    return Fail(Errorf("Invalid value for key %q in context: %w", projectdir::kKeySelfHostedDataPlane,
                       NewError(Sprintf("parsing %q: invalid syntax", *value))));
  }
  // Only true is logged at info level; false returns silently.
  if (*parsed) ec.Logger.Info().Msg("Project is self hosted as set in context.");
  return *parsed;
}

// Each lambda captures only ec, by reference, and forwards its arguments in the same order as the
// free function. Every copy of the record therefore shares one ec.
Lookups MakeLookups(ExecutionContext& ec) {
  Lookups l;
  l.GetProjectDir = [&ec](const std::string& configPath) { return GetProjectDir(ec, configPath); };
  l.GetSupergraphConfig = [&ec](const std::string& flag, const std::string& contextName, bool ci) {
    return GetSupergraphConfig(ec, flag, contextName, ci);
  };
  l.GetSubgraphConfig = [&ec](const std::string& flag, const std::string& contextName, bool ci) {
    return GetSubgraphConfig(ec, flag, contextName, ci);
  };
  l.GetSubgraphConfigPath = [&ec](const std::string& flag, const std::string& contextName, bool ci) {
    return GetSubgraphConfigPath(ec, flag, contextName, ci);
  };
  l.GetConnectorConfig = [&ec](const std::string& flag) { return GetConnectorConfig(ec, flag); };
  l.GetSubgraphNameFromConnectorConfig = [&ec](const std::string& connectorFlag) {
    return GetSubgraphNameFromConnectorConfig(ec, connectorFlag);
  };
  l.GetEnvFiles = [&ec](const std::vector<std::string>& flags, const EnvFileType& type, const std::string& contextName,
                        bool ci, const std::string& configPath) {
    return GetEnvFiles(ec, flags, type, contextName, ci, configPath);
  };
  l.GetTargetEnvFile = [&ec](const EnvFileType& type, const std::string& flag, const std::string& contextName,
                             const std::string& configPath, bool ci) {
    return GetTargetEnvFile(ec, type, flag, contextName, configPath, ci);
  };
  l.GetProjectName = [&ec](const std::string& flag, const std::string& configPath, const std::string& contextName,
                           bool ci) {
    return GetProjectNameFromFlagOrContextYAML(ec, flag, configPath, contextName, ci);
  };
  l.GetIsSelfHosted = [&ec](bool flag, bool flagSet, const std::string& configPath, const std::string& contextName,
                            bool ci) {
    return GetIsSelfHostedFromFlagOrContext(ec, flag, flagSet, configPath, contextName, ci);
  };
  return l;
}

}  // namespace qox::ctxutils
