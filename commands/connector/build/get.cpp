/*
 * Builds the `connector build get` command and runs it. The command binds its flags into one
 * shared GetOptions, and on run fills in the positional id, the run parts and the lookups before
 * calling runGet or an injected runF. runGet first refuses bad flag combinations, then either
 * parses the id into a UUID or resolves project, subgraph name and connector name from the flags
 * and an optional connector config. It hands the filled request to the connector package to
 * render, and every error it returns is wrapped with the run's Op.
 */
#include "commands/connector/build/get.h"

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/connector/get.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/messages/messages.h"

namespace qox::commands::connector::build {

using interror::E;

// opts is a shared_ptr so the flag targets bound below and the RunE lambda share one GetOptions
// that outlives this function; a non-null runF replaces runGet, which is how tests change the
// clock or context.
std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec, std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = "get [connector-build-id]";
  cmd->Short = "List ConnectorBuilds or get details of a specific one from Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Get details of a ConnectorBuild", "qox connector build get 1d4f4831-54a2-4ded-b680-07d00510a522"},
      {"Get details of all ConnectorBuilds for Connector \"mydb\" for a Project and Subgraph",
       "qox connector build get --connector-name mydb --project myproject --subgraph-name myapp"},
      {"Get details of all ConnectorBuilds for Connector defined in a Connector config file",
       "qox connector build get --connector ./myapp/connector/connector.cloud.yaml"},
      {"Get details of all ConnectorBuilds for a Project", "qox connector build get --project myproject"},
      {"Get details of all ConnectorBuilds for a Subgraph in a Project",
       "qox connector build get --project myproject --subgraph-name myapp"},
      {"Get KFV Schema of a ConnectorBuild", "qox connector build get 1d4f4831-54a2-4ded-b680-07d00510a522 --schema"},
  });
  // No argument means a list of builds; two or more are refused by the argument check before RunE.
  cmd->Args = commands::AtMostOneObject("connector-build-id");
  cmd->Flags().StringVar(&opts->ConnectorName, "connector-name", "", "Connector name");
  cmd->Flags().StringVar(&opts->SubgraphName, "subgraph-name", "", "Subgraph name");
  commands::AddProjectFlag(*cmd, &opts->Project);
  cmd->Flags().BoolVar(&opts->Schema, "schema", false, "Get KFV schema of ConnectorBuild");
  commands::AddConnectorFlag(*cmd, &opts->Connector);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  // The connector config already names the connector, so these two are refused together by the
  // flag parser, before any request, as the tests check.
  cmd->MarkFlagsMutuallyExclusive({"connector", "connector-name"});
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  // ec is captured by reference, so the command must not outlive the ExecutionContext it was built
  // from.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->BuildID = args.empty() ? "" : args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runGet(*opts);
  };
  return cmd;
}

Err runGet(const GetOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spinning(run);
  // A schema belongs to one build, so --schema without an id is refused before any request is
  // made.
  if (opts.Schema && opts.BuildID.empty()) return E(run.Op, "Specify ConnectorBuild ID to get the schema for");

  qox::connector::GetConnectorBuildDetailsOpts get{
      .Schema = opts.Schema,
      .Logger = run.Logger,
      .Context = run.Context,
      .Client = run.Client,
      .OutPutFormat = run.OutFormat,
      .Stdout = run.Out,
  };
  if (!opts.BuildID.empty()) {
    // An id names exactly one build, so any selector flag beside it is an error; --context and
    // --ci are still allowed with it.
    if (!opts.Connector.empty() || !opts.Project.empty() || !opts.SubgraphName.empty() ||
        !opts.ConnectorName.empty()) {
      return E(run.Op, "Specify only one of ConnectorBuild ID or the selector flags at a time");
    }
    // Anything that is not a UUID, such as "not-a-uuid", fails here; an upper-case id parses and
    // is sent in canonical lower-case form.
    auto id = uuid::UUID::Parse(opts.BuildID);
    if (!id) return E(run.Op, Errorf("Invalid Connector Build ID: %w", id.error()));
    get.ConnectorBuildID = *id;
  } else {
    get.SubgraphName = opts.SubgraphName;
    get.ConnectorName = opts.ConnectorName;
    // The connector config overrides both --subgraph-name and --connector-name: with
    // --subgraph-name other and a config whose subgraph is app, the request carries app.
    if (!opts.Connector.empty()) {
      auto [doc, err] = opts.Lookups.GetConnectorConfig(opts.Connector);
      if (err) return E(run.Op, Errorf("Could not get Connector config: %w", err));
      auto name = opts.Lookups.GetSubgraphNameFromConnectorConfig(opts.Connector);
      if (!name) return E(run.Op, Errorf("Subgraph not found: %w", name.error()));
      get.SubgraphName = *name;
      get.ConnectorName = doc->Val.Definition.Val.Name.Val;
    }
    // The connector path, context name and CI flag are passed along so the project can be found
    // from more than the --project flag.
    auto project = opts.Lookups.GetProjectName(opts.Project, opts.Connector, opts.ContextName, opts.CI);
    if (!project) {
      // A missing project gets its own message telling the user to pass --project; any other
      // lookup failure is passed on as is.
      if (Is(project.error(), messages::ErrProjectNameNotFound)) return E(run.Op, messages::ProjectNameMissingErr());
      return E(run.Op, project.error());
    }
    get.ProjectName = *project;
  }
  if (Err err = qox::connector::RenderGetConnectorBuildDetailsResponse(get)) return E(run.Op, err);
  return nullptr;
}

}  // namespace qox::commands::connector::build
