// How generated metadata is named: connector names shaped by the subgraph's
// generator settings, reduced to what GraphQL and file names can hold, and
// the pattern words that select what a line works on.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/subgraph/subgraph.h"

namespace qox::pemrith::tool {

// "album_id" -> "AlbumId", "albumId" -> "AlbumId" (words split at every
// character that is not a letter or digit; a word's other letters kept).
std::string Pascal(std::string_view s);
// Pascal with its first letter lowered: "album_id" -> "albumId".
std::string Camel(std::string_view s);
// Every byte outside [A-Za-z0-9_] becomes "_", "_" goes before a leading
// digit, and an empty name becomes "_".
std::string Reduce(std::string_view s);
// Whether s is a GraphQL name: [_A-Za-z][_0-9A-Za-z]*.
bool IsGraphQLName(std::string_view s);
// The name of a list of s: "album" -> "albums"; a name that already ends
// in "s" ("orders") stays as it is.
std::string Plural(std::string_view s);

struct Naming {
  bool Keep = false;         // namingConvention "none"
  std::string TypePrefix;    // graphqlTypeNamePrefix
  std::string RootPrefix;    // graphqlRootFieldPrefix

  // The name of a type, model or command made from a connector name.
  std::string Type(std::string_view connectorName) const;
  // The name of a field, argument or root field made from a connector name.
  std::string Field(std::string_view connectorName) const;
  std::string GraphQLType(std::string_view name) const { return TypePrefix + std::string(name); }
  std::string RootField(std::string_view name) const { return RootPrefix + std::string(name); }
};

// The naming of a subgraph's generator; a namingConvention other than
// "graphql" or "none" fails.
Result<Naming> NamingOf(const subgraph::SubgraphDoc& config);

// A pattern word and its name: "glob" (*, ?, [...], case-sensitive) or
// "literal" (the exact name).
struct Selector {
  std::string Pattern;
  bool Literal = false;
  bool Matches(std::string_view name) const;
};
// "invalid pattern %q: must be glob or literal" for any other word.
Result<Selector> SelectorOf(const std::string& name, const std::string& patternWord);

}  // namespace qox::pemrith::tool
