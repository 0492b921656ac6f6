// The project context document ".trelvo/context.yaml": named contexts of
// per-developer defaults, the current one, and (since "v3") named scripts.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"

namespace qox::types::context {

using Kind = std::string;
using ProjectContextVersion = std::string;
using ProjectContextV2Version = std::string;

inline constexpr const char* kKind = "Context";
inline constexpr const char* kVersion = "v3";
inline constexpr const char* kVersionV2 = "v2";

// One named context. The four path members are stored relative to the
// directory that holds the context file, with "/" separators.
struct ContextV2Config {
  types::Opt<std::string> Project;
  types::Opt<std::string> Supergraph;
  types::Opt<std::string> Subgraph;
  types::Opt<std::string> LocalEnvFile;
  types::Opt<std::string> CloudEnvFile;
  types::Opt<bool> SelfHostedDataPlane;

  template <class R = ContextV2Config>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"project", &R::Project},
        types::Field{"supergraph", &R::Supergraph},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"localEnvFile", &R::LocalEnvFile},
        types::Field{"cloudEnvFile", &R::CloudEnvFile},
        types::Field{"selfHostedDataPlane", &R::SelfHostedDataPlane},
    };
  }
};

// One named script: the command line for a POSIX shell and for PowerShell.
struct ScriptConfig {
  types::SrcInfo<std::string> Bash;
  types::SrcInfo<std::string> Powershell;

  template <class R = ScriptConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"bash", &R::Bash},
        types::Field{"powershell", &R::Powershell},
    };
  }
};

struct ContextVDefinition {
  types::Opt<std::string> Current;
  types::Opt<types::Map<ContextV2Config>> Contexts;
  types::Opt<types::Map<ScriptConfig>> Scripts;

  template <class R = ContextVDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"current", &R::Current},
        types::Field{"contexts", &R::Contexts},
        types::Field{"scripts", &R::Scripts},
    };
  }
};

// The current document, version "v3".
struct ProjectContext {
  types::SrcInfo<context::Kind> Kind;
  types::SrcInfo<ProjectContextVersion> Version;
  types::SrcInfo<ContextVDefinition> Definition;

  template <class R = ProjectContext>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

struct ContextV2Definition {
  types::Opt<std::string> Current;
  types::Opt<types::Map<ContextV2Config>> Contexts;

  template <class R = ContextV2Definition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"current", &R::Current},
        types::Field{"contexts", &R::Contexts},
    };
  }
};

// Version "v2", written by the upgrade from the unversioned form; the store
// reads it through the "v3" records (it simply has no scripts).
struct ProjectContextV2 {
  types::SrcInfo<context::Kind> Kind;
  types::SrcInfo<ProjectContextV2Version> Version;
  types::SrcInfo<ContextV2Definition> Definition;

  template <class R = ProjectContextV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

}  // namespace qox::types::context

// The codecs of these records are compiled once, in context.cpp (see
// pkg/types/instantiate.h).
#define QOX_TYPES_CONTEXT_RECORDS(X)          \
  X(qox::types::context::ContextV2Config)     \
  X(qox::types::context::ScriptConfig)        \
  X(qox::types::context::ContextVDefinition)  \
  X(qox::types::context::ProjectContext)      \
  X(qox::types::context::ContextV2Definition) \
  X(qox::types::context::ProjectContextV2)
QOX_TYPES_CONTEXT_RECORDS(QOX_EXTERN_CODEC)
