// Finding where a failing value of the build document came from.
//
// The build service names a failing value by a path into the build document
// ("$.subgraphs[0].objects[3].definition.fields[2].type"). Once the caller has
// checked the path's shape and taken the subgraph and object positions, the
// rest of the path is walked through the object's records by their keys:
//
//   auto pos = ResolveObjectPath(md, 0, 3, {K("definition"), K("fields"), I(2), K("type")});
//   pos.FilePath   // the ".vqd" file the object was read from
//   pos.Line       // where the value stands in it (absent: report the path as missing)
//
// The walk follows WalkRules::BuildError (see pkg/types/record.h). A path
// that cannot be followed (an index beyond a list, a member the document
// does not have) never crashes: it comes back with Failure set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pkg/types/metadata/documents.h"
#include "pkg/types/record.h"

namespace qox::metadata {

struct BuildPathPosition {
  std::optional<std::string> FilePath;  // the object's file, when the object was found
  std::optional<int64_t> Line, Column;  // the value's position; no Line: the rest is missing
  // Why the walk stopped before the end of the path; empty when it did not.
  // "filepath not present for Subgraph object" when the object has no file.
  std::string Failure;
};

// Walks rest from the record of object `object` of subgraph `subgraph`.
BuildPathPosition ResolveObjectPath(const V2Metadata& md, size_t subgraph, size_t object,
                                    std::span<const types::PathStep> rest);

// The steps as path text: names joined by ".", a name that is not a plain
// token as ['name'], an index as [n] ("definition.fields[2]['a b']").
std::string PathText(std::span<const types::PathStep> steps);

}  // namespace qox::metadata
