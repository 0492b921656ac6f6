/*
 * Helpers shared by the build commands. Commands first register flags with AddLookupFlags,
 * AddConnectorBuildFlags and MarkConnectorBuildFlagsExclusive. Inside RunE they call BindRun or
 * BindCloudBuildRun, which fill RunParts, SelfHostedSet and ctxutils::Lookups from the parsed
 * command. Only then do they resolve the project, data-plane kind and env files, because these
 * read the lookups that were just bound. Failures are wrapped under the run's op.
 */
#include "commands/supergraph/build/common.h"

#include "commands/common/flags.h"
#include "commands/supergraph/build/build_error_run.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/error/error.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/output/format.h"
#include "pkg/printf/printf.h"
#include "pkg/supergraph/build_errors.h"
#include "pkg/supergraph/local_build.h"

namespace qox::commands::supergraph::build {

// Without selfHosted, the flag is not registered and l.SelfHosted keeps its default false.
void AddLookupFlags(cli::Command& cmd, ProjectLookup& l, bool selfHosted) {
  commands::AddProjectFlag(cmd, &l.Project);
  commands::AddContextAndCIFlags(cmd, &l.ContextName, &l.CI);
  if (selfHosted) commands::AddSelfHostedDataPlaneFlag(cmd, &l.SelfHosted);
}

// run is replaced wholesale, so it must be called after parsing and before any field of run is
// read.
void BindRun(qox::context::ExecutionContext& ec, cli::Command& cmd, RunParts& run, ProjectLookup& l) {
  run = MakeRunParts(ec, cmd);
  // Changed tells an explicit --self-hosted-data-plane=false apart from the default.
  l.SelfHostedSet = cmd.Flags().Changed("self-hosted-data-plane");
  l.Lookups = ctxutils::MakeLookups(ec);
}

Result<std::string> ResolveProject(const ProjectLookup& l, const std::string& op) {
  if (!l.Project.empty()) return l.Project;
  // The flag value and config path are passed as empty, so only the context name and --ci decide
  // the result.
  auto project = l.Lookups.GetProjectName("", "", l.ContextName, l.CI);
  if (!project) return Fail(interror::E(op, messages::ProjectNameMissingErr()));
  return *project;
}

// nullopt means the caller prints its own table. An engaged empty Err means the record was
// printed.
std::optional<Err> PrintGetRecord(const RunParts& run, const std::string& what,
                                  const std::function<Err(bool asJSON)>& print) {
  const output::Kind format = run.OutFormat.AnyCase();
  if (format != output::Kind::Json && format != output::Kind::Yaml) return std::nullopt;
  if (Err err = print(format == output::Kind::Json)) {
    return interror::E(run.Op, Errorf("Invalid %s get response: %w", what, err));
  }
  return Err{};
}

// The request error is checked before the count. For example, found=2 with what "build" gives
// "Invalid get build response.". The error is sanitized with an empty project.
Err CheckBuildDetails(const Err& err, std::size_t found, const std::string& what, const std::string& op) {
  if (err) return interror::E(op, Errorf("Get %s failed: %w", what, messages::SanitizeApiErr(err, "")));
  if (found == 0) return interror::E(op, Sprintf("Could not find %s information.", what));
  if (found > 1) return interror::E(op, Sprintf("Invalid get %s response.", what));
  return nullptr;
}

Result<std::string> DecodeControlPlaneKey(const std::string& key) {
  auto text = qox::supergraph::Base64Decode(key);
  if (!text) {
    // The decoder's own reason, without its generic prefix.
    Err reason = text.error().Unwrap() ? text.error().Unwrap() : text.error();
    return Fail(Errorf("Error decoding control plane key into observability hostname: %w", reason));
  }
  return *text;
}

Err MapBuildError(const qox::supergraph::BuildErrorRun* mapRun, const log::Logger& logger, std::ostream* errOut,
                  const Err& err, const metadata::V2Metadata& md) {
  // The fallback borrows logger and errOut and is used only when mapRun is null.
  qox::supergraph::BuildErrorRun fallback{.Logger = logger, .Stderr = errOut};
  const qox::supergraph::BuildErrorRun& run = mapRun ? *mapRun : fallback;
  Err mapped = qox::supergraph::MapMBSPathError(run, err, md);
  // The hint text comes from the mapped error's raw text and is written only when a stderr stream
  // is set.
  if (run.Stderr) qox::supergraph::MapMBSMessage(*run.Stderr, gql::RawErrorText(mapped));
  return mapped;
}

void AddConnectorBuildFlags(cli::Command& cmd, bool* noBuild, bool* updateSchema, std::string* targetEnvFile,
                            const std::string& noBuildHelp) {
  cmd.Flags().BoolVar(noBuild, "no-build-connectors", false, noBuildHelp);
  cmd.Flags().BoolVar(updateSchema, "update-connector-link-schema", false,
                      "Update DataConnectorLink schema with the KFV schema of the connectors built recursively. "
                      "(default: false)");
  cmd.Flags().StringVar(targetEnvFile, "target-env-file", "", "Env file to write the connector build URLs to.");
}

// Four pairs are declared. All of these flags, including --self-hosted-data-plane, must already be
// registered on cmd.
void MarkConnectorBuildFlagsExclusive(cli::Command& cmd) {
  cmd.MarkFlagsMutuallyExclusive({"no-build-connectors", "update-connector-link-schema"});
  cmd.MarkFlagsMutuallyExclusive({"no-build-connectors", "target-env-file"});
  cmd.MarkFlagsMutuallyExclusive({"self-hosted-data-plane", "no-build-connectors"});
  cmd.MarkFlagsMutuallyExclusive({"self-hosted-data-plane", "target-env-file"});
}

void BindCloudBuildRun(qox::context::ExecutionContext& ec, cli::Command& cmd, CloudBuildOptions& opts) {
  opts.Run = MakeRunParts(ec, cmd);
  opts.SelfHostedSet = cmd.Flags().Changed("self-hosted-data-plane");
  opts.ZyvClient = ec.Clients.ZyvClient;
  opts.HttpClient = ec.Clients.HttpClient;
  // Each bind creates a new BuildErrorRun from the context as it is at run time.
  opts.BuildErrors = std::make_shared<qox::supergraph::BuildErrorRun>(BuildErrorRunOf(ec));
  opts.Lookups = ctxutils::MakeLookups(ec);
}

Result<CloudBuildTarget> ResolveCloudBuildTarget(const CloudBuildOptions& opts, const std::string& configPath) {
  const std::string& op = opts.Run.Op;
  auto project = opts.Lookups.GetProjectName(opts.Project, configPath, opts.ContextName, opts.CI);
  if (!project) return Fail(interror::E(op, messages::ProjectNameMissingErr()));
  // The flag value, whether it was given, and the config path all feed the self-hosted decision.
  auto selfHosted =
      opts.Lookups.GetIsSelfHosted(opts.SelfHosted, opts.SelfHostedSet, configPath, opts.ContextName, opts.CI);
  if (!selfHosted) return Fail(interror::E(op, selfHosted.error()));
  return CloudBuildTarget{.Project = *project, .SelfHosted = *selfHosted};
}

Result<std::vector<std::string>> CloudBuildEnvFiles(const CloudBuildOptions& opts, const std::string& configPath) {
  // ctxutils::CloudEnvFile names the context's cloud env file, used when --env-file was not given.
  auto files = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::CloudEnvFile, opts.ContextName, opts.CI, configPath);
  if (!files) return Fail(interror::E(opts.Run.Op, Errorf("Unable to parse env files: %w", files.error())));
  return files;
}

Result<std::string> ConnectorTargetEnvFile(const CloudBuildOptions& opts, const std::string& configPath) {
  auto target = opts.Lookups.GetTargetEnvFile(ctxutils::CloudEnvFile, opts.TargetEnvFile, opts.ContextName,
                                              configPath, opts.CI);
  // Only the "not provided" failure becomes an empty path. Any other failure is returned as is,
  // not under the op.
  if (!target && Is(target.error(), ctxutils::ErrTargetEnvFileNotProvided)) return std::string();
  return target;
}

void ShowBuildWarnings(const log::Logger& logger, std::ostream& errOut, const std::vector<std::string>& warnings,
                       bool logged) {
  // Empty strings are never logged. The hints below are computed from the full list, whatever
  // logged says.
  if (!logged) {
    for (const std::string& w : warnings) {
      if (!w.empty()) logger.Warn().Msg(w);
    }
  }
  for (const std::string& hint : qox::supergraph::HintsForMBSWarnings(warnings)) hints::WriteHint(errOut, hint);
}

}  // namespace qox::commands::supergraph::build
