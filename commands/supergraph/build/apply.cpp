/*
 * Runs the apply command: it resolves the project, asks the lookups whether the data plane is
 * self-hosted, then sends one of two apply mutations and prints what comes back. runApply holds a
 * spinner for the request, and each branch stops it only once the request has succeeded, before
 * writing any output. The hosted branch prints the GraphQL endpoint, as a JSON or YAML record or
 * else as a table. The self-hosted branch decodes the returned control-plane key into an
 * observability host name and prints that. Helper errors are wrapped under run.Op, and the success
 * line is logged only after output succeeded.
 */
#include "commands/supergraph/build/apply.h"

#include "commands/common/flags.h"
#include "commands/common/output.h"
#include "pkg/error/error.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/table/tables.h"

namespace qox::commands::supergraph::build {

namespace {

using interror::E;

// The result of a hosted apply.
struct applyBuildResp {
  // Filled from the apply metadata's GraphQL API endpoint.
  std::string GqlURL;

  // The key list PrintRecord uses for this record: GqlURL is written as api_url.
  static constexpr auto Fields() { return std::tuple{types::Field{"api_url", &applyBuildResp::GqlURL}}; }
};

// The version goes into the run's payload before the request, so it is recorded even when the
// request fails.
Result<applyBuildResp> runHosted(const RunParts& run, const std::string& version, const std::string& project) {
  constexpr const char* op = "commands.build.apply.run";
  run.AddPayload("build_version", version);
  auto [resp, err] = gql::ApplyBuild(*run.Context, *run.Client, version, project);
  // The API error is sanitized for the project before it is wrapped under op.
  if (err) return Fail(E(op, Errorf("Failed to apply SupergraphBuild: %w", messages::SanitizeApiErr(err, project))));
  // A response whose apply metadata does not unwrap is refused rather than read.
  auto [out, ok] = resp.GetQoxApplyMetadata().Unwrap();
  if (!ok) return Fail(E(op, "Invalid apply SupergraphBuild response"));
  return applyBuildResp{.GqlURL = out.GetGraphql_api_endpoint()};
}

// The control-plane key of the self-hosted data plane.
Result<std::string> runForSelfHosted(const RunParts& run, const std::string& version, const std::string& project) {
  constexpr const char* op = "commands.build.apply.runForSelfHosted";
  run.AddPayload("build_version", version);
  auto [resp, err] = gql::ApplySupergraphBuildForSelfHosted(*run.Context, *run.Client, version, project);
  if (err) return Fail(E(op, Errorf("Failed to apply SupergraphBuild: %w", messages::SanitizeApiErr(err, project))));
  // Same guard as the hosted path: without the metadata there is no key to return.
  auto [out, ok] = resp.GetQoxApplySupergraphForSelfHostedDataPlane().Unwrap();
  if (!ok) return Fail(E(op, "Invalid apply SupergraphBuild response"));
  return out.GetControl_plane_key();
}

// Runs three steps (request, decode, print), each stopping at the first failure. The spinner is
// stopped only when the first two have succeeded.
Err applySelfHosted(const RunParts& run, SpinnerScope& spin, const std::string& version, const std::string& project) {
  auto key = runForSelfHosted(run, version, project);
  if (!key) return E(run.Op, key.error());
  // The key holds the host name as base64 text; a decode failure returns under run.Op and nothing
  // is printed.
  auto host = DecodeControlPlaneKey(*key);
  if (!host) return E(run.Op, host.error());
  spin.Stop();
  if (Err err = table::SimpleTable({{"observability_hostname", *host}}, *run.Out, run.OutFormat)) {
    return E(run.Op, err);
  }
  return {};
}

Err applyHosted(const RunParts& run, SpinnerScope& spin, const std::string& version, const std::string& project) {
  auto resp = runHosted(run, version, project);
  if (!resp) return E(run.Op, resp.error());
  spin.Stop();
  // json and yaml print a record. table, and any other format after a warning, fall through to the
  // colored table.
  const output::Kind format = run.OutFormat.AnyCase();
  if (format == output::Kind::Json || format == output::Kind::Yaml) {
    if (Err err = PrintRecord(*run.Out, *resp, format == output::Kind::Json)) {
      return E(run.Op, Errorf("Invalid SupergraphBuild apply response: %w", err));
    }
    return {};
  }
  if (format != output::Kind::Table) run.Logger->Warn().Msg("Invalid output format, defaulting to table");
  table::RenderColoredTable(*run.Out, {}, {{"API URL", resp->GqlURL}});
  // Flushed so the table is out before runApply logs its success line.
  run.Out->flush();
  return {};
}

}  // namespace

// The options live in a shared_ptr captured by RunE, so the bound flag fields outlive this
// function. When runF is set, it is called instead of runApply with the same options.
std::unique_ptr<cli::Command> NewCmdApply(qox::context::ExecutionContext& ec,
                                          std::function<Err(const ApplyOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<ApplyOptions>();
  cmd->Use = "apply <supergraph-build-version>";
  cmd->Short = "Apply a SupergraphBuild to its Project on Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Apply a SupergraphBuild to a Project \"pet-lion-2649\"",
       "qox supergraph build apply <supergraph-build-version> --project pet-lion-2649"},
  });
  // The single argument becomes BuildVersion unchanged.
  cmd->Args = commands::ExactOneArg("supergraph-build-version");
  // selfHosted=true also registers --self-hosted-data-plane for this command.
  AddLookupFlags(*cmd, opts->Lookup, /*selfHosted=*/true);
  // ec is captured by reference, so the execution context must outlive the command.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->BuildVersion = args[0];
    // Bound inside RunE, after parsing, so Changed("self-hosted-data-plane") reflects the actual
    // command line.
    BindRun(ec, c, opts->Run, opts->Lookup);
    return runF ? runF(*opts) : runApply(*opts);
  };
  return cmd;
}

Err runApply(const ApplyOptions& opts) {
  const RunParts& run = opts.Run;
  // The project is resolved before the self-hosted check, so a missing project is reported first
  // and returned without an extra op wrap.
  auto project = ResolveProject(opts.Lookup, run.Op);
  if (!project) return project.error();
  auto selfHosted = opts.Lookup.IsSelfHosted();
  if (!selfHosted) return E(run.Op, selfHosted.error());
  // The spinner is scoped to the rest of this function; branches stop it early before printing.
  SpinnerScope spin(run);
  Err err = *selfHosted ? applySelfHosted(run, spin, opts.BuildVersion, *project)
                        : applyHosted(run, spin, opts.BuildVersion, *project);
  if (err) return err;
  // Reached only when the chosen branch returned no error.
  run.Logger->Info().Msgf("SupergraphBuild version %q applied to project %q successfully", opts.BuildVersion, *project);
  return {};
}

}  // namespace qox::commands::supergraph::build
