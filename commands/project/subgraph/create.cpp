#include "commands/project/subgraph/create.h"

#include <ostream>

#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/strutil/strutil.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/maybe_codec.h"
#include "pkg/utils/messages.h"
#include "pkg/utils/tables.h"
#include "pkg/yaml/yaml.h"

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
  auto t = utils::NewTableWriter(out);
  t->Rich({"Name", name}, {utils::GetHeaderColor(), utils::GetRowColor()});
  if (!description.empty()) t->Rich({"Description", description}, {utils::GetHeaderColor(), utils::GetRowColor()});
  t->Render();
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create <subgraph-name>";
  cmd->Short = "Create a new Subgraph in a Trelvo QOX Project";
  cmd->Example = utils::GetExamples({
      {"Create a new Subgraph \"app\" in a Project", "qox project subgraph create app --project pet-lion-2649"},
      {"Create a new Subgraph \"app\" in a Project with a description",
       "qox project subgraph create app --project pet-lion-2649 --description \"application management APIs\""},
  });
  cmd->Args = utils::ExactOneArg("subgraph-name");
  utils::AddProjectFlag(*cmd, &opts->Project);
  utils::AddDescriptionFlag(*cmd, &opts->Description, "subgraph");
  utils::AddContextAndCIFlags(*cmd, &opts->Context, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->ProjectName = [&ec, o = opts.get()] {
      return ctxutils::GetProjectNameFromFlagOrContextYAML(ec, o->Project, "", o->Context, o->CI);
    };
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

Err runCreate(const CreateOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  if (Err err = utils::ValidateName(opts.Name)) return interror::E(run.Op, err);
  auto project = opts.ProjectName();
  if (!project) return interror::E(run.Op, utils::ProjectNameMissingErr());
  auto [resp, err] =
      gql::CreateSubgraph(*run.Context, *run.Client, opts.Name, *project, utils::SomeOrNone(opts.Description));
  if (err) return interror::E(run.Op, utils::SanitizeApiErr(err, *project));
  const std::string name = resp.GetQoxCreateSubgraph().GetName();
  spin.Stop();
  run.Logger->Info().Msgf("Subgraph %q created on Project %q successfully", name, *project);

  const CreateSubgraph created{.Name = name, .Description = opts.Description};
  const std::string format = strutil::Lower(run.OutFormat);
  if (format == "json" || format == "yaml") {
    auto text = format == "json" ? types::WriteJSON(created, {.Indent = " "}) : yaml::Marshal(created);
    if (!text) return interror::E(run.Op, Errorf("Invalid Subgraph creation response: %w", text.error()));
    *run.Out << *text << "\n";
  } else {
    if (format != "table") run.Logger->Error().Msg("Invalid output format, defaulting to table");
    renderCreateSubgraphTable(*run.Out, name, opts.Description);
  }
  run.Out->flush();
  return {};
}

}  // namespace qox::commands::project::subgraph
