/*
 * Builds a supergraph's or subgraph's connectors one after another in the cloud, then points each
 * subgraph's DataConnectorLinks and target env file at the builds. The supergraph functions read
 * each subgraph config that the supergraph lists, relative to the supergraph file, and hand it to
 * the matching subgraph function. The subgraph build reads each connector config relative to the
 * subgraph file, builds it, polls its deployment, and records its name, path, details and auth
 * header. The update side takes those outputs, finds each connector's link by name and writes the
 * targets. Each loop stops at the first error, and earlier builds or writes are not undone.
 */
#include "pkg/connector/transitive/transitive.h"

#include "pkg/configdoc/connector.h"
#include "pkg/configdoc/readers.h"
#include "pkg/configdoc/subgraph_connectors.h"
#include "pkg/connector/build_targets.h"
#include "pkg/connector/env.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/subgraph.h"

namespace qox::connector::transitive {

namespace {

// The document at path (lexically under the directory of configPath).
std::string under(const std::string& configPath, const std::string& path) {
  // For example, configPath "/p/app/subgraph.yaml" and path "connector/c2/connector.yaml" give
  // "/p/app/connector/c2/connector.yaml".
  return configdoc::GetAbsContextDirPathFromConnectorConfig(configPath, path);
}

// Null both when the subgraph has no connectors list and when the list holds no value, so callers
// treat either case as no connectors.
const types::List<types::subgraph::SubgraphConnector>* connectorsOf(const SubgraphDoc& doc) {
  const auto& c = doc.Val.Definition.Val.Connectors;
  return c && c->Val ? c->Val.get() : nullptr;
}

// The subgraph configs the supergraph lists, read one at a time: visit gets
// each until it fails.
template <class F>
Err eachSubgraph(const SupergraphDoc& supergraph, F&& visit) {
  // Without a FilePath, the empty string is passed as the base path.
  const std::string path = supergraph.FilePath.value_or("");
  for (const auto& entry : supergraph.Val.Definition.Val.Subgraphs.Val) {
    // A subgraph that cannot be read stops the walk at that entry, so later subgraphs are neither
    // read nor visited.
    auto [doc, err] = configdoc::ReadSubgraph(under(path, entry.Val));
    if (err) return err;
    // Each subgraph is moved into a shared pointer so a visitor can keep it;
    // TransitiveSubgraphBuild stores it in its output's SubgraphConfig.
    if (Err e = visit(std::make_shared<const SubgraphDoc>(std::move(*doc)))) return e;
  }
  return nullptr;
}

}  // namespace

Result<SubgraphOutput> TransitiveSubgraphBuild(const TransitiveSubgraphBuildOpts& opts) {
  const SubgraphDoc& subgraph = *opts.SubgraphConfig;
  const std::string& subgraphName = subgraph.Val.Definition.Val.Name.Val;
  const std::string subgraphPath = subgraph.FilePath.value_or("");
  SubgraphOutput out;
  out.SubgraphConfig = opts.SubgraphConfig;
  const auto* connectors = connectorsOf(subgraph);
  // No connectors list gives an output holding only the subgraph, with empty vectors.
  if (!connectors) return out;
  for (const auto& entry : *connectors) {
    const std::string path = under(subgraphPath, entry.Val.Path.Val);
    auto [doc, readErr] = configdoc::ReadConnectorConfig(path);
    // A connector config that cannot be read is returned bare, without the "building Connector"
    // wrapper that later failures get.
    if (readErr) return Fail(readErr);
    const std::string& name = doc->Val.Definition.Val.Name.Val;
    auto failed = [&](const Err& err) { return Fail(Errorf("building Connector %q in Subgraph %q failed: %w", name, subgraphName, err)); };

    opts.Logger.Info().Msgf("Building Connector %q in Subgraph %q", name, subgraphName);
    auto built = Build({.Logger = opts.Logger,
                        .Context = opts.Context,
                        .Client = opts.Client,
                        .HttpClient = opts.HttpClient,
                        .Connector = &doc->Val,
                        .ConnectorConfigPath = path,
                        .ProjectName = opts.ProjectName,
                        .SubgraphName = subgraphName,
                        .EnvVars = opts.EnvVars,
                        .EnvFiles = opts.EnvFiles});
    if (!built) return failed(built.error());
    // A build that returns no error but a nil id still fails, because there is no build to poll.
    if (built->BuildID.IsNil()) return failed(NewError("BuildID is empty"));
    // Polls the build's deployment, pausing through opts.Wait between looks; an error here ends
    // the loop after this connector has already been deployed.
    auto details = GetBuildDetailsWithRetry(opts.Context, *opts.Client, opts.Logger, built->BuildID, opts.Wait);
    if (!details) return failed(details.error());
    opts.Logger.Info().Msgf("Connector %q in Subgraph %q built successfully with ID %q", name, subgraphName,
                            built->BuildID.String());
    // The auth header and the build entry are pushed together, so ConnectorAuthHeaders[i] belongs
    // to Connectors[i], and TransitiveSubgraphUpdateTargets matches them by that index.
    out.ConnectorAuthHeaders.push_back(built->AuthHeader);
    // The stored path is the entry's as written, relative to the subgraph file, not the resolved
    // one.
    out.Connectors.push_back({.ConnectorConfigPath = entry.Val.Path.Val, .ConnectorName = name, .Details = *details});
  }
  return out;
}

Result<std::map<std::string, SubgraphOutput>> TransitiveSupergraphBuild(const TransitiveSupergraphBuildOpts& opts) {
  std::map<std::string, SubgraphOutput> out;
  Err err = eachSubgraph(*opts.SupergraphConfig, [&](std::shared_ptr<const SubgraphDoc> subgraph) -> Err {
    auto built = TransitiveSubgraphBuild({.Logger = opts.Logger,
                                          .Context = opts.Context,
                                          .Client = opts.Client,
                                          .HttpClient = opts.HttpClient,
                                          .SubgraphConfig = subgraph,
                                          .ProjectName = opts.ProjectName,
                                          .EnvVars = opts.EnvVars,
                                          .EnvFiles = opts.EnvFiles,
                                          .Wait = opts.Wait});
    if (!built) return built.error();
    // The key is the name inside the subgraph document that was read, not the supergraph's list
    // entry.
    out[subgraph->Val.Definition.Val.Name.Val] = std::move(*built);
    return nullptr;
  });
  if (err) return Fail(err);
  return out;
}

Err TransitiveSubgraphUpdateTargets(const TransitiveSubgraphUpdateTargetsOpts& opts) {
  const SubgraphDoc& subgraph = *opts.Build.SubgraphConfig;
  const std::string& subgraphName = subgraph.Val.Definition.Val.Name.Val;
  std::string target = opts.TargetEnvFilePath;
  // The flag's path is the default; with UseSubgraphEnvFile, a non-empty env file of the
  // subgraph's own replaces it, and an empty one keeps the flag's.
  if (opts.UseSubgraphEnvFile) {
    if (std::string own = subgraph::GetSubgraphEnvFilePath(subgraph); !own.empty()) target = own;
  }
  // Checked before the loop, so a subgraph with no builds also fails when neither source names a
  // file.
  if (target.empty()) return Errorf("target env file not specified for Subgraph %q", subgraphName);

  for (size_t i = 0; i < opts.Build.Connectors.size(); ++i) {
    const BuildOutput& built = opts.Build.Connectors[i];
    // Looks the built connector up again in the subgraph by its name to reach its connectors entry
    // and link name.
    auto found = configdoc::GetConnectorByName(built.ConnectorName, subgraph);
    if (!found) return found.error();
    const auto& link = found->Entry.Val.ConnectorLinkName;
    // Fails on a missing or null link name; an empty string passes this check.
    if (!link || !link->Val) {
      return Errorf("Connector %q does not have a connectorLinkName setup in Subgraph %q", built.ConnectorName,
                    subgraphName);
    }
    auto obj = GetConnectorLinkObj(*link->Val, subgraph);
    if (!obj) return obj.error();
    if (Err err = UpdateTargets({.Logger = opts.Logger,
                                 .SubgraphConfig = subgraph,
                                 .KavrelConnectorLinkObj = std::move(*obj),
                                 .TargetEnvFilePath = target,
                                 .UpdateConnectorLinkSchema = opts.UpdateConnectorLinkSchema,
                                 .AuthHeader = i < opts.Build.ConnectorAuthHeaders.size()
                                                   ? opts.Build.ConnectorAuthHeaders[i]
                                                   : std::string(),
                                 .Details = built.Details})) {
      // Targets already written for earlier connectors stay written when a later one fails.
      return err;
    }
  }
  return nullptr;
}

Err TransitiveSupergraphUpdateTargets(const TransitiveSupergraphUpdateTargetsOpts& opts) {
  // The map is walked in key order, that is by subgraph name, not in the supergraph's list order.
  for (const auto& [name, build] : opts.Builds) {
    if (Err err = TransitiveSubgraphUpdateTargets({.Logger = opts.Logger,
                                                   .Context = opts.Context,
                                                   .TargetEnvFilePath = opts.TargetEnvFilePath,
                                                   .UseSubgraphEnvFile = opts.UseSubgraphEnvFile,
                                                   .UpdateConnectorLinkSchema = opts.UpdateConnectorLinkSchema,
                                                   .Build = build})) {
      return err;
    }
  }
  return nullptr;
}

Err ValidateIfConnectorLinkNamePresentForAllConnectorsSubgraph(const SubgraphDoc& subgraph) {
  const auto* connectors = connectorsOf(subgraph);
  if (!connectors) return nullptr;
  for (const auto& entry : *connectors) {
    const auto& link = entry.Val.ConnectorLinkName;
    if (link && link->Val) continue;  // an empty name counts as given
    // Only the first entry without a link name is reported.
    return Errorf(
        "connector with path %q in subgraph %q does not specify %q. Set %q as false to continue the build without "
        "updating DataConnectorLink schemas",
        entry.Val.Path.Val, subgraph.Val.Definition.Val.Name.Val, "connectorLinkName", "update-connector-link-schema");
  }
  return nullptr;
}

Err ValidateIfConnectorLinkNamePresentForAllConnectorsSupergraph(const log::Logger& logger,
                                                                  const SupergraphDoc& supergraph) {
  (void)logger;
  // Stops at the first subgraph that cannot be read or that has an entry without a link name.
  return eachSubgraph(supergraph, [](std::shared_ptr<const SubgraphDoc> subgraph) {
    return ValidateIfConnectorLinkNamePresentForAllConnectorsSubgraph(*subgraph);
  });
}

}  // namespace qox::connector::transitive
