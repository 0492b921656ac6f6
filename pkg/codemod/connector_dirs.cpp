#include "pkg/codemod/connector_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "pkg/codemod/utils.h"
#include "pkg/fsutil/path.h"

namespace qox::codemod {

std::string ConnectorRootOf(const std::string& subgraphFile, const types::subgraph::Subgraph& doc) {
  const std::string dir = fsutil::JoinClean(subgraphFile, "..");
  return fsutil::JoinClean(JoinUnlessAbs(dir, doc.Definition.Val.Generator.Val.RootPath.Val), "connector");
}

Result<std::vector<std::string>> ConnectorDirsOf(const std::string& subgraphFile,
                                                 const types::subgraph::Subgraph& doc) {
  const std::string root = ConnectorRootOf(subgraphFile, doc);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  auto entries = ReadDirSorted(root);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> out;
  for (const DirEntry& e : *entries)
    if (e.IsDir) out.push_back(fsutil::JoinClean(root, e.Name));
  return out;
}

}  // namespace qox::codemod
