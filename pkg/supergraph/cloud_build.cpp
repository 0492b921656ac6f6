/*
 * Creates supergraph builds on the hosted service and for self-hosted data planes, and turns the
 * answers into results for the command. CloudBuild and BuildForSelfHosted first read the project's
 * environment and metadata through getMetadataAndEnv, write the metadata as build JSON and send
 * it; the compose functions send subgraph versions parsed from "name:version" texts instead. Each
 * API error goes through SanitizeApiErr with the project name, and an answer without its result
 * object is reported as an invalid response. The self-hosted variants then decode the two returned
 * artifacts and write them into the output directory before returning their summary.
 */
#include "pkg/supergraph/cloud_build.h"

#include <ostream>

#include "internal/settings.h"
#include "pkg/gql/maybe.h"
#include "pkg/gql/warnings.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/supergraph/local_build.h"
#include "pkg/table/tables.h"
#include "pkg/urls/urls.h"

namespace qox::supergraph {

namespace {

// Used by CloudBuild, ComposeSupergraphBuild and BuildForSelfHosted; the self-hosted compose path
// reports its own text.
const char* const kInvalidBuildResponse = "Internal error occurred. Invalid Supergraph build response";

// Decodes the two artifacts of a self-hosted answer, then writes them; the
// engine metadata is never written by these builds.
Err writeSelfHostedArtifacts(const std::string& kavrel64, const std::string& auth64, const std::string& outputDir) {
  auto kavrel = Base64Decode(kavrel64);
  if (!kavrel) return kavrel.error();
  auto auth = Base64Decode(auth64);
  if (!auth) return auth.error();
  if (Err err = writeEngineArtifacts(*kavrel, *auth, "", outputDir)) {
    // %w keeps the write error reachable for callers that match on it, and %q quotes the directory
    // in the message.
    return Errorf("failed writing to %q: %w", outputDir, err);
  }
  return nullptr;
}

}  // namespace

// These four getters take different generated output types, but each returns gql::WarningTexts of
// that output's warnings.
std::vector<std::string> getWarnings(const gql::CreateBuildQoxCreateBuildQoxCreateBuildOutput& out) {
  return gql::WarningTexts(out.GetWarnings());
}

std::vector<std::string> getWarningsForComposeBuild(
    const gql::ComposeSubgraphBuildQoxComposeSupergraphBuildQoxComposeSupergraphBuildOutput& out) {
  return gql::WarningTexts(out.GetWarnings());
}

std::vector<std::string> getWarningsForSelfHosted(
    const gql::
        CreateSupergraphBuildForSelfHostedQoxCreateBuildForSelfHostedDataPlaneQoxCreateBuildForSelfHostedDataPlaneOutput&
            out) {
  return gql::WarningTexts(out.GetWarnings());
}

std::vector<std::string> getWarningsForComposeBuildForSelfHosted(
    const gql::
        ComposeSupergraphBuildForSelfHostedQoxComposeSupergraphBuildForSelfHostedDataPlaneQoxComposeSupergraphBuildForSelfHostedDataPlaneOutput&
            out) {
  return gql::WarningTexts(out.GetWarnings());
}

// The project name is checked first, so a config without a project fails before any env file or
// metadata is read; the environment is then built from overrides and the config, and the metadata
// last.
Result<MetadataAndEnv> getMetadataAndEnv(const CreateCloudBuildParams& params) {
  if (params.ProjectName.empty()) {
    // A config with no file path is named as an empty quoted string.
    return Fail(Errorf("Supergraph config file %q must have a project to build Supergraph on Trelvo QOX",
                       params.SupergraphConfig.FilePath.value_or("")));
  }
  auto env = ConstructSupergraphBuildEnvVars(params.OverrideEnvVars, params.OverrideEnvFiles, params.Logger,
                                             params.SupergraphConfig);
  if (!env) return Fail(env.error());
  auto [md, err] = ConstructMetadata(params.Logger, params.SupergraphConfig);
  if (err) return Fail(err);
  return MetadataAndEnv{.Metadata = std::move(md), .Env = std::move(*env)};
}

// Project and description are read only when the answer includes a build; without a project name
// no console link is made, so all three values may come back empty.
std::tuple<std::string, std::string, std::string> additionalBuildDetails(
    const std::string& consoleHost, const gql::CreateBuildQoxCreateBuildQoxCreateBuildOutput& out) {
  std::string project, link, description;
  if (auto [build, ok] = out.GetBuild().Unwrap(); ok) {
    project = build.GetProject().GetName();
    description = build.GetDescription().OrElse("");
  }
  if (!project.empty()) link = qox::urls::GetConsoleURLBuild(consoleHost, project, out.GetBuild_version());
  return {project, link, description};
}

// On failure only Error is set, but from the metadata step onward r.Metadata is filled too, so a
// caller keeps the built metadata even when serialisation or the API call fails.
CloudBuildResult CloudBuild(const CreateCloudBuildParams& params) {
  CloudBuildResult r;
  auto in = getMetadataAndEnv(params);
  if (!in) {
    r.Error = in.error();
    return r;
  }
  r.Metadata = std::move(in->Metadata);
  auto mdJSON = metadata::WriteBuildJSON(r.Metadata);
  if (!mdJSON) {
    r.Error = Errorf("Error parsing metadata: %w", mdJSON.error());
    return r;
  }
  // in->Env is moved into the request and must not be read after this call.
  auto [resp, err] = gql::CreateBuild(params.Context, *params.ZyvClient, params.ProjectName, "default",
                                      qox::gql::SomeOrNone(params.Description), *mdJSON, {}, {},
                                      qox::gql::Some(false), qox::gql::Some(std::move(in->Env)));
  if (err) {
    r.Error = qox::messages::SanitizeApiErr(err, params.ProjectName);
    return r;
  }
  // A missing create-build object is reported as an invalid response rather than treated as a
  // success with empty fields.
  auto [out, ok] = resp.GetQoxCreateBuild().Unwrap();
  if (!ok) {
    r.Error = NewError(kInvalidBuildResponse);
    return r;
  }
  auto [project, link, description] = additionalBuildDetails(params.ConsoleHost, out);
  params.Logger.Info().Msg("SupergraphBuild created on Trelvo QOX successfully");
  r.Resp = CreateCloudBuildResp{.BuildVersion = out.GetBuild_version(),
                                .BuildURL = out.GetGraphql_api_endpoint(),
                                .ProjectName = project,
                                .ConsoleURL = link,
                                .Description = description,
                                .BuildWarnings = getWarnings(out)};
  return r;
}

// The Description row is added only when the text is non-empty; the flush makes the table appear
// before any later output.
void RenderCreateCloudBuildTable(std::ostream& out, const CreateCloudBuildResp& resp) {
  std::vector<qox::table::Row> rows{
      {"Build Version", resp.BuildVersion},
      {"API URL", resp.BuildURL},
      {"Console URL", resp.ConsoleURL},
      {"Project Name", resp.ProjectName},
  };
  if (!resp.Description.empty()) rows.push_back({"Description", resp.Description});
  qox::table::RenderColoredTable(out, {}, rows);
  out.flush();
}

// Each entry is split at its first colon, so "users:v2:beta" gives the name "users" and the
// version "v2:beta". One entry without a colon fails the whole list, and an empty name or version
// is passed on as it is.
Result<std::vector<gql::QoxSubgraphWithVersion>> getTransformSubgraphsWithBuildVersion(
    const std::vector<std::string>& subgraphVersions) {
  std::vector<gql::QoxSubgraphWithVersion> out;
  out.reserve(subgraphVersions.size());
  for (const std::string& text : subgraphVersions) {
    auto colon = text.find(':');
    if (colon == std::string::npos) {
      return Fail(
          Errorf("Invalid format for subgraph version %q. Specify it as <subgraph name>:<subgraph version>.", text));
    }
    out.push_back({.Subgraph_name = text.substr(0, colon), .Subgraph_version = text.substr(colon + 1)});
  }
  return out;
}

// Unlike CloudBuild, the console URL is built from the fixed settings host and the given project
// name, and the result's description is always empty.
Result<CreateCloudBuildResp> ComposeSupergraphBuild(const runctx::Context& ctx, const gql::Client& client,
                                                    const std::string& projectName, const std::string& baseVersion,
                                                    const std::string& description,
                                                    const std::vector<std::string>& subgraphVersions) {
  auto subgraphs = getTransformSubgraphsWithBuildVersion(subgraphVersions);
  if (!subgraphs) return Fail(subgraphs.error());
  auto [resp, err] =
      gql::ComposeSubgraphBuild(ctx, client, projectName, gql::Slice(std::move(*subgraphs)),
                                qox::gql::SomeOrNone(baseVersion), qox::gql::SomeOrNone(description));
  if (err) return Fail(qox::messages::SanitizeApiErr(err, projectName));
  auto [out, ok] = resp.GetQoxComposeSupergraphBuild().Unwrap();
  if (!ok) return Fail(NewError(kInvalidBuildResponse));
  return CreateCloudBuildResp{.BuildVersion = out.GetSupergraph_build_version(),
                              .BuildURL = out.GetGraphql_api_endpoint(),
                              .ProjectName = projectName,
                              .ConsoleURL = qox::urls::GetConsoleURLBuild(settings::kConsoleHost, projectName,
                                                                           out.GetSupergraph_build_version()),
                              .Description = "",
                              .BuildWarnings = getWarningsForComposeBuild(out)};
}

// The summary and warnings are taken from the answer before the artifacts are written; if writing
// fails, only the error is returned and the summary is dropped.
Result<SelfHostedBuildResult> BuildForSelfHosted(const std::string& outputDir, const CreateCloudBuildParams& params) {
  auto in = getMetadataAndEnv(params);
  if (!in) return Fail(in.error());
  auto mdJSON = metadata::WriteBuildJSON(in->Metadata);
  if (!mdJSON) return Fail(Errorf("Error parsing metadata: %w", mdJSON.error()));
  auto [resp, err] = gql::CreateSupergraphBuildForSelfHosted(params.Context, *params.ZyvClient, *mdJSON,
                                                             params.ProjectName, qox::gql::Some(std::move(in->Env)),
                                                             qox::gql::SomeOrNone(params.Description));
  if (err) return Fail(qox::messages::SanitizeApiErr(err, params.ProjectName));
  // A null result is a failure: an empty summary with success would hide
  // that no build came back and nothing was written.
  auto [out, ok] = resp.GetQoxCreateBuildForSelfHostedDataPlane().Unwrap();
  if (!ok) return Fail(NewError(kInvalidBuildResponse));
  SelfHostedBuildResult r{.Warnings = getWarningsForSelfHosted(out),
                          .BuildVersion = out.GetBuild_version(),
                          .OutputDir = outputDir,
                          .ControlPlaneKey = out.GetControl_plane_key()};
  if (Err werr = writeSelfHostedArtifacts(out.GetKavrel(), out.GetAuth_config(), outputDir)) return Fail(werr);
  return r;
}

// When useApplied is false no value is sent at all, rather than an explicit false.
Result<SelfHostedBuildResult> ComposeBuildForSelfHosted(const runctx::Context& ctx, const std::string& projectName,
                                                        const std::string& baseVersion, const std::string& description,
                                                        bool useApplied,
                                                        const std::vector<std::string>& subgraphVersions,
                                                        const std::string& outputDir, const gql::Client& client) {
  auto subgraphs = getTransformSubgraphsWithBuildVersion(subgraphVersions);
  if (!subgraphs) return Fail(subgraphs.error());
  auto [resp, err] = gql::ComposeSupergraphBuildForSelfHosted(
      ctx, client, projectName, useApplied ? qox::gql::Some(true) : qox::gql::Maybe<bool>(),
      qox::gql::SomeOrNone(baseVersion), gql::Slice(std::move(*subgraphs)), qox::gql::SomeOrNone(description));
  if (err) return Fail(qox::messages::SanitizeApiErr(err, projectName));
  auto [out, ok] = resp.GetQoxComposeSupergraphBuildForSelfHostedDataPlane().Unwrap();
  // This path has its own error text, so a failure here can be told apart from the other builds'
  // invalid responses.
  if (!ok) return Fail(NewError("Internal error occurred. Invalid Supergraph compose build response"));
  SelfHostedBuildResult r{.Warnings = getWarningsForComposeBuildForSelfHosted(out),
                          .BuildVersion = out.GetSupergraph_build_version(),
                          .OutputDir = outputDir,
                          .ControlPlaneKey = out.GetControl_plane_key()};
  if (Err werr = writeSelfHostedArtifacts(out.GetKavrel(), out.GetAuth_config(), outputDir)) return Fail(werr);
  return r;
}

}  // namespace qox::supergraph
