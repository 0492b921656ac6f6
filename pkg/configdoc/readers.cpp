/*
 * Finds and reads the supergraph and subgraph configs. Each *Config entry point takes a flag path
 * first and refuses context lookup in CI. Otherwise it asks the project's selected context for the
 * path. The chosen path goes to ReadSupergraph or ReadSubgraph, which check existence, read,
 * decode and set FilePath. A supergraph of the old kind and version is refused with an upgrade
 * hint, while a subgraph of another version is returned along with the version error.
 */
#include "pkg/configdoc/readers.h"

#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/context.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::configdoc {

namespace {

// Just enough of a supergraph document to recognise the old form.
struct supergraphStub {
  std::string Kind;
  std::string Version;

  // Maps only kind and version, so the old form can be recognised from the parsed tree before the
  // full decode.
  static constexpr auto Fields() {
    using R = supergraphStub;
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
    };
  }
};

// path relative to workingDir, or path itself when that cannot be computed.
std::string RelTo(const std::string& path, const std::string& workingDir) {
  // Used only for log messages, so a failure just keeps the path as given.
  auto rel = fsutil::RelPath(workingDir, path);
  return rel ? *rel : path;
}

// The context of the project around workingDir, with contextName selected.
// A missing project (or one of an unsupported version) is returned as the
// error; any other failure is logged and becomes notFound.
Result<projectdir::ProjectContext> SelectedContext(const std::string& workingDir, const std::string& contextName,
                                                   const Err& notFound, const log::Logger& logger) {
  auto [projectDir, err] = projectdir::FindFullyQualifiedProjectDir(workingDir);
  // A missing project is passed up as its own error, not as notFound.
  if (err) return Fail(err);
  auto store = projectdir::GetProjectContext(projectDir, [workingDir]() -> Result<std::string> { return workingDir; });
  if (!store) {
    logger.Debug().Err(store.error()).Msg("Error reading project context");
    return Fail(notFound);
  }
  // contextName picks the context to use; a bad name is logged and reported as notFound, the same
  // as an unreadable context.
  if (Err e = store->OverrideCurrentContext(contextName)) {
    logger.Debug().Err(e).Msg("Error overriding project context");
    return Fail(notFound);
  }
  return std::move(*store);
}

}  // namespace

Result<SupergraphDoc> ReadSupergraphConfig(const std::string& flagPath, const std::string& workingDir,
                                           const std::string& contextName, bool ci, const log::Logger& logger) {
  if (!flagPath.empty()) {
    logger.Debug().Msg(Sprintf("Reading Supergraph config from %s supplied by flag", flagPath));
    // A flag path skips the CI check and the context entirely.
    return ReadSupergraph(flagPath);
  }
  if (ci) {
    logger.Debug().Msg("CI flag provided, so ignoring context");
    // In CI only a flag path counts, so having none is an immediate not-found.
    return Fail(messages::ErrSupergraphConfigNotFound);
  }
  logger.Debug().Msg("Supergraph config not supplied by flag. Attempting to find a Supergraph config...");
  auto store = SelectedContext(workingDir, contextName, messages::ErrSupergraphConfigNotFound, logger);
  if (!store) return Fail(store.error());
  // The key is absent when the selected context names no supergraph.
  auto path = store->Get(projectdir::kKeySupergraph);
  if (!path) {
    logger.Debug().Msg("Supergraph not found in context");
    return Fail(messages::ErrSupergraphConfigNotFound);
  }
  // The log shows the path relative to workingDir; the read uses the stored path.
  logger.Info().Msg(Sprintf("Using Supergraph config file %q found in context.", RelTo(*path, workingDir)));
  return ReadSupergraph(*path);
}

SubgraphRead ReadSubgraphConfig(const std::string& flagPath, const std::string& workingDir,
                                const std::string& contextName, bool ci, const log::Logger& logger) {
  if (!flagPath.empty()) {
    logger.Debug().Msg(Sprintf("Reading Subgraph config from %s supplied by flag", flagPath));
    return ReadSubgraph(flagPath);
  }
  if (ci) {
    logger.Debug().Msg("CI flag provided, so ignoring context");
    return {std::nullopt, messages::ErrSubgraphConfigNotFound};
  }
  logger.Debug().Msg("Subgraph config not supplied by flag. Attempting to find a Subgraph config in the context...");
  // Same flow as the supergraph lookup, but errors come back as a pair with no document.
  auto store = SelectedContext(workingDir, contextName, messages::ErrSubgraphConfigNotFound, logger);
  if (!store) return {std::nullopt, store.error()};
  auto path = store->Get(projectdir::kKeySubgraph);
  if (!path) {
    logger.Debug().Msg("Subgraph Config not found in context");
    return {std::nullopt, messages::ErrSubgraphConfigNotFound};
  }
  logger.Info().Msg(Sprintf("Using Subgraph config file %q found in context.", RelTo(*path, workingDir)));
  return ReadSubgraph(*path);
}

Result<SupergraphDoc> ReadSupergraph(const std::string& path) {
  auto exists = projectdir::PathExists(path);
  if (!exists) return Fail(Errorf("Error reading Supergraph config: %w", exists.error()));
  // Checked separately so a missing file gets its own message, with the path made relative by
  // GetRelFilePath.
  if (!*exists) return Fail(Errorf("file %q does not exist", fsutil::GetRelFilePath(path).first));
  auto data = fsutil::ReadDocument(path);
  if (!data) return Fail(Errorf("Error reading Supergraph config: %w", data.error()));
  // Parsed once; the tree feeds both the stub check and the full decode.
  auto root = yaml::ParseDocument(*data);
  if (!root) return Fail(Errorf("Error parsing Supergraph config: %w", root.error()));

  supergraphStub stub;
  if (Err err = types::ReadYAML(*root, stub)) return Fail(Errorf("Error parsing Supergraph config: %w", err));
  // Only the supergraph kind at version "v1" is refused here; the message gives the file's
  // directory for the codemod's --dir.
  if (stub.Kind == types::supergraph::kKind && stub.Version == "v1") {
    return Fail(Errorf(
        "Supergraph V1 is deprecated. Please use the command \"qox codemod upgrade-supergraph-config-v1-to-v2 --dir "
        "%s\" to upgrade your your project.",
        projectdir::Dir(path)));
  }

  SupergraphDoc doc;
  if (Err err = types::ReadYAML(*root, doc.Val)) return Fail(Errorf("Error parsing Supergraph config: %w", err));
  // FilePath is the path as given, set only after a clean decode.
  doc.FilePath = path;
  return doc;
}

SubgraphRead ReadSubgraph(const std::string& path) {
  auto exists = projectdir::PathExists(path);
  if (!exists) return {std::nullopt, Errorf("Error reading Subgraph config: %w", exists.error())};
  if (!*exists) return {std::nullopt, Errorf("file %q does not exist", fsutil::GetRelFilePath(path).first)};
  auto data = fsutil::ReadDocument(path);
  if (!data) return {std::nullopt, Errorf("Error reading Subgraph config: %w", data.error())};

  SubgraphDoc doc;
  if (Err err = types::UnmarshalYAML(*data, doc.Val)) return {std::nullopt, Errorf("Error parsing Subgraph config: %w", err)};
  doc.FilePath = path;
  // Unlike the supergraph reader, a version mismatch still returns the decoded document with
  // FilePath set, paired with the error.
  if (doc.Val.Version.Val != types::subgraph::kVersion) {
    Err err = interror::UnsupportedVersion(doc.Val.Kind.Val, doc.Val.Version.Val);
    return {std::move(doc), err};
  }
  return {std::move(doc), nullptr};
}

}  // namespace qox::configdoc
