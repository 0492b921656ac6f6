/*
 * Implements the `supergraph build diff` command. NewCmdDiff trims both version arguments into
 * DiffOptions. runDiff resolves the project, asks the API for the schema diff and builds a console
 * link, then groups the changes by level with group. JSON and YAML print the diffOut record; every
 * other format, including unrecognised ones, prints the table. Printing always comes first:
 * breaking changes then turn the run into an error, and a diff with no changes adds a note on the
 * error stream.
 */
#include "commands/supergraph/build/diff.h"

#include <optional>
#include <ostream>
#include <vector>

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "commands/supergraph/build/schema_diff.h"
#include "internal/settings.h"
#include "pkg/error/error.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/strutil/strutil.h"
#include "pkg/table/tables.h"

namespace qox::commands::supergraph::build {

namespace {

using interror::E;

// The JSON and YAML result: the changes as received, and the link.
struct diffOut {
  std::optional<std::vector<SchemaChange>> Changes;  // left out when there are none
  std::string ConsoleUrl;

  // Maps each JSON and YAML key to its member for PrintRecord; the key order here is the order
  // printed.
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"changes", &diffOut::Changes},
        types::Field{"console_url", &diffOut::ConsoleUrl},
    };
  }
};

// One row per change, breaking first, then dangerous, then non-breaking, and
// the link last; a level label shows once over its run of rows.
void showTable(const GroupedChanges& g, const std::string& link, std::ostream& out) {
  std::vector<table::Row> rows;
  for (const auto& c : g.Breaking) rows.push_back({"BREAKING", c.GetMessage()});
  for (const auto& c : g.Dangerous) rows.push_back({"DANGEROUS", c.GetMessage()});
  for (const auto& c : g.NonBreaking) rows.push_back({"NON_BREAKING", c.GetMessage()});
  // The link row is added even when there are no changes, so the table always has at least one
  // row.
  rows.push_back({"Console URL", link});
  table::RenderColoredTable(out, {}, rows, {.MergeEqualCells = true});
  out.flush();
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdDiff(qox::context::ExecutionContext& ec,
                                         std::function<Err(const DiffOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DiffOptions>();
  cmd->Use = "diff <build-version-1> <build-version-2>";
  cmd->Short = "See changes made to the GraphQL schema from one build version to another.";
  cmd->Example = commands::GetExamples({
      {"Compare changes made to the GraphQL schema from build version \"qfrr5e5jyw\" to \"g6v6nh73h0\" for Project "
       "\"pet-lion-2649\"",
       "qox supergraph build diff qfrr5e5jyw g6v6nh73h0 --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactTwoArgs("old-build-version", "new-build-version");
  AddLookupFlags(*cmd, opts->Lookup);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->OldVersion = strutil::TrimSpace(args[0]);
    opts->NewVersion = strutil::TrimSpace(args[1]);
    BindRun(ec, c, opts->Run, opts->Lookup);
    opts->ConsoleHost = settings::kConsoleHost;
    return runF ? runF(*opts) : runDiff(*opts);
  };
  return cmd;
}

Err runDiff(const DiffOptions& opts) {
  const RunParts& run = opts.Run;
  auto project = ResolveProject(opts.Lookup, run.Op);
  if (!project) return project.error();
  // The new version is passed before the old one, both here and to diffConsoleUrl below, so the
  // two calls must keep the same order.
  auto [resp, err] = gql::GenerateApiDiff(*run.Context, *run.Client, opts.NewVersion, opts.OldVersion, *project);
  if (err) return E(run.Op, messages::SanitizeApiErr(err, *project));

  diffOut result{.ConsoleUrl = diffConsoleUrl(opts.ConsoleHost, *project, opts.NewVersion, opts.OldVersion)};
  const auto diff = resp.GetGenerateApiDiff().GetGraphql_schema_diff_v1();
  // An empty change list leaves Changes unset, so the "changes" key is dropped from the record
  // rather than printed as an empty list.
  if (!diff.GetChanges().empty()) result.Changes = diff.GetChanges();
  // A grouping failure is returned without the op and before anything is printed.
  auto grouped = group(resp);
  if (!grouped) return grouped.error();

  const output::Kind format = run.OutFormat.AnyCase();
  // JSON and YAML share PrintRecord and differ only in its flag; only the error text names the
  // format.
  if (format == output::Kind::Json) {
    if (Err e = PrintRecord(*run.Out, result, true)) return Errorf("Unable to marshal JSON: %w", e);
  } else if (format == output::Kind::Yaml) {
    if (Err e = PrintRecord(*run.Out, result, false)) return Errorf("Unable to marshal YAML: %w", e);
  } else {
    showTable(*grouped, result.ConsoleUrl, *run.Out);
  }

  // Checked only after printing, so the user sees every change before the command fails; three
  // breaking changes give "Detected 3 breaking changes.".
  if (!grouped->Breaking.empty()) return Errorf("Detected %d breaking changes.", grouped->Breaking.size());
  // The note goes to ErrOut, not Out, so it never enters the JSON or YAML output. It is skipped
  // whenever any change exists.
  if (grouped->Dangerous.empty() && grouped->NonBreaking.empty()) {
    *run.ErrOut << "\nNo changes detected.\n";
    run.ErrOut->flush();
  }
  return {};
}

}  // namespace qox::commands::supergraph::build
