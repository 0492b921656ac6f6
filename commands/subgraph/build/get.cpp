/*
 * Lists a project's subgraph builds, or shows the details of one when a version is given. runGet
 * resolves the project, then calls listBuilds or getSpecificBuild. Each of these fetches through a
 * generated GraphQL query into a small record struct, stops the spinner, and offers the record to
 * PrintGetRecord for structured output. When that does not handle the output, a colored table is
 * printed instead. The Fields tuples map each record member to the key it is printed under as JSON
 * or YAML. The spinner is created in runGet and passed down, so output starts only after it stops.
 */
#include "commands/subgraph/build/get.h"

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

namespace qox::commands::subgraph::build {

namespace {

using interror::E;

// The results of this group are written as YAML with a four-space indent.
constexpr int kYAMLIndent = 4;

// One listed subgraph build.
struct listBuildResp {
  std::string Version;
  std::string Description;  // "" for none
  std::string Subgraph;
  gql::Timestamp CreatedAt;  // as received

  static constexpr auto Fields() {
    using R = listBuildResp;
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"description", &R::Description},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"created_at", &R::CreatedAt},
    };
  }
};

// One subgraph build's details.
struct describeBuildResp {
  std::string Version;
  std::string Description;
  gql::Timestamp CreatedAt;
  std::string Subgraph;

  static constexpr auto Fields() {
    using R = describeBuildResp;
    return std::tuple{
        types::Field{"version", &R::Version},
        types::Field{"description", &R::Description},
        types::Field{"created_at", &R::CreatedAt},
        types::Field{"subgraph", &R::Subgraph},
    };
  }
};

// A query error is passed through SanitizeApiErr with the project name, then wrapped. A null
// description becomes "", and the subgraph is given by name only.
Result<std::vector<listBuildResp>> runListBuilds(const RunParts& run, const std::string& project) {
  auto [resp, err] = gql::ListSubgraphBuildsByProjectName(*run.Context, *run.Client, project);
  if (err) {
    return Fail(E("commands.build.list.run", Errorf("Get SubgraphBuilds failed: %w", messages::SanitizeApiErr(err, project))));
  }
  std::vector<listBuildResp> out;
  for (const auto& b : resp.GetBuilds()) {
    out.push_back({
        .Version = b.GetVersion(),
        .Description = b.GetDescription().OrElse(""),
        .Subgraph = b.GetSubgraph().GetName(),
        .CreatedAt = b.GetCreated_at(),
    });
  }
  return out;
}

// A fetch error is wrapped in the command's op. When PrintGetRecord returns a value, it has
// handled the output, and that value is returned as the result.
Err listBuilds(const RunParts& run, SpinnerScope& spin, const std::string& project) {
  auto builds = runListBuilds(run, project);
  if (!builds) return E(run.Op, builds.error());
  spin.Stop();
  auto printed = supergraph::build::PrintGetRecord(run, "SubgraphBuild", [&](bool asJSON) {
    return PrintRecord(*run.Out, *builds, asJSON, kYAMLIndent);
  });
  if (printed) return *printed;
  // PrintListTable receives the emptiness flag and the message for a project with no builds, along
  // with the function that renders the rows. Times are shown in local time in RFC 1123 form.
  PrintListTable(run, builds->empty(), Sprintf("No SubgraphBuild found for Project %q", project), [&] {
    std::vector<table::Row> rows;
    for (const auto& b : *builds) rows.push_back({b.Version, b.Subgraph, b.Description, b.CreatedAt.Local().RFC1123()});
    table::RenderColoredTable(*run.Out, {"Build Version", "Subgraph", "Description", "Created At"}, rows);
  });
  return {};
}

// The query error and the row count both go to CheckBuildDetails, and any error from it ends the
// describe. After that, the first row is used.
Result<describeBuildResp> runDescribe(const RunParts& run, const std::string& project, const std::string& version) {
  auto [resp, err] = gql::GetSubgraphBuildVersionDetails(*run.Context, *run.Client, project, version);
  const auto& builds = resp.GetQox_subgraph_build();
  if (Err e = supergraph::build::CheckBuildDetails(err, builds.size(), "SubgraphBuild", "commands.build.describe.run")) {
    return Fail(e);
  }
  const auto& b = builds.front();
  return describeBuildResp{
      .Version = b.GetVersion(),
      .Description = b.GetDescription().OrElse(""),
      .CreatedAt = b.GetCreated_at(),
      .Subgraph = b.GetSubgraph().GetName(),
  };
}

Err getSpecificBuild(const RunParts& run, SpinnerScope& spin, const std::string& project, const std::string& version) {
  // The version is added to the run's payload before the query runs.
  run.AddPayload("build_version", version);
  auto d = runDescribe(run, project, version);
  if (!d) return E(run.Op, d.error());
  spin.Stop();
  auto printed = supergraph::build::PrintGetRecord(run, "SubgraphBuild", [&](bool asJSON) {
    return PrintRecord(*run.Out, *d, asJSON, kYAMLIndent);
  });
  if (printed) return *printed;
  // Unlike the list path, a format left unhandled by PrintGetRecord is logged as an error here
  // before the table is shown. The table has no headers, and the Description row appears only when
  // it is non-empty.
  const output::Kind format = run.OutFormat.AnyCase();
  if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table.");
  std::vector<table::Row> rows = {{"Subgraph", d->Subgraph}, {"Build Version", d->Version}};
  if (!d->Description.empty()) rows.push_back({"Description", d->Description});
  rows.push_back({"Created At", d->CreatedAt.Local().RFC1123()});
  table::RenderColoredTable(*run.Out, {}, rows);
  run.Out->flush();
  return {};
}

}  // namespace

// BindGetCmd wires the shared flags and chooses runF or runGet. Args allows at most one positional
// version.
std::unique_ptr<cli::Command> NewCmdGet(qox::context::ExecutionContext& ec, std::function<Err(const GetOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<GetOptions>();
  cmd->Use = "get [subgraph-build-version]";
  cmd->Short = "List SubgraphBuilds or get details of a specific one";
  cmd->Example = commands::GetExamples({
      {"View details of a SubgraphBuild in the Project 'pet-lion-2649'",
       "qox subgraph build get <subgraph-build-version> --project pet-lion-2649"},
      {"List all SubgraphBuilds of a Project 'pet-lion-2649'", "qox subgraph build get --project pet-lion-2649"},
  });
  supergraph::build::BindGetCmd(ec, *cmd, opts, runF, runGet);
  cmd->Args = commands::AtMostOneObject("subgraph-build-version");
  return cmd;
}

Err runGet(const GetOptions& opts) {
  const RunParts& run = opts.Run;
  SpinnerScope spin(run);
  auto project = supergraph::build::ResolveProject(opts.Lookup, run.Op);
  if (!project) return project.error();
  if (opts.Version.empty()) return listBuilds(run, spin, *project);
  return getSpecificBuild(run, spin, *project, opts.Version);
}

}  // namespace qox::commands::subgraph::build
