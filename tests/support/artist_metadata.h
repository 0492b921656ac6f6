// A subgraph's metadata for the metadata codemods: a model with an old
// ObjectBooleanExpressionType and a GraphqlConfig.
#pragma once

namespace qox::testing {

inline constexpr const char* kArtistMetadata =
    "kind: Model\nversion: v1\ndefinition:\n  name: Artist\n  objectType: Artist\n  source:\n"
    "    dataConnectorName: mydb\n    collection: artists\n  graphql:\n    selectMany:\n"
    "      queryRootField: artists\n    selectUniques:\n      - queryRootField: artistById\n"
    "        uniqueIdentifier:\n          - id\n---\n"
    "kind: ObjectBooleanExpressionType\nversion: v1\ndefinition:\n  name: ArtistBoolExp\n  objectType: Artist\n"
    "  comparableFields: []\n  graphql:\n    typeName: ArtistBoolExp\n---\n"
    "kind: GraphqlConfig\nversion: v1\ndefinition:\n  query:\n    rootOperationTypeName: Query\n"
    "  mutation:\n    rootOperationTypeName: Mutation\n";

}  // namespace qox::testing
