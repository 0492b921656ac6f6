/*
 * Implements the `supergraph build get` command. With no version, runGet lists the project's
 * builds; with one, it describes that build and its composition. Both paths turn the API's build
 * objects into buildResp through buildOf. PrintGetRecord then prints a record when it handles the
 * chosen format; otherwise each path draws its own table. The command's arguments, options, runF
 * and runGet are handed to BindGetCmd.
 */
#include "commands/supergraph/build/get.h"

#include <optional>
#include <ostream>
#include <vector>

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/table/tables.h"

namespace qox::commands::supergraph::build {

namespace {

using interror::E;

// One build: listed, or its details (with ComposedSubgraph).
struct buildResp {
  std::string Version;
  std::string Description;  // "" for none
  std::string Fqdn;
  bool IsApplied = false;  // applied to some environment
  gql::Timestamp CreatedAt;  // as received
  // In the details: "subgraph:version" of each composed subgraph build,
  // ", "-joined; left out when there are none (and in lists).
  std::optional<std::string> ComposedSubgraph;

  // Key names for the record; composedSubgraph keeps its camel case, unlike the other keys.
  static constexpr auto Fields() {
    using R = buildResp;
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"description", &R::Description},
        types::Field{"fqdn", &R::Fqdn},
        types::Field{"is_applied", &R::IsApplied},
        types::Field{"created_at", &R::CreatedAt},
        types::Field{"composedSubgraph", &R::ComposedSubgraph},
    };
  }
};

// Text form of a flag for the table cells.
const char* Bool(bool b) { return b ? "true" : "false"; }

// A build as listed or described by the control plane.
template <class B>
buildResp buildOf(const B& b) {
  // IsApplied is true when the build's applied list has any entry. A missing description becomes
  // "". ComposedSubgraph is never set here, so list records omit it.
  return {
      .Version = b.GetVersion(),
      .Description = b.GetDescription().OrElse(""),
      .Fqdn = b.GetFqdn(),
      .IsApplied = !b.GetIsApplied().empty(),
      .CreatedAt = b.GetCreated_at(),
  };
}

// Errors carry the list op name and are wrapped again with run.Op by listBuilds.
Result<std::vector<buildResp>> runListBuilds(const RunParts& run, const std::string& project) {
  auto [resp, err] = gql::ListBuildsByProjectName(*run.Context, *run.Client, project);
  if (err) {
    return Fail(E("commands.build.list.run", Errorf("Get SupergraphBuilds failed: %w", messages::SanitizeApiErr(err, project))));
  }
  std::vector<buildResp> out;
  for (const auto& b : resp.GetBuilds()) out.push_back(buildOf(b));
  return out;
}

Err listBuilds(const RunParts& run, const std::string& project) {
  auto builds = runListBuilds(run, project);
  if (!builds) return E(run.Op, builds.error());
  // When PrintGetRecord yields a value, that is the outcome of a record print and is returned;
  // otherwise the table below is drawn.
  auto printed = PrintGetRecord(run, "SupergraphBuild", [&](bool asJSON) {
    return PrintRecord(*run.Out, *builds, asJSON);
  });
  if (printed) return *printed;
  // Receives whether the list is empty and the message meant for that case, along with the table
  // drawer.
  PrintListTable(run, builds->empty(), Sprintf("No SupergraphBuilds found for Project %q", project), [&] {
    std::vector<table::Row> rows;
    for (const auto& b : *builds) {
      // Cells follow the header order; the creation time is converted to local time before
      // formatting.
      rows.push_back({b.Version, Bool(b.IsApplied), b.Fqdn, b.Description, b.CreatedAt.Local().RFC1123()});
    }
    table::RenderColoredTable(*run.Out, {"Build Version", "Is Applied", "FQDN", "Description", "Created At"}, rows);
  });
  return {};
}

Result<buildResp> runDescribe(const RunParts& run, const std::string& project, const std::string& version) {
  auto [resp, err] = gql::DescribeBuild(*run.Context, *run.Client, project, version);
  // The response is read before err is checked; front() below is reached only when
  // CheckBuildDetails accepts this error and count.
  const auto& builds = resp.GetQox_build();
  if (Err e = CheckBuildDetails(err, builds.size(), "SupergraphBuild", "commands.build.describe.run")) return Fail(e);
  buildResp d = buildOf(builds.front());
  std::string composed;
  // Joins subgraph name and version per entry; entries "app" at "a1" and "auth" at "b2" give
  // "app:a1, auth:b2".
  for (const auto& c : resp.GetQox_subgraph_composes_supergraph()) {
    if (!composed.empty()) composed += ", ";
    composed += c.GetSubgraph_build().GetSubgraph().GetName() + ":" + c.GetSubgraph_build().GetVersion();
  }
  // Stays unset when nothing was composed, so the key is dropped from the record and the table row
  // is skipped.
  if (!composed.empty()) d.ComposedSubgraph = composed;
  return d;
}

Err getSpecificBuild(const RunParts& run, const std::string& project, const std::string& version) {
  auto d = runDescribe(run, project, version);
  if (!d) return E(run.Op, d.error());
  auto printed = PrintGetRecord(run, "SupergraphBuild", [&](bool asJSON) {
    return PrintRecord(*run.Out, *d, asJSON);
  });
  if (printed) return *printed;
  const output::Kind format = run.OutFormat.AnyCase();
  // Another format gets the table without the composition, its time as
  // received.
  const bool known = format == output::Kind::Table;
  if (!known) run.Logger->Error().Msg("Invalid output format, defaulting to table.");
  // Version and FQDN always come first; the description row appears only when it is non-empty.
  std::vector<table::Row> rows = {{"Build Version", d->Version}, {"FQDN", d->Fqdn}};
  if (!d->Description.empty()) rows.push_back({"Description", d->Description});
  rows.push_back({"Is Applied", Bool(d->IsApplied)});
  rows.push_back({"Created At", known ? d->CreatedAt.Local().RFC1123() : d->CreatedAt.RFC1123()});
  if (known && d->ComposedSubgraph) rows.push_back({"Composed Subgraphs", *d->ComposedSubgraph});
  table::RenderColoredTable(*run.Out, {}, rows);
  run.Out->flush();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec, std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = "get [supergraph-build-version]";
  cmd->Short = "List SupergraphBuilds or get details of a specific one";
  cmd->Example = commands::GetExamples({
      {"View details of a SupergraphBuild in the Project \"pet-lion-2649\"",
       "qox supergraph build get <supergraph-build-version> --project pet-lion-2649"},
      {"List all SupergraphBuilds of a Project \"pet-lion-2649\"", "qox supergraph build get --project pet-lion-2649"},
  });
  BindGetCmd(ec, *cmd, opts, runF, runGet);
  cmd->Args = commands::AtMostOneObject("supergraph-build-version");
  return cmd;
}

Err runGet(const GetOptions& opts) {
  const RunParts& run = opts.Run;
  auto project = ResolveProject(opts.Lookup, run.Op);
  if (!project) return project.error();
  // An empty version lists the builds; the payload is recorded only for a single build.
  if (opts.Version.empty()) return listBuilds(run, *project);
  run.AddPayload("build_version", opts.Version);
  return getSpecificBuild(run, *project, opts.Version);
}

}  // namespace qox::commands::supergraph::build
