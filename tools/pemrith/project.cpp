#include "tools/pemrith/project.h"

#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"

namespace qox::pemrith::tool {

Result<SubgraphMetadata> ReadSubgraphMetadata(const std::string& configPath) {
  auto path = fsutil::Abs(configPath);
  if (!path) return Fail(path.error());
  // The config first, for its own errors (the build's reading below turns
  // them all into "not found").
  auto [doc, err] = subgraph::GetSubgraphConfig(*path);
  if (err) return Fail(err);
  if (!doc) return Fail(Errorf("unable to read Subgraph config %q", *path));
  auto sg = subgraph::ConstructSubgraphMetadata(*path);
  if (!sg) return Fail(sg.error());
  return SubgraphMetadata{.Config = std::move(*doc), .Subgraph = std::move(*sg)};
}

std::string ProjectRelative(const std::string& projectDir, const std::string& path) {
  auto rel = fsutil::RelPath(projectDir, path);
  return rel ? *rel : path;
}

}  // namespace qox::pemrith::tool
