/*
 * Implements the `supergraph build local` command. NewCmdLocal binds the flags into a shared
 * LocalOptions and, when the command runs, fills in the rest from the execution context. runLocal
 * gathers the supergraph config, env vars, env files and output directory into
 * CreateLocalBuildParams, then calls LocalBuild. A failed build is passed to MapBuildError; a
 * successful one shows its warnings and two hints on the error stream. The config is confirmed
 * before the spinner starts, so the prompt never runs under it.
 */
#include "commands/supergraph/build/local.h"

#include "commands/common/flags.h"
#include "commands/supergraph/build/build_error_run.h"
#include "commands/supergraph/build/common.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/supergraph/build_errors.h"
#include "pkg/supergraph/local_build.h"

namespace qox::commands::supergraph::build {

using interror::E;

std::unique_ptr<cli::Command> NewCmdLocal(qox::context::ExecutionContext& ec,
                                          std::function<Err(const LocalOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<LocalOptions>();
  cmd->Use = "local";
  cmd->Short = "Build the Supergraph and generate assets to run the local Engine";
  cmd->Long =
      "Build the Supergraph and generate assets to run the local Engine using the QOX hosted metadata build "
      "service.\n\nAny relationships to subgraphs defined in other repositories will not be validated and will be "
      "ignored.";
  cmd->Example = commands::GetExamples({
      {"Build the Supergraph using the supergraph config and local env file from context and output it to default "
       "engine directory i.e. <project-root>/engine/build",
       "qox supergraph build local"},
      {"Build the Supergraph using a specific supergraph config file and env file and output it to a specific "
       "directory",
       "qox supergraph build local --output-dir <path-to-engine-directory> --supergraph supergraph.yaml --env-file "
       ".env"},
  });
  // The empty default means the directory is worked out at run time from the project root.
  cmd->Flags().StringVar(&opts->OutputDir, "output-dir", "",
                         "Path to the engine directory to output the build artifacts. (defaults to "
                         "`<project-root>/engine/build)");
  (void)cmd->MarkFlagDirname("output-dir");
  (void)commands::AddSupergraphFlag(*cmd, &opts->Supergraph);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // Run parts, clients and lookups are taken when the command runs, after flag parsing, not when
  // it is built.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->NoPrompt = ec.Settings.NoPrompt;
    opts->ZyvClient = ec.Clients.ZyvClient;
    // The context's BuildErrorRun is copied into a new shared object owned by the options.
    opts->BuildErrors = std::make_shared<qox::supergraph::BuildErrorRun>(BuildErrorRunOf(ec));
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runLocal(*opts);
  };
  return cmd;
}

Err runLocal(const LocalOptions& opts) {
  const log::Logger& logger = *opts.Run.Logger;
  qox::supergraph::CreateLocalBuildParams params;
  params.Logger = logger;
  params.Context = *opts.Run.Context;
  params.ZyvClient = opts.ZyvClient;

  auto supergraphConfig = opts.Lookups.GetSupergraphConfig(opts.Supergraph, opts.ContextName, opts.CI);
  if (!supergraphConfig) {
    return E(opts.Run.Op,
             messages::SuperGraphConfigErr(supergraphConfig.error(), params.SupergraphConfig.FilePath.value_or("")));
  }
  params.SupergraphConfig = std::move(*supergraphConfig);
  // Empty when the config has no file path; the same path feeds the prompt, the env file lookup
  // and the project root lookup.
  std::string configPath = params.SupergraphConfig.FilePath.value_or("");

  // A declined confirmation returns no error and builds nothing; a prompt failure is wrapped with
  // the op.
  if (!opts.NoPrompt) {
    auto proceed = cmdprompter::ConfirmSupergraphConfig(configPath, "local", opts.Supergraph.empty(), logger);
    if (!proceed) return E(opts.Run.Op, proceed.error());
    if (!*proceed) return nullptr;
  }

  // From here on the spinner covers parsing, the lookups and the build itself.
  SpinnerScope spin(opts.Run);

  // Env vars are parsed before the env files are read; a parse failure stops the run before any
  // build.
  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return E(opts.Run.Op, Errorf("Unable to parse env vars: %w", vars.error()));
  params.OverrideEnvVars = std::move(*vars);

  // ctxutils::LocalEnvFile is the fallback used when no --env-file is given.
  auto files = opts.Lookups.GetEnvFiles(opts.EnvFiles, ctxutils::LocalEnvFile, opts.ContextName, opts.CI, configPath);
  if (!files) return E(opts.Run.Op, Errorf("Unable to parse env files: %w", files.error()));
  params.OverrideEnvFiles = std::move(*files);

  params.OutputDir = opts.OutputDir;
  // Defaults to the project root joined with LocalEngineBuildDir. When the root cannot be found,
  // the root error goes only to the debug log and the user is told the flag is missing.
  if (params.OutputDir.empty()) {
    auto root = opts.Lookups.GetProjectDir(configPath);
    if (!root) {
      logger.Debug().Err(root.error()).Msg("Unable to determine project root directory");
      return E(opts.Run.Op, Sprintf("%q flag is not provided", "output-dir"));
    }
    params.OutputDir = fsutil::JoinClean(*root, qox::supergraph::LocalEngineBuildDir);
  }

  auto result = qox::supergraph::LocalBuild(params);
  // Warnings are shown only for a successful build; a failed one returns straight away.
  if (result.Error) {
    // Pointed back at the failing ".vqd" value where the build service names
    // one; returned as it is, without the op.
    return MapBuildError(opts.BuildErrors.get(), logger, opts.Run.ErrOut, result.Error, result.Metadata);
  }

  // Warnings and hints go to ErrOut, keeping Out free of them.
  ShowBuildWarnings(logger, *opts.Run.ErrOut, result.Warnings);
  hints::WriteHint(*opts.Run.ErrOut, "Run your local Engine: qox run docker-start");
  hints::WriteHint(*opts.Run.ErrOut, "Open local dev console: qox console --local");
  return nullptr;
}

}  // namespace qox::commands::supergraph::build
