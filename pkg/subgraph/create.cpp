#include "pkg/subgraph/create.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "pkg/configdoc/readers.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/undo.h"
#include "pkg/log/log.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/yaml.h"

namespace qox::subgraph {

namespace {

// New files of a subgraph get the default creation mode (less the umask).
constexpr mode_t kNewFileMode = 0666;

}  // namespace

Err AddSubgraph(const std::string& name, const std::string& dir, const log::Logger& logger, fsutil::UndoLog* undo) {
  if (Err err = CreateSubgraphDir(dir, name, logger, undo)) return Errorf("create Subgraph dir: %w", err);
  return nullptr;
}

Err CreateSubgraphDir(const std::string& dir, const std::string& name, const log::Logger& logger,
                      fsutil::UndoLog* undo) {
  const auto exists = [&] { return Errorf("directory %q already exists", fsutil::GetRelFilePath(dir).first); };
  if (DIR* d = ::opendir(dir.c_str())) {
    ::closedir(d);
    return exists();
  }
  if (errno != ENOENT) return Errorf("read dir %q: %w", dir, PathErr("open", dir, errno));
  if (undo) {
    if (Err err = undo->KeepDir(dir)) return Errorf("make dir %q: %w", dir, err);
  }
  // Made exclusively: one that appears meanwhile is someone else's.
  if (Err err = fsutil::MakeDir(dir, 0755)) {
    if (const auto* pe = As<PathError>(err); pe && pe->Errno() == EEXIST && pe->Path() == fsutil::CleanPath(dir)) {
      return exists();
    }
    return Errorf("make dir %q: %w", dir, err);
  }

  const std::string metadataDir = fsutil::JoinClean(dir, "metadata");
  if (Err err = fsutil::MkdirAll(metadataDir, 0755)) return Errorf("make dir %q: %w", dir, err);
  logger.Info().Msg(messages::DirCreatedMsg(dir));

  // Only there to keep the empty directory in version control.
  (void)fsutil::WriteFileAtomic(fsutil::JoinClean(metadataDir, ".keep"), "", kNewFileMode);

  const std::string file = fsutil::JoinClean(dir, types::subgraph::kFileName);
  std::ostringstream text;
  auto enc = yaml::NewEncoder(text);
  Err encoded = types::EncodeYAML(enc, types::subgraph::NewSubgraph(name));
  if (!encoded) encoded = enc.Close();
  if (encoded) return Errorf("failed writing %q: %w", file, encoded);
  if (Err err = fsutil::WriteFileAtomic(file, text.view(), kNewFileMode)) return Errorf("create file %q: %w", file, err);
  logger.Info().Msg(messages::FileCreatedMsg(file));
  return nullptr;
}

Err AddToSupergraph(const std::string& supergraphPath, const std::string& subgraphPath, const std::string& workingDir,
                    const log::Logger& logger) {
  // The path is given, and with ci on the project context is never read.
  auto doc = configdoc::ReadSupergraphConfig(supergraphPath, workingDir, "", true, logger);
  if (!doc) {
    return Errorf("failed reading Supergraph config file %q: %w", fsutil::GetRelFilePath(supergraphPath).first,
                  doc.error());
  }

  std::string dir = std::filesystem::path(supergraphPath).parent_path().string();
  if (dir.empty()) dir = ".";
  // A "\" is part of a name here, not a separator: the path is kept as it is.
  auto entry = fsutil::RelPath(dir, subgraphPath);
  if (!entry) return Errorf("failed to calculate relative dir: %w", entry.error());

  auto& subgraphs = doc->Val.Definition.Val.Subgraphs.Val;
  for (const auto& s : subgraphs) {
    if (s.Val == *entry) return Errorf("Subgraph config file %q already exists in Supergraph config file", *entry);
  }
  subgraphs.Add(*entry);

  auto text = types::MarshalYAML(*doc);
  if (!text) return Errorf("failed to marshal yaml: %w", text.error());
  // Rewritten in place only: a config that has gone meanwhile is not made anew.
  struct stat st {};
  if (::stat(supergraphPath.c_str(), &st) != 0) {
    return Errorf("failed to open %q: %w", supergraphPath, PathErr("open", supergraphPath, errno));
  }
  if (Err err = fsutil::WriteFileAtomic(supergraphPath, *text, kNewFileMode)) {
    return Errorf("failed to write to %q: %w", supergraphPath, err);
  }
  return nullptr;
}

}  // namespace qox::subgraph
