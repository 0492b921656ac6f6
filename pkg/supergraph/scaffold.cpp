#include "pkg/supergraph/scaffold.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <ostream>
#include <vector>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"
#include "pkg/projectdir/context.h"
#include "pkg/subgraph/create.h"
#include "pkg/supergraph/local_build.h"
#include "pkg/types/supergraph/supergraph.h"
#include "pkg/types/trelvo/trelvo.h"
#include "pkg/types/yaml.h"

namespace qox::supergraph {

const Err ErrDirNotEmpty = NewError("not empty");

namespace {

// New files of a project get the default creation mode (less the umask).
constexpr unsigned kNewFileMode = 0666;

}  // namespace

FileWriter stringWriter(std::string text) {
  return [text = std::move(text)](std::ostream& out) -> Err {
    out << text;
    if (!out) return NewError("write error");
    return nullptr;
  };
}

Err supergraphWriter(std::ostream& out) {
  auto enc = yaml::NewEncoder(out);
  if (Err err = types::EncodeYAML(enc, types::supergraph::NewSupergraph())) return err;
  return enc.Close();
}

Err writeTrelvoYaml(std::ostream& out) {
  auto enc = yaml::NewEncoder(out);
  if (Err err = types::EncodeYAML(enc, types::trelvo::NewProjectConfig())) return err;
  return enc.Close();
}

Err WriteEmptyFile(std::ostream&) { return nullptr; }

namespace {

// The project's directory, made when missing (noted in undo, which keeps
// it), then locked on its real path: from the moment it exists, no other
// run changes it, and inits of other directories beside it go on.
Err LockForInit(fsutil::UndoLog& undo, const std::string& dir, const log::Logger& logger) {
  if (Err err = undo.KeepDir(dir)) return Errorf("failed to write files: %w", err);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return Errorf("failed to write files: check dir %q: %w", dir, PathErr("stat", dir, errno));
    if (Err err = fsutil::MkdirAll(dir, 0755)) return Errorf("failed to write files: create dir %q: %w", dir, err);
    logger.Info().Msg(Sprintf("Created directory %q", fsutil::RelativeToWorkingDir(fsutil::CleanPath(dir))));
  }
  char real[PATH_MAX];
  if (!::realpath(dir.c_str(), real)) return Errorf("open dir %q: %w", dir, PathErr("open", dir, errno));
  return undo.Lock(real);
}

}  // namespace

Err ValidateInitLocal(const InitLocalParams& params) {
  // An empty path names the working directory when files are joined to it,
  // so that is the directory that must be new or empty.
  const std::string dir = params.Dir.empty() ? "." : params.Dir;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return nullptr;
    return Errorf("open dir %q: %w", params.Dir, PathErr("open", params.Dir, errno));
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The lock of the run that fills this very directory is not the
    // user's.
    if (name != "." && name != ".." && name != fsutil::kProjectLockName) {
      ::closedir(d);
      return ErrDirNotEmpty;
    }
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr) return Errorf("open dir %q: %w", params.Dir, PathErr("readdirent", params.Dir, readErr));
  return nullptr;
}

namespace {

// The scaffold's writes, in order, in the directory the run's undo keeps.
Err WriteProject(const InitLocalParams& params) {
  const std::string& dir = params.Dir;
  const log::Logger& logger = params.Logger;
  // The project directory, kept by LockForInit, holds nothing of the
  // user's (ValidateInitLocal): what this run makes in it is taken back,
  // and nothing another run or the user puts there meanwhile.

  const std::vector<qox::fsutil::File> base = {
      {types::trelvo::kProjectFileName, writeTrelvoYaml},
      {types::supergraph::kFileName, supergraphWriter},
      {".env", WriteEmptyFile},
      {"compose.yaml", writeDockerCompose},
      {"otel-collector-config.yaml", writeOtelCollectorConfig(params.OtelEndpoint)},
      {".gitignore", writeGitIgnore},
      {".gitattributes", writeGitattributes},
      {".vscode/launch.json", writeVscodeLaunch},
      {".vscode/extensions.json", writeVsCodeExtensions},
      {".vscode/tasks.json", writeVsCodeTask},
      {".devcontainer/devcontainer.json", writeDevContainer},
  };
  if (Err err = qox::fsutil::WriteFiles(base, dir, logger, kNewFileMode)) {
    return Errorf("failed to write files: %w", err);
  }

  const std::string supergraphPath = fsutil::JoinClean(dir, types::supergraph::kFileName);

  if (const std::string& g = params.GlobalsSubgraphName; !g.empty()) {
    const std::string subgraphFile = g + "/subgraph.yaml";
    const std::vector<qox::fsutil::File> globals = {
        {subgraphFile, globalsSubgraphWriter(g)},
        {g + "/metadata/auth-config.vqd", writeAuthConfigLocal},
        {g + "/metadata/compatibility-config.vqd", compatibilityConfigWriter(params.CompatibilityDate)},
        {g + "/metadata/graphql-config.vqd", writeGraphqlConfig},
    };
    if (Err err = qox::fsutil::WriteFiles(globals, dir, logger, kNewFileMode)) {
      return Errorf("failed to write globals subgraph files: %w", err);
    }
    if (Err err = subgraph::AddToSupergraph(supergraphPath, fsutil::JoinClean(dir, subgraphFile), dir, logger)) {
      return Errorf("failed to add globals subgraph to supergraph: %w", err);
    }
    const std::vector<qox::fsutil::File> engine = {
        {LocalAuthConfigPath, stringWriter(params.AuthConfigJSON)},
        {LocalKavrelMetadataPath, stringWriter(params.KavrelJSON)},
        {LocalEngineMetadataPath, stringWriter(params.MetadataJSON)},
    };
    if (Err err = qox::fsutil::WriteFiles(engine, dir, logger, kNewFileMode)) {
      return Errorf("failed to write engine files: %w", err);
    }
  }

  std::map<std::string, std::string> keys = {
      {projectdir::kKeySupergraph, supergraphPath},
      {projectdir::kKeyLocalEnvFile, fsutil::JoinClean(dir, ".env")},
  };

  if (const std::string& s = params.SubgraphName; !s.empty()) {
    const std::string subgraphDir = fsutil::JoinClean(dir, s);
    if (Err err = subgraph::AddSubgraph(s, subgraphDir, logger)) return Errorf("failed to add subgraph: %w", err);
    const std::string subgraphFile = fsutil::JoinClean(subgraphDir, "subgraph.yaml");
    if (Err err = subgraph::AddToSupergraph(supergraphPath, subgraphFile, dir, logger)) {
      return Errorf("failed to add subgraph to supergraph: %w", err);
    }
    keys[projectdir::kKeySubgraph] = subgraphFile;
  }

  if (Err err = projectdir::InitProjectContext(dir, "default", keys, logger)) {
    return Errorf("failed to create project context: %w", err);
  }
  for (const auto& [key, value] : keys) logger.Info().Msgf("Key %q set to %q in the context.", key, value);
  return nullptr;
}

}  // namespace

Err InitLocal(const InitLocalParams& params) {
  // The new project's directory is made or filled by one run at a time: its
  // own lock is held from before it is looked at again. A directory that
  // is no fit one is refused before anything is made.
  if (Err err = ValidateInitLocal(params)) return err;
  fsutil::UndoLog undo;
  Err err = LockForInit(undo, params.Dir.empty() ? "." : params.Dir, params.Logger);
  if (!err) err = ValidateInitLocal(params);
  if (!err) err = WriteProject(params);
  // An interrupt that came while the files were written takes them back
  // too: a write it refused is not always the one that fails the step.
  if (!err && process::Interrupted()) err = runctx::Canceled;
  if (err) {
    undo.UndoSaying(params.Logger, params.Context, "init");
    return err;
  }
  undo.Commit();
  return nullptr;
}

}  // namespace qox::supergraph
