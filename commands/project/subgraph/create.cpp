/*
 * Builds and runs the command that creates a subgraph in a project. NewCmdCreate binds the flags
 * into shared options, and RunE fills in the name, run parts and lookups before calling runCreate,
 * or runF when a test passes one. runCreate validates the name, resolves the project from the flag
 * or the context, and sends the mutation. It then logs success and prints the created name and
 * description as JSON, YAML or a table.
 */
#include "commands/project/subgraph/create.h"

#include <ostream>

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"
#include "pkg/types/yaml.h"

namespace qox::commands::project::subgraph {

namespace {

// What `create` prints: the description is always written.
struct CreateSubgraph {
  std::string Name;
  std::string Description;

  static constexpr auto Fields() {
    using R = CreateSubgraph;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
    };
  }
};

void renderCreateSubgraphTable(std::ostream& out, const std::string& name, const std::string& description) {
  std::vector<table::Row> rows{{"Name", name}};
  // Unlike the JSON and YAML output, the table leaves out the description row when the description
  // is empty.
  if (!description.empty()) rows.push_back({"Description", description});
  table::RenderColoredTable(out, {}, rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Flags write into *opts, and the RunE lambda keeps it alive after this function returns.
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create <subgraph-name>";
  cmd->Short = "Create a new Subgraph in a Trelvo QOX Project";
  cmd->Example = commands::GetExamples({
      {"Create a new Subgraph \"app\" in a Project", "qox project subgraph create app --project pet-lion-2649"},
      {"Create a new Subgraph \"app\" in a Project with a description",
       "qox project subgraph create app --project pet-lion-2649 --description \"application management APIs\""},
  });
  cmd->Args = commands::ExactOneArg("subgraph-name");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddDescriptionFlag(*cmd, &opts->Description, "subgraph");
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

Err runCreate(const CreateOptions& opts) {
  const RunParts& run = opts.Run;
  // Started before validation, so the spinner spans the lookup and the request; on success it is
  // stopped before anything is logged or printed.
  SpinnerScope spin(run);
  if (Err err = commands::ValidateName(opts.Name)) return interror::E(run.Op, err);
  // Gives nothing when neither the flag nor the selected context names a project, which becomes
  // the project-missing error.
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) return interror::E(run.Op, messages::ProjectNameMissingErr());
  auto [resp, err] =
      gql::CreateSubgraph(*run.Context, *run.Client, opts.Name, *project, gql::SomeOrNone(opts.Description));
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, *project));
  // The printed name is the one in the reply, not opts.Name.
  const std::string name = resp.GetQoxCreateSubgraph().GetName();
  spin.Stop();
  run.Logger->Info().Msgf("Subgraph %q created on Project %q successfully", name, *project);

  const CreateSubgraph created{.Name = name, .Description = opts.Description};
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    auto text = format == output::Kind::Json ? types::WriteJSON(created, {.Indent = " "}) : types::MarshalYAML(created);
    // On a serialization failure the error is returned wrapped with the operation, and nothing is
    // printed.
    if (!text) return interror::E(run.Op, Errorf("Invalid Subgraph creation response: %w", text.error()));
    *run.Out << *text << "\n";
  } else {
    // Any other format, including an unrecognized one, logs an error line and falls back to the
    // table.
    if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table");
    renderCreateSubgraphTable(*run.Out, name, opts.Description);
  }
  run.Out->flush();
  return {};
}

}  // namespace qox::commands::project::subgraph
