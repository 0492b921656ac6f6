// Step 1 of the project upgrade: the unversioned context file, which held at
// most one set of values, becomes a "v2" context file with one named context
// per supergraph config, each carrying the old values and the project's
// top-level env files (created when missing).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/projectdir/context.h"
#include "pkg/types/context/context.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"

namespace qox::codemod::context_v1_to_v2 {

// "Context does not exist": there is no context file. Compared by identity.
extern const Err ErrContextDoesNotExist;

// The old values; paths are relative to the ".trelvo" directory.
struct ContextV1 {
  types::Opt<std::string> Supergraph;
  types::Opt<std::string> Project;
  types::Opt<std::string> Subgraph;

  template <class R = ContextV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"supergraph", &R::Supergraph},
        types::Field{"project", &R::Project},
        types::Field{"subgraph", &R::Subgraph},
    };
  }
};

struct ProjectContextV1 {
  types::Opt<ContextV1> Context;

  template <class R = ProjectContextV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"context", &R::Context},
    };
  }
};

struct UpgradeContextV2Opts {
  const log::Logger* Logger = nullptr;
  std::string ProjectRoot;                   // absolute
  std::vector<std::string> SupergraphFiles;  // the ordered supergraph config list (absolute paths)
  std::ostream* Out = nullptr;
  projectdir::Getwd Getwd;
  cmdprompter::Terminal Term;  // where the questions are asked
};

Err UpgradeContextV2(const UpgradeContextV2Opts& opts);

// The `context` entry of the old file at path (nullopt when it has none).
Result<std::optional<ContextV1>> readProjectContextV1(const std::string& path);

// The entry's value of key; found is false when there is no entry or key.
struct KeyInContext {
  std::string Value;
  bool Found = false;
};
Result<KeyInContext> getKeyInContextV1(const std::optional<ContextV1>& ctx, const std::string& key);

// A new "v2" context document for the project, in memory, whose current
// context is contextName: nothing is written until its Write.
projectdir::ProjectContext newProjectContextV2(const std::string& projectRoot, const std::string& contextName,
                                              projectdir::Getwd getwd);

}  // namespace qox::codemod::context_v1_to_v2
