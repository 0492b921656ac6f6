/*
 * Reads the supergraph and subgraph configs the codemods work on, and finds connector directories
 * under a subgraph. ReadIncludedSubgraphs walks each supergraph config and resolves its subgraph
 * entries against that config's directory. It reads each subgraph config at most once into a
 * shared map, and reports each entry and each finished supergraph document through callbacks.
 * ConnectorRootOf and ConnectorDirsOf then locate "connector" under a subgraph's generator root
 * and list its subdirectories.
 */
#include "pkg/codemod/connector_dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "pkg/codemod/utils.h"
#include "pkg/configdoc/readers.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"

namespace qox::codemod {

Result<types::SrcInfo<types::supergraph::Supergraph>> ReadSupergraphDoc(const std::string& path) {
  auto doc = configdoc::ReadSupergraph(path);
  if (!doc) return Fail(Errorf("read Supergraph %q: %w", path, doc.error()));
  return std::move(*doc);
}

Result<types::SrcInfo<types::subgraph::Subgraph>> ReadSubgraphDoc(const std::string& path) {
  auto [doc, err] = configdoc::ReadSubgraph(path);
  // A missing document without an error becomes a "no document" error, so the caller always gets
  // either a document or an error.
  if (err || !doc) return Fail(Errorf("read Subgraph %q: %w", path, err ? err : NewError("no document")));
  return std::move(*doc);
}

std::vector<std::string> SubgraphPathsOf(const std::string& supergraphFile, const types::supergraph::Supergraph& doc) {
  std::vector<std::string> out;
  for (const auto& entry : doc.Definition.Val.Subgraphs.Val)
    out.push_back(JoinUnlessAbs(projectdir::Dir(supergraphFile), entry.Val));
  return out;
}

Err ReadIncludedSubgraphs(
    const std::vector<std::string>& supergraphs, SubgraphDocs& subgraphs,
    const std::function<void(const std::string& supergraph, const std::string& path)>& named,
    const std::function<void(const std::string& supergraph, types::SrcInfo<types::supergraph::Supergraph>&& doc)>&
        read) {
  for (const std::string& sgFile : supergraphs) {
    auto sg = ReadSupergraphDoc(sgFile);
    if (!sg) return sg.error();
    for (const std::string& path : SubgraphPathsOf(sgFile, sg->Val)) {
      named(sgFile, path);
      // Keyed by joined path, so two supergraph configs naming one subgraph share a single
      // document, read the first time. named was still called for the repeat.
      if (subgraphs.count(path)) continue;
      auto doc = ReadSubgraphDoc(path);
      if (!doc) return doc.error();
      subgraphs[path] = std::move(*doc);
    }
    // The supergraph document is moved to read only after all its entries, and sg is not used
    // after that.
    if (read) read(sgFile, std::move(*sg));
  }
  return {};
}

std::string ConnectorRootOf(const std::string& subgraphFile, const types::subgraph::Subgraph& doc) {
  // JoinClean with ".." gives the file's directory. For example, "app/subgraph.yaml" with rootPath
  // "." gives the root "app/connector".
  const std::string dir = fsutil::JoinClean(subgraphFile, "..");
  return fsutil::JoinClean(JoinUnlessAbs(dir, doc.Definition.Val.Generator.Val.RootPath.Val), "connector");
}

Result<std::vector<std::string>> ConnectorDirsOf(const std::string& subgraphFile,
                                                 const types::subgraph::Subgraph& doc) {
  const std::string root = ConnectorRootOf(subgraphFile, doc);
  struct stat st {};
  // Only a missing root means no connectors. Any other lstat failure falls through to
  // ReadDirSorted, which reports its own error.
  if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  auto entries = ReadDirSorted(root);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> out;
  // Only directories are kept; plain files inside "connector" are ignored.
  for (const DirEntry& e : *entries)
    if (e.IsDir) out.push_back(fsutil::JoinClean(root, e.Name));
  return out;
}

}  // namespace qox::codemod
