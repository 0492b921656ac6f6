/*
 * Builds `subgraph build apply`, which applies a subgraph build version to a project through one
 * of two GraphQL mutations and prints the supergraph build it produced. runApply resolves the
 * project from the lookup flags, asks whether the project uses a self-hosted data plane, and picks
 * applySelfHosted or applyHosted. Each of these stops the spinner only after a valid response,
 * then renders. Hosted results print as JSON, YAML or a table of build version and API URL.
 * Self-hosted results print as a simple table of both build versions and the host decoded from the
 * control-plane key.
 */
#include "commands/subgraph/build/apply.h"

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/table/tables.h"

namespace qox::commands::subgraph::build {

namespace {

using interror::E;

// The result of a hosted apply: the supergraph build it made.
struct applyBuildResp {
  std::string BuildVersion;
  std::string APIUrl;

  // The keys used when the record is printed as JSON or YAML.
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"build_version", &applyBuildResp::BuildVersion},
        types::Field{"api_url", &applyBuildResp::APIUrl},
    };
  }
};

// The control plane's own text, quoted; not passed through the sanitiser.
Err applyFailed(const Err& err) { return Errorf("Failed to apply Subgraph build: %q", err); }

Err renderApplyForSelfHosted(const RunParts& run, const std::string& supergraphVersion,
                             const std::string& subgraphVersion, const std::string& key) {
  // A key that fails to decode ends the render with that error, and nothing is printed.
  auto host = supergraph::build::DecodeControlPlaneKey(key);
  if (!host) return host.error();
  // The output format is handed to SimpleTable unchanged, unlike the hosted path, which checks it
  // here.
  return table::SimpleTable(
      {
          {"build_version", supergraphVersion},
          {"subgraph_build_version", subgraphVersion},
          {"observability_hostname", *host},
      },
      *run.Out, run.OutFormat);
}

Err renderApplyBuildOutput(const RunParts& run, const std::string& supergraphVersion, const std::string& apiURL) {
  applyBuildResp resp{.BuildVersion = supergraphVersion, .APIUrl = apiURL};
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    // A failure to print is reported as an invalid response, wrapping the print error.
    if (Err err = PrintRecord(*run.Out, resp, format == output::Kind::Json, 4)) {
      return Errorf("Invalid Subgraph build response: %w", err);
    }
    return {};
  }
  // Any format other than JSON, YAML or table is logged as an error but not returned, and the
  // table is still printed.
  if (format != output::Kind::Table) run.Logger->Error().Msg("Invalid output format, defaulting to table");
  table::RenderColoredTable(*run.Out, {}, {{"Build Version", resp.BuildVersion}, {"API URL", resp.APIUrl}});
  run.Out->flush();
  return {};
}

Err applySelfHosted(const RunParts& run, SpinnerScope& spin, const std::string& version, const std::string& project) {
  auto [resp, err] = gql::ApplySubgraphForSelfHosted(*run.Context, *run.Client, project, version);
  // The control plane's error text is quoted into the message.
  if (err) return applyFailed(err);
  // A response without the apply payload is refused as invalid even though the request itself
  // succeeded.
  auto [out, ok] = resp.GetQoxApplySubgraphForSelfHostedDataPlane().Unwrap();
  if (!ok) return NewError("Invalid apply Subgraph build response.");
  // Stopped only after a usable response, so the spinner turns during the request and is off
  // before any output.
  spin.Stop();
  return renderApplyForSelfHosted(run, out.GetSupergraph_build_version(), out.GetSubgraph_build_version(),
                                  out.GetControl_plane_key());
}

// Same steps as the self-hosted path, with the hosted mutation and the GraphQL endpoint in the
// output.
Err applyHosted(const RunParts& run, SpinnerScope& spin, const std::string& version, const std::string& project) {
  auto [resp, err] = gql::ApplySubgraphBuild(*run.Context, *run.Client, project, version);
  if (err) return applyFailed(err);
  auto [out, ok] = resp.GetQoxApplySubgraphBuild().Unwrap();
  if (!ok) return NewError("Invalid apply Subgraph build response.");
  spin.Stop();
  return renderApplyBuildOutput(run, out.GetSupergraph_build_version(), out.GetGraphql_api_endpoint());
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdApply(qox::context::ExecutionContext& ec,
                                          std::function<Err(const ApplyOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<ApplyOptions>();
  cmd->Use = "apply <subgraph-build-version>";
  cmd->Short = "Apply a Subgraph build on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Apply a Subgraph build to Project \"pet-lion-2649\"",
       "qox subgraph build apply <subgraph-build-version> --project pet-lion-2649"},
  });
  cmd->Args = commands::ExactOneArg("subgraph-build-version");
  // The lookup flags are registered when the command is built; BindRun ties them and the run parts
  // to each run.
  supergraph::build::AddLookupFlags(*cmd, opts->Lookup, /*selfHosted=*/true);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->BuildVersion = args[0];
    supergraph::build::BindRun(ec, c, opts->Run, opts->Lookup);
    return runF ? runF(*opts) : runApply(*opts);
  };
  return cmd;
}

Err runApply(const ApplyOptions& opts) {
  const RunParts& run = opts.Run;
  // The scope covers every return below, the early ones included. The build tests count one start
  // and one stop when the project is missing.
  SpinnerScope spin(run);
  auto project = supergraph::build::ResolveProject(opts.Lookup, run.Op);
  // Returned as is, without the op, unlike the errors below.
  if (!project) return project.error();
  auto selfHosted = opts.Lookup.IsSelfHosted();
  if (!selfHosted) return E(run.Op, selfHosted.error());
  Err err = *selfHosted ? applySelfHosted(run, spin, opts.BuildVersion, *project)
                        : applyHosted(run, spin, opts.BuildVersion, *project);
  if (err) return E(run.Op, err);
  return {};
}

}  // namespace qox::commands::subgraph::build
