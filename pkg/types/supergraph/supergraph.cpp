#include "pkg/types/supergraph/supergraph.h"

#include <algorithm>
#include <filesystem>

#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/messages/messages.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/yaml.h"

namespace qox::types::supergraph {

namespace {

std::string Slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string Absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return fsutil::CleanPath(p);
  auto wd = fsutil::Getwd();
  if (!wd) return fsutil::CleanPath(p);
  return fsutil::JoinClean(*wd, p);
}

}  // namespace

Supergraph NewSupergraph(std::optional<std::string> firstSubgraph) {
  Supergraph s;
  s.Kind = types::SrcInfoVal(supergraph::Kind(kKind));
  s.Version = types::SrcInfoVal(supergraph::Version(kVersion));
  types::List<std::string> subgraphs = types::List<std::string>::Of({});
  if (firstSubgraph) subgraphs.Add(Slashes(*firstSubgraph));
  s.Definition.Val.Subgraphs = types::SrcInfoVal(std::move(subgraphs));
  return s;
}

Err WriteSupergraph(const std::string& path, const types::SrcInfo<Supergraph>& doc) {
  auto text = types::MarshalYAML(doc);
  if (!text) return text.error();
  return fsutil::WriteOrStage(path, *text, 0644);
}

std::string SubgraphEntryPath(const std::string& supergraphPath, const std::string& subgraphPath) {
  std::string dir = std::filesystem::path(Absolute(supergraphPath)).parent_path().string();
  auto rel = fsutil::RelPath(dir, Absolute(subgraphPath));
  return Slashes(rel ? *rel : subgraphPath);
}

Err AddSubgraphEntry(Supergraph& doc, const std::string& entry) {
  std::string path = Slashes(entry);
  for (const auto& s : doc.Definition.Val.Subgraphs.Val)
    if (s.Val == path) return Errorf("subgraph %q is already part of the supergraph", path);
  doc.Definition.Val.Subgraphs.Val.Add(path);
  return nullptr;
}

}  // namespace qox::types::supergraph

QOX_TYPES_SUPERGRAPH_RECORDS(QOX_INSTANTIATE_CODEC)
