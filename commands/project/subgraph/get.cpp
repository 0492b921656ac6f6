/*
 * Serves `project subgraph get`. runGet resolves the project and opens the spinner, then picks a
 * branch. With no name it fetches every subgraph and hands the rows to the shared list printer.
 * With a name it fetches that one subgraph and prints it itself as JSON, YAML or a two-column
 * table. Both branches turn each API row into a local record whose Fields() tuple sets the key
 * order of JSON and YAML, and both stop the spinner before writing anything.
 */
#include "commands/project/subgraph/get.h"

#include <optional>
#include <ostream>
#include <vector>

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/table/tables.h"
#include "pkg/types/yaml.h"

namespace qox::commands::project::subgraph {

namespace {

// One listed subgraph.
struct ListSubgraph {
  std::string Name;
  std::optional<std::string> Description;  // left out when empty
  gql::Timestamp CreatedAt;                // local time

  // The tuple order is the key order in JSON and YAML: name, description, created_at here, while
  // DescribeSubgraph puts created_at first, as the tests expect.
  static constexpr auto Fields() {
    using R = ListSubgraph;
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"created_at", &R::CreatedAt},
    };
  }
};

// One subgraph's details.
struct DescribeSubgraph {
  gql::Timestamp CreatedAt;                // local time
  std::optional<std::string> Description;  // left out when empty
  std::string Name;

  static constexpr auto Fields() {
    using R = DescribeSubgraph;
    return std::tuple{
        types::Field{"created_at", &R::CreatedAt},
        types::Field{"description", &R::Description},
        types::Field{"name", &R::Name},
    };
  }
};

// Null and empty both become nullopt, so the description is left out of JSON and YAML and shows as
// a blank cell or a missing row in tables; a blank but non-empty text such as two spaces is kept.
std::optional<std::string> NonEmpty(const gql::Maybe<std::string>& text) {
  std::string s = text.OrElse("");
  if (s.empty()) return std::nullopt;
  return s;
}

void listSubgraphTable(std::ostream& out, const std::vector<ListSubgraph>& rows) {
  std::vector<table::Row> body;
  // RFC1123 drops fractional seconds: 2024-03-01T10:00:00.123456 shows as "Fri, 01 Mar 2024
  // 10:00:00 UTC" in the tests.
  for (const auto& r : rows) body.push_back({r.Name, r.Description.value_or(""), r.CreatedAt.RFC1123()});
  table::RenderColoredTable(out, {"Name", "Description", "Created At"}, body);
}

void renderDescribeSubgraphTable(std::ostream& out, const DescribeSubgraph& d) {
  std::vector<table::Row> rows = {{"Created At", d.CreatedAt.RFC1123()}};
  if (d.Description) rows.push_back({"Description", *d.Description});
  rows.push_back({"Name", d.Name});
  // Empty headers: each row is a label and its value.
  table::RenderColoredTable(out, {}, rows);
}

Err listSubgraphs(const GetOptions& opts, SpinnerScope& spin, const std::string& project) {
  const RunParts& run = opts.Run;
  auto [resp, err] = gql::ListSubgraph(*run.Context, *run.Client, project);
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, ""));
  std::vector<ListSubgraph> rows;
  for (const auto& s : resp.GetQox_subgraph()) {
    rows.push_back({.Name = s.GetName(), .Description = NonEmpty(s.GetDescription()),
                    .CreatedAt = s.GetCreated_at().Local()});
  }
  // Stopped before any output so the spinner does not write over the list or the empty notice.
  spin.Stop();
  // In the tests an empty list prints "[]" for JSON and YAML, while the table format writes
  // nothing to stdout and logs this message at info.
  return PrintList(run, rows, Sprintf("No Subgraphs found for Project %q", project),
                   [&] { listSubgraphTable(*run.Out, rows); });
}

Err getSubgraph(const GetOptions& opts, SpinnerScope& spin, const std::string& project) {
  const RunParts& run = opts.Run;
  auto [resp, err] = gql::DescribeSubgraph(*run.Context, *run.Client, project, opts.Name);
  if (err) return interror::E(run.Op, messages::SanitizeApiErr(err, ""));
  const auto& found = resp.GetQox_subgraph();
  // An empty result is how an unknown name comes back; it becomes a not-found error and nothing is
  // printed.
  if (found.empty()) return interror::E(run.Op, messages::SubgraphNotFoundInProjectErr(opts.Name, project));
  const auto& s = found.front();
  const DescribeSubgraph d{
      .CreatedAt = s.GetCreated_at().Local(), .Description = NonEmpty(s.GetDescription()), .Name = s.GetName()};
  spin.Stop();
  // Unlike the list path, an unknown format such as xml falls to the table here without the
  // invalid-format notice.
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json) {
    auto text = types::WriteJSON(d, {.Indent = " "});
    if (!text) return interror::E(run.Op, Errorf("Unable to parse subgraph to json %w", text.error()));
    *run.Out << *text << "\n";
  } else if (format == output::Kind::Yaml) {
    auto text = types::MarshalYAML(d);
    if (!text) return interror::E(run.Op, Errorf("Unable to parse subgraph to yaml %w", text.error()));
    *run.Out << *text << "\n";
  } else {
    renderDescribeSubgraphTable(*run.Out, d);
  }
  run.Out->flush();
  return {};
}

}  // namespace

// opts is shared with the RunE lambda, so the flag pointers bound below stay valid as long as the
// command does; ec is captured by reference and must outlive it. When runF is set it receives the
// filled options instead of runGet.
std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec,
                                        std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = "get [subgraph-name]";
  cmd->Short = "List Subgraphs for a Trelvo QOX Project or get details of a specific one";
  cmd->Example = commands::GetExamples({
      {"List all Subgraphs for a Project", "qox project subgraph get --project pet-lion-2649"},
      {"View details of a Subgraph \"app\" in a Project", "qox project subgraph get app --project pet-lion-2649"},
  });
  // A second name fails with "Too many args. Only one Subgraph can be specified at a time".
  cmd->Args = commands::AtMostOneObject("Subgraph");
  commands::AddProjectFlag(*cmd, &opts->Project);
  commands::AddContextAndCIFlags(*cmd, &opts->ContextName, &opts->CI);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // Filled at run time, after flags are parsed; an empty Name selects the list branch.
    opts->Name = args.empty() ? "" : args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    return runF ? runF(*opts) : runGet(*opts);
  };
  return cmd;
}

Err runGet(const GetOptions& opts) {
  SpinnerScope spin(opts.Run);
  // No project from either the flag or the context ends with ProjectNameMissingErr before any
  // request is sent.
  auto project = opts.Lookups.GetProjectName(opts.Project, "", opts.ContextName, opts.CI);
  if (!project) return interror::E(opts.Run.Op, messages::ProjectNameMissingErr());
  if (opts.Name.empty()) return listSubgraphs(opts, spin, *project);
  return getSubgraph(opts, spin, *project);
}

}  // namespace qox::commands::project::subgraph
