#include "commands/supergraph/build/local.h"

#include "commands/common/flags.h"
#include "commands/supergraph/build/common.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/spinner/spinner.h"
#include "pkg/spinner/turning.h"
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
  cmd->Flags().StringVar(&opts->OutputDir, "output-dir", "",
                         "Path to the engine directory to output the build artifacts. (defaults to "
                         "`<project-root>/engine/build)");
  (void)cmd->MarkFlagDirname("output-dir");
  (void)commands::AddSupergraphFlag(*cmd, &opts->Supergraph);
  commands::AddEnvVarsFlag(*cmd, &opts->EnvVars);
  commands::AddEnvFilesFlag(*cmd, &opts->EnvFiles);
  commands::AddContextAndCIFlags(*cmd, &opts->Context, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Op = commands::GenOpName(c, "RunE");
    opts->NoPrompt = ec.Settings.NoPrompt;
    opts->Logger = &ec.Logger;
    opts->Stderr = &ec.IO.Stderr;
    opts->RunContext = &ec.Context;
    opts->ZyvClient = ec.Clients.ZyvClient;
    opts->Spinner = ec.Spinner;
    opts->BuildErrors = std::make_shared<qox::supergraph::BuildErrorRun>(qox::supergraph::BuildErrorRunOf(ec));
    opts->GetSupergraphConfig = [&ec](const std::string& flag, const std::string& context, bool ci,
                                      SupergraphConfigDoc& out) -> Err {
      auto doc = ctxutils::GetSupergraphConfig(ec, flag, context, ci);
      if (!doc) return doc.error();
      out = std::move(*doc);
      return nullptr;
    };
    opts->GetEnvFiles = [&ec](const std::vector<std::string>& flags, const std::string& context, bool ci,
                              const std::string& configPath, std::vector<std::string>& out) -> Err {
      auto files = ctxutils::GetEnvFiles(ec, flags, ctxutils::LocalEnvFile, context, ci, configPath);
      if (!files) return files.error();
      out = std::move(*files);
      return nullptr;
    };
    opts->GetProjectDir = [&ec](const std::string& configPath, std::string& out) -> Err {
      auto dir = ctxutils::GetProjectDir(ec, configPath);
      if (!dir) return dir.error();
      out = std::move(*dir);
      return nullptr;
    };
    return runF ? runF(*opts) : runLocal(*opts);
  };
  return cmd;
}

Err runLocal(const LocalOptions& opts) {
  const log::Logger& logger = *opts.Logger;
  qox::supergraph::CreateLocalBuildParams params;
  params.Logger = logger;
  params.Context = *opts.RunContext;
  params.ZyvClient = opts.ZyvClient;

  if (Err err = opts.GetSupergraphConfig(opts.Supergraph, opts.Context, opts.CI, params.SupergraphConfig)) {
    return E(opts.Op, messages::SuperGraphConfigErr(err, params.SupergraphConfig.FilePath.value_or("")));
  }
  std::string configPath = params.SupergraphConfig.FilePath.value_or("");

  if (!opts.NoPrompt) {
    auto proceed = cmdprompter::ConfirmSupergraphConfig(configPath, "local", opts.Supergraph.empty(), logger);
    if (!proceed) return E(opts.Op, proceed.error());
    if (!*proceed) return nullptr;
  }

  spinner::Turning turning(opts.Spinner.get());

  auto vars = env::ParseEnvVars(opts.EnvVars);
  if (!vars) return E(opts.Op, Errorf("Unable to parse env vars: %w", vars.error()));
  params.OverrideEnvVars = std::move(*vars);

  if (Err err = opts.GetEnvFiles(opts.EnvFiles, opts.Context, opts.CI, configPath, params.OverrideEnvFiles)) {
    return E(opts.Op, Errorf("Unable to parse env files: %w", err));
  }

  params.OutputDir = opts.OutputDir;
  if (params.OutputDir.empty()) {
    std::string root;
    if (Err err = opts.GetProjectDir(configPath, root)) {
      logger.Debug().Err(err).Msg("Unable to determine project root directory");
      return E(opts.Op, Sprintf("%q flag is not provided", "output-dir"));
    }
    params.OutputDir = fsutil::JoinClean(root, qox::supergraph::LocalEngineBuildDir);
  }

  auto result = qox::supergraph::LocalBuild(params);
  if (result.Error) {
    // Pointed back at the failing ".vqd" value where the build service names
    // one; returned as it is, without the op.
    return MapBuildError(opts.BuildErrors.get(), logger, opts.Stderr, result.Error, result.Metadata);
  }

  ShowBuildWarnings(logger, *opts.Stderr, result.Warnings);
  hints::WriteHint(*opts.Stderr, "Run your local Engine: qox run docker-start");
  hints::WriteHint(*opts.Stderr, "Open local dev console: qox console --local");
  return nullptr;
}

}  // namespace qox::commands::supergraph::build
