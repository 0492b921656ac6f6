/*
 * Implements `supergraph init`, which scaffolds a project directory with an optional default
 * subgraph and an optional globals subgraph. NewCmdInit binds the flags into shared options,
 * checks login before running, and in RunE fills the directory, run parts and telemetry endpoint.
 * runInit refuses bad subgraph names, fetches the compatibility date and checks that the directory
 * is empty. When a globals subgraph is made, it asks the control plane for the engine artifacts,
 * then writes the project and prints the next step as a hint.
 */
#include "commands/supergraph/init.h"

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/fsutil/path.h"
#include "pkg/gql/client.h"
#include "pkg/hints/hints.h"
#include "pkg/pemrith/pemrith.h"
#include "pkg/printf/printf.h"
#include "pkg/supergraph/local_build.h"
#include "pkg/supergraph/scaffold.h"
#include "pkg/types/metadata/documents.h"

namespace qox::commands::supergraph {

namespace {

// A subgraph's name is its directory in the project: it must stay inside the
// project and not be the project directory itself.
Err CheckSubgraphDirName(std::string_view flag, const std::string& name) {
  // An empty name means that subgraph is not made, so there is nothing to check.
  if (name.empty()) return nullptr;
  bool climbs = false;
  size_t i = 0;
  // Splits on '/' only, and `<=` also visits the piece after the last slash. For "a/../b" the
  // pieces "a", "..", "b" set climbs, while "..x" does not.
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string::npos) j = name.size();
    if (name.compare(i, j - i, "..") == 0) climbs = true;
    i = j + 1;
  }
  // name[0] is safe because the empty case returned above. The clean-path test catches names such
  // as "." or "./" that resolve to the project directory itself.
  if (name[0] == '/' || climbs || fsutil::CleanPath(name) == ".") {
    return Errorf("invalid --%s %q: a subgraph's directory must lie inside the project directory", flag, name);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<InitOptions>();
  cmd->Use = "init <path-to-project-dir>";
  cmd->Short = "Initialize a new Supergraph project directory";
  cmd->Example = commands::GetExamples({
      {"Initialize a new Supergraph project directory with a default subgraph 'app'",
       "qox supergraph init <path-to-project-dir>"},
      {"Initialize a new Supergraph project directory with a subgraph 'mysg'",
       "qox supergraph init <path-to-project-dir> --create-subgraph mysg"},
  });
  cmd->Args = commands::ExactOneArg("path-to-project-dir");
  cmd->Flags().StringVar(&opts->SubgraphName, "create-subgraph", "app", "The default subgraph to add");
  cmd->Flags().BoolVar(&opts->NoSubgraph, "no-subgraph", false, "Do not add a default subgraph");
  cmd->Flags().StringVar(&opts->GlobalsSubgraphName, "globals-subgraph", "globals", "Name of the globals subgraph");
  cmd->Flags().BoolVar(&opts->NoGlobalsSubgraph, "no-globals-subgraph", false, "Do not add a globals subgraph");
  // Each name flag and its "no" flag cannot be given together.
  cmd->MarkFlagsMutuallyExclusive({"create-subgraph", "no-subgraph"});
  cmd->MarkFlagsMutuallyExclusive({"globals-subgraph", "no-globals-subgraph"});
  // The login check runs before RunE, so no option is filled for a user without a token.
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Dir = args[0];
    opts->Run = MakeRunParts(ec, c);
    // Without a global configuration the telemetry endpoint is empty.
    opts->OtelEndpoint = ec.Settings.GlobalConfig ? ec.Settings.GlobalConfig->OtelEndpoint.value_or("") : "";
    return runF ? runF(*opts) : runInit(*opts);
  };
  return cmd;
}

Err runInit(const InitOptions& opts) {
  // The "no" flags turn a name into an empty string, which every later step reads as "do not
  // create".
  const std::string subgraphName = opts.NoSubgraph ? "" : opts.SubgraphName;
  const std::string globalsName = opts.NoGlobalsSubgraph ? "" : opts.GlobalsSubgraphName;
  // Refused before anything leaves the process or reaches the disk: a name
  // that would put files outside the project, or two subgraphs in one
  // directory (which would fail only after half the project is written).
  if (Err err = CheckSubgraphDirName("create-subgraph", subgraphName)) return err;
  if (Err err = CheckSubgraphDirName("globals-subgraph", globalsName)) return err;
  // Names are compared cleaned, so "app" and "./app" count as the same directory.
  if (!subgraphName.empty() && fsutil::CleanPath(subgraphName) == fsutil::CleanPath(globalsName)) {
    return Errorf("--create-subgraph and --globals-subgraph must name different subgraphs, both name %q", subgraphName);
  }
  const std::string& dir = opts.Dir;
  const log::Logger& logger = *opts.Run.Logger;

  // The spinner stays active until runInit returns, on every path.
  SpinnerScope spin(opts.Run);

  // The date is fetched before anything is written, so a failure leaves the disk untouched.
  auto date = pemrith::GetCompatibilityConfigDate(
      {.Context = *opts.Run.Context, .Event = opts.Run.Event, .Out = nullptr, .Logger = opts.Run.Logger});
  if (!date) return Errorf("failed to get compatibility config date: %w", date.error());

  qox::supergraph::InitLocalParams params{
      .Dir = dir,
      .CompatibilityDate = *date,
      .Logger = logger,
      .Context = *opts.Run.Context,
      .OtelEndpoint = opts.OtelEndpoint,
      .SubgraphName = subgraphName,
      .GlobalsSubgraphName = globalsName,
  };
  // Any other failure of the check is reported by the scaffold itself.
  if (Is(qox::supergraph::ValidateInitLocal(params), qox::supergraph::ErrDirNotEmpty)) {
    return NewError(Sprintf("Directory %q is not empty", dir));
  }

  // Engine artifacts are requested only when a globals subgraph is made; otherwise params keep
  // their default artifact texts.
  if (!globalsName.empty()) {
    auto artifacts = qox::supergraph::LocalBuildWithMetadata(
        *opts.Run.Context, *opts.Run.Client, metadata::FullInitMetadata(globalsName, subgraphName, *date), {}, {});
    if (!artifacts) return Errorf("Unable to retrieve engine files: %w", artifacts.error());
    params.KavrelJSON = std::move(artifacts->Kavrel);
    params.AuthConfigJSON = std::move(artifacts->AuthConfig);
    params.MetadataJSON = std::move(artifacts->Metadata);
  }

  // Files are written only after every check and the artifact request have succeeded.
  if (Err err = qox::supergraph::InitLocal(params)) return Errorf("Project directory creation failed: %w", err);

  logger.Info().Msgf("Supergraph initialized in directory %q successfully", dir);
  // Example: dir "proj" gives hints starting "cd proj && ", while dir "." gives bare commands.
  const std::string prefix = dir == "." ? "" : Sprintf("cd %s && ", dir);
  if (!globalsName.empty()) {
    logger.Info().Msgf("A Subgraph %q was created with the supergraph-level metadata objects.", globalsName);
  }
  // The hint points to a connector when a subgraph was made, and otherwise to adding a subgraph.
  if (!subgraphName.empty()) {
    logger.Info().Msgf("A Subgraph %q was created to get you started with building your API.", subgraphName);
    hints::WriteHint(*opts.Run.ErrOut, Sprintf("Add a Connector to the Subgraph: %sqox connector init -i", prefix));
  } else {
    hints::WriteHint(*opts.Run.ErrOut,
                     Sprintf("Add a Subgraph to the Supergraph: %sqox subgraph init <subgraph-name> --dir <dir_name> "
                             "--target-supergraph %s",
                             prefix, "supergraph.yaml"));
  }
  return nullptr;
}

}  // namespace qox::commands::supergraph
