/*
 * Builds and runs `project create`. RunE fills CreateOptions from the arguments and the run, then
 * calls either runF or runCreate. runCreate sends one CreateProject request with the optional
 * data-plane id, plan and name. It reads the created project's name from the response and prints
 * it with its console address, as a JSON or YAML record through CreateDisplay or as a table. It
 * ends with a hint on stderr.
 */
#include "commands/project/create.h"

#include <ostream>

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/gql/record_codec.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"
#include "pkg/types/yaml.h"
#include "pkg/urls/urls.h"

namespace qox::commands::project {

namespace {

// What `project create` prints.
struct CreateDisplay {
  std::string Name;
  std::string ConsoleURL;

  // Lists each printed key with its member; PrintRecord serializes a CreateDisplay through these
  // pairs, so the JSON and YAML keys are "name" and "console_url".
  static constexpr auto Fields() {
    using R = CreateDisplay;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"console_url", &R::ConsoleURL},
    };
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const CreateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<CreateOptions>();
  cmd->Use = "create [project-name]";
  cmd->Short = "Create a new Project on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Create a Project on Trelvo QOX with auto-generated name", "qox project create"},
      {"Create a Project with name \"test-project\" on Trelvo QOX", "qox project create test-project"},
  });
  cmd->Args = commands::MaximumNArgs(1, "project-name");
  cmd->Flags().Var(&opts->DataPlaneID, "data-plane-id", "The QOX instance where the Project should be hosted");
  cmd->Flags().StringVar(&opts->Plan, "plan", "", "QOX Project plan");
  // --data-plane-id and --plan cannot both be given; the parser rejects that before RunE runs.
  cmd->MarkFlagsMutuallyExclusive({"data-plane-id", "plan"});
  // opts is shared with the lambda, so it lives as long as the command does; ec is captured by
  // reference and must outlive the command. opts is refilled on each run.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args.empty() ? "" : args[0];
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : runCreate(*opts);
  };
  return cmd;
}

void WriteToTableCreate(std::ostream& out, const std::string& name, const std::string& consoleURL) {
  table::RenderColoredTable(out, {}, {{"Name", name}, {"Console URL", consoleURL}});
}

Err runCreate(const CreateOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  gql::Maybe<uuid::UUID> qoxID;
  // The data-plane id is sent only when the flag was set; otherwise qoxID stays empty.
  if (opts.DataPlaneID.Value) qoxID = gql::Some(uuid::UUID(opts.DataPlaneID.Value->bytes));
  // Plan and Name go through SomeOrNone; an empty Name lets the control plane pick the name, as
  // CreateOptions notes.
  auto [resp, err] = gql::CreateProject(*run.Context, *run.Client, qoxID, gql::SomeOrNone(opts.Plan),
                                        gql::SomeOrNone(opts.Name));
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, ""));
  // Expect yields the created project, or an error carrying this message when the response has
  // none.
  auto [created, missing] = resp.GetQoxCreateProjectV2().Expect("Invalid Project creation response");
  if (missing) return interror::E(run.Op, missing);

  const std::string name = created.GetName();
  const std::string consoleURL = urls::GetConsoleURL(run.ConsoleHost, name);
  // The payload is recorded only for a non-empty name.
  if (!name.empty()) run.AddPayload("project_name", name);
  run.Logger->Info().Msgf("Project %q created on Trelvo QOX successfully", name);

  spin.Stop();
  const CreateDisplay display{.Name = name, .ConsoleURL = consoleURL};
  const output::Kind format = run.OutFormat.AnyCase();
  // Only JSON and YAML print a record. Table, and any other format, prints the table; for any
  // other format an error is logged first, so an unknown value such as "csv" still prints a table.
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    if (Err e = PrintRecord(*run.Out, display, format == output::Kind::Json)) {
      return interror::E(run.Op, Errorf("Invalid Project creation response: %w", e));
    }
  } else {
    if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table");
    WriteToTableCreate(*run.Out, name, consoleURL);
  }
  run.Out->flush();
  // The hint goes to ErrOut, so stdout holds only the record or the table.
  hints::WriteHint(*run.ErrOut, Sprintf("Set project to context: qox context set project %s", name));
  return {};
}

}  // namespace qox::commands::project
