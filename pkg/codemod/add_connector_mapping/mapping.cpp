/*
 * Lets a caller choose, for each DataConnectorLink of a subgraph config, which connector config
 * backs it, and writes that choice as a `connectors` entry. New reads every subgraph reachable
 * from the given supergraphs into subgraphContent_ and lists each path once in subgraphPaths_.
 * GetConnectorLinks and GetSuggestedConnectorConfigs supply the questions, and SetMapping records
 * the answers. Apply edits the parsed documents in memory before it writes any file.
 */
#include "pkg/codemod/add_connector_mapping/mapping.h"

#include "pkg/codemod/connector_dirs.h"
#include "pkg/codemod/utils.h"
#include "pkg/codemod/write_yaml.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/yaml.h"

namespace qox::codemod::add_connector_mapping {

namespace {
using projectdir::Dir;
}  // namespace

Result<Change> Change::New(const std::vector<std::string>& supergraphs) {
  Change c;
  // When called, the callback records a path only if subgraphContent_ has no entry for it yet, so
  // a subgraph reached from several supergraphs is listed once.
  Err err = ReadIncludedSubgraphs(supergraphs, c.subgraphContent_, [&c](const std::string&, const std::string& path) {
    if (!c.subgraphContent_.count(path)) c.subgraphPaths_.push_back(path);
  });
  if (err) return Fail(err);
  return c;
}

std::string Change::GetSubgraphName(const std::string& subgraphConfig) const {
  auto it = subgraphContent_.find(subgraphConfig);
  // An unknown config yields an empty name rather than an error.
  return it == subgraphContent_.end() ? "" : it->second.Val.Definition.Val.Name.Val;
}

Result<std::vector<std::string>> Change::GetConnectorLinks(const std::string& subgraphConfig) const {
  auto md = subgraph::ConstructSubgraphMetadata(subgraphConfig);
  if (!md) return Fail(Errorf("construct metadata for Subgraph %q: %w", subgraphConfig, md.error()));
  std::vector<std::string> named;
  // Collects the link names already claimed by a `connectors` entry of the parsed document; a
  // missing list or a missing entry name claims nothing.
  if (auto it = subgraphContent_.find(subgraphConfig); it != subgraphContent_.end()) {
    const auto& connectors = it->second.Val.Definition.Val.Connectors;
    if (connectors && connectors->Val)
      for (const auto& e : *connectors->Val)
        if (e.Val.ConnectorLinkName && e.Val.ConnectorLinkName->Val) named.push_back(*e.Val.ConnectorLinkName->Val);
  }
  std::vector<std::string> out;
  for (const auto& obj : md->Objects.Val) {
    if (obj.Val.Kind.Val != "DataConnectorLink") continue;
    const auto& def = obj.Val.Definition;
    // A DataConnectorLink without a name cannot be mapped, so it never appears in the result.
    if (!def || !def->Val || !def->Val->Name || !def->Val->Name->Val) continue;
    const std::string& name = *def->Val->Name->Val;
    if (std::find(named.begin(), named.end(), name) == named.end()) out.push_back(name);
  }
  return out;
}

Result<std::vector<std::string>> Change::GetSuggestedConnectorConfigs(const std::string& dir) {
  auto files = GetConnectorFiles(dir);
  if (!files) return Fail(Errorf("read %q: %w", dir, files.error()));
  return *files;
}

void Change::SetMapping(const std::string& subgraphConfig, const std::string& linkName,
                        const std::string& connectorConfig) {
  // The key is the pair (subgraph config, link), so answering the same link twice keeps only the
  // last connector config.
  subgraphPathToLinkMapping_[{subgraphConfig, linkName}] = connectorConfig;
}

Err Change::Apply() {
  // Mappings are visited in key order, sorted by subgraph path and then by link name. All of them
  // are applied before any file is written, so an error in this loop leaves every file untouched.
  for (const auto& [key, connectorConfig] : subgraphPathToLinkMapping_) {
    const auto& [path, link] = key;
    // The entry stores the connector config relative to the subgraph config's directory. For
    // example, a subgraph at app/subgraph.yaml and a connector at app/connector/pg/connector.yaml
    // give connector/pg/connector.yaml.
    auto rel = fsutil::RelPath(Dir(path), connectorConfig);
    if (!rel) return rel.error();
    const std::string stored = *rel;
    auto& def = subgraphContent_[path].Val.Definition.Val;
    if (!def.Connectors || !def.Connectors->Val) def.Connectors = types::SrcInfoPtr(types::List<types::subgraph::SubgraphConnector>{});
    auto& list = *def.Connectors->Val;
    if (!list.IsSet()) list = types::List<types::subgraph::SubgraphConnector>::Of({});
    // `named` means some entry already carries this link name; `listed` means some entry already
    // points at this connector path.
    bool named = false, listed = false;
    for (const auto& e : list) {
      if (e.Val.ConnectorLinkName && e.Val.ConnectorLinkName->Val && *e.Val.ConnectorLinkName->Val == link) named = true;
      if (e.Val.Path.Val == stored) listed = true;
    }
    // A link already named by an entry is left as it is, whatever path that entry holds.
    if (named) continue;
    if (!listed) {
      types::subgraph::SubgraphConnector entry;
      entry.Path.Val = stored;
      entry.ConnectorLinkName = types::SrcInfoPtr(link);
      list.Add(std::move(entry));
      continue;
    }
    // The path is listed but no entry names this link. Each entry with that path gets the link
    // name, but if one of them already names a link, Apply fails.
    for (auto& e : list) {
      if (e.Val.Path.Val != stored) continue;
      if (e.Val.ConnectorLinkName && e.Val.ConnectorLinkName->Val)
        return Errorf("Connector %q is already mapped to %q already exists in Subgraph %q", link, stored,
                      RelToWd(path));
      e.Val.ConnectorLinkName = types::SrcInfoPtr(link);
    }
  }
  // Every collected subgraph is rewritten in subgraphPaths_ order, changed or not. A failure stops
  // the loop and leaves the earlier files already written.
  for (const std::string& path : subgraphPaths_) {
    auto text = types::MarshalYAML(subgraphContent_[path]);
    if (!text) return Errorf("marshal yaml: %w", text.error());
    if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("write %q: %w", path, err);
  }
  // A null Err signals success.
  return nullptr;
}

}  // namespace qox::codemod::add_connector_mapping
