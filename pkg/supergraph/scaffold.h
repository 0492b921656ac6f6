// The directory tree of a new supergraph project, written in one pass: the
// project file, the supergraph config, an empty env file, the service and
// editor files, the globals subgraph with its metadata documents and the
// engine artifacts of a first build, the default subgraph and the project
// context.
//
//   supergraph::InitLocalParams p{.Dir = "demo", .CompatibilityDate = date, ...};
//   if (Err err = supergraph::ValidateInitLocal(p)) ...  // ErrDirNotEmpty by identity
//   Err err = supergraph::InitLocal(p);
//
// Nothing here talks to the network. A failure or an interrupt after the
// first write takes the project back (fsutil::UndoLog): what the run made in
// the project's directory (a new one, or an empty one, also named through a
// link) is removed again, the new directory too, and a line says so; the
// same command can then simply be run again.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/runctx/runctx.h"

namespace qox::supergraph {

// Produces one file's content on the stream.
using FileWriter = std::function<Err(std::ostream&)>;

struct InitLocalParams {
  std::string Dir;                // the project directory as the user gave it
  std::string CompatibilityDate;  // written into the globals subgraph
  std::string MetadataJSON;       // the engine artifacts
  std::string AuthConfigJSON;
  std::string KavrelJSON;
  log::Logger Logger;
  runctx::Context Context;          // the run's: after an interrupt, the undo's line follows the interrupt's
  std::string OtelEndpoint;         // the collector's exporter endpoint
  std::string SubgraphName;         // the default subgraph; none when empty
  std::string GlobalsSubgraphName;  // the globals subgraph; none when empty
};

// "not empty": compared by identity.
extern const Err ErrDirNotEmpty;

// A missing directory and an empty one are fit; one with any entry (hidden
// ones too) is ErrDirNotEmpty; any other listing failure "open dir %q: %w".
Err ValidateInitLocal(const InitLocalParams& params);

// Writes the project, holding the lock of the project's directory itself
// (fsutil::LockProject, on its real path: the directory is made first when
// missing) from before it checks the directory again. Another run that
// holds it, or a ".qox.lock" there that is no lock file, fails it at once
// with nothing made; inits of other directories beside it never meet it.
// New files get 0666 less the umask, directories 0755. An interrupt stops
// it at its next file, and what it wrote is taken back as after a failure.
Err InitLocal(const InitLocalParams& params);

// Writes text as it is.
FileWriter stringWriter(std::string text);
// A new supergraph config with an empty subgraphs list.
Err supergraphWriter(std::ostream& out);
// The project file: version "v3" only.
Err writeTrelvoYaml(std::ostream& out);
// Writes nothing (an empty file).
Err WriteEmptyFile(std::ostream& out);

// ---- the service and editor files

Err writeDockerCompose(std::ostream& out);
FileWriter writeOtelCollectorConfig(std::string endpoint);
Err writeGitIgnore(std::ostream& out);
Err writeGitattributes(std::ostream& out);
Err writeVscodeLaunch(std::ostream& out);
Err writeVsCodeExtensions(std::ostream& out);
Err writeVsCodeTask(std::ostream& out);
Err writeDevContainer(std::ostream& out);

// ---- the globals subgraph: its config and three metadata documents

FileWriter globalsSubgraphWriter(std::string name);
Err writeAuthConfigLocal(std::ostream& out);
FileWriter compatibilityConfigWriter(std::string date);
Err writeGraphqlConfig(std::ostream& out);

}  // namespace qox::supergraph
