// The project file "trelvo.yaml": its presence marks a project's root and its
// one key records the project's layout version.
#pragma once

#include <string>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"

namespace qox::types::trelvo {

// The project layout version ("v3" is the one this program works with).
using Version = std::string;

inline constexpr const char* kProjectFileName = "trelvo.yaml";
inline constexpr const char* kCurrentVersion = "v3";

struct ProjectConfig {
  types::SrcInfo<trelvo::Version> Version;

  template <class R = ProjectConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"version", &R::Version},
    };
  }
};

// The project file of a new project: version "v3" and nothing else.
ProjectConfig NewProjectConfig();

// Writes the project file to path (atomically; a new file gets mode 0644).
Err WriteProjectConfig(const std::string& path, const ProjectConfig& config);

}  // namespace qox::types::trelvo

// The codecs of these records are compiled once, in trelvo.cpp (see
// pkg/types/instantiate.h).
#define QOX_TYPES_TRELVO_RECORDS(X)    \
  X(qox::types::trelvo::ProjectConfig)
QOX_TYPES_TRELVO_RECORDS(QOX_EXTERN_CODEC)
