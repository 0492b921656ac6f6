#include "tools/pemrith/project.h"

#include "pkg/fsutil/getwd.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/utils/messages.h"

namespace qox::pemrith::tool {

Result<SubgraphMetadata> ReadSubgraphMetadata(const std::string& configPath) {
  auto path = fsutil::Abs(configPath);
  if (!path) return Fail(path.error());
  auto [doc, err] = subgraph::GetSubgraphConfig(*path);
  if (err) return Fail(err);
  if (!doc) return Fail(Errorf("unable to read subgraph config %q", *path));
  const auto& def = doc->Val.Definition.Val;
  std::vector<std::string> includes;
  for (const auto& p : def.IncludePaths.Val) includes.push_back(p.Val);
  std::string dir = path->substr(0, path->rfind('/'));
  if (dir.empty()) dir = "/";
  auto objects = metadata::ReadVQDFiles<metadata::V2SubgraphObject>(includes, dir);
  if (!objects) return Fail(objects.error());
  return SubgraphMetadata{.Name = def.Name.Val, .ConfigPath = *path, .Objects = std::move(*objects)};
}

std::string ProjectRelative(const std::string& projectDir, const std::string& path) {
  auto rel = utils::RelPath(projectDir, path);
  return rel ? *rel : path;
}

}  // namespace qox::pemrith::tool
