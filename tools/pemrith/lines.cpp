/*
 * Holds the fixed table of command lines the tool accepts. Each entry pairs the words that name
 * the line with how many trailing values it takes, its options, the usage text shown for it and
 * the function that runs it. The table is built once, on the first call, and every later call
 * returns the same object.
 */
#include "tools/pemrith/lines.h"

namespace qox::pemrith::tool {

// Entries keep their listed order. An option pair's second member is set to true for the options
// that the entry's Usage string shows bare, and it is left out for those shown in brackets, such
// as --fk-name or --subgraphManifest under metadata upgrade. Lines whose usage ends in NAME set
// Values to 1 for that one trailing name. Usage strings hold only the words after the program
// name; the printed usage puts qox-pemrith before them, as the tests check for two lines.
const std::vector<Line>& Lines() {
  // A function-local static is initialised once, thread-safely under C++11 rules, so the table is
  // not built before first use and lives until the program ends. The update dataconnectorlink line
  // is run by RunTrackAll. The two metadata upgrade lines named with 20240907 take the same three
  // options, and only --projectDir is required.
  static const std::vector<Line> lines{
      {
          .Words = {"compatibility-config-date"},
          .Usage = "compatibility-config-date",
          .Run = RunCompatibilityConfigDate,
      },
      {
          .Words = {"internal", "show", "dataconnectorlink"},
          .Values = 1,
          .Options = {{"projectDir", true}, {"subgraphManifest", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE show dataconnectorlink NAME",
          .Run = RunShowDataConnectorLink,
      },
      {
          .Words = {"internal", "add", "model"},
          .Options = {{"projectDir", true}, {"subgraphManifest", true}, {"cl", true}, {"name", true},
                      {"pattern", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE add model --cl LINK --name NAME --pattern "
                   "glob|literal",
          .Run = RunAddModel,
      },
      {
          .Words = {"internal", "add", "command"},
          .Options = {{"projectDir", true}, {"subgraphManifest", true}, {"cl", true}, {"name", true},
                      {"pattern", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE add command --cl LINK --name NAME --pattern "
                   "glob|literal",
          .Run = RunAddCommand,
      },
      {
          .Words = {"internal", "add", "relationship"},
          .Options = {{"projectDir", true}, {"subgraphManifest", true}, {"cl", true}, {"name", true},
                      {"pattern", true}, {"fk-name"}, {"fk-collection"}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE add relationship --cl LINK --name NAME "
                   "--pattern glob|literal [--fk-name KEY --fk-collection COLLECTION]",
          .Run = RunAddRelationship,
      },
      {
          .Words = {"internal", "update", "model"},
          .Values = 1,
          .Options = {{"projectDir", true}, {"subgraphManifest", true}, {"pattern", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE --pattern glob|literal update model NAME",
          .Run = RunUpdateModel,
      },
      {
          .Words = {"internal", "update", "command"},
          .Values = 1,
          .Options = {{"projectDir", true}, {"subgraphManifest", true}, {"pattern", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE --pattern glob|literal update command NAME",
          .Run = RunUpdateCommand,
      },
      {
          .Words = {"internal", "update", "dataconnectorlink"},
          .Values = 1,
          .Options = {{"projectDir", true}, {"subgraphManifest", true}},
          .Usage = "internal --projectDir DIR --subgraphManifest FILE update dataconnectorlink NAME",
          .Run = RunTrackAll,
      },
      {
          .Words = {"metadata", "upgrade", "20240907_upgrade_object_boolean_expression_types"},
          .Options = {{"projectDir", true}, {"subgraphManifest"}, {"supergraphManifest"}},
          .Usage = "metadata upgrade 20240907_upgrade_object_boolean_expression_types --projectDir DIR "
                   "[--subgraphManifest FILE] [--supergraphManifest FILE]",
          .Run = RunUpgradeObjectBoolExps,
      },
      {
          .Words = {"metadata", "upgrade", "20240907_upgrade_graphqlconfig_aggregate"},
          .Options = {{"projectDir", true}, {"subgraphManifest"}, {"supergraphManifest"}},
          .Usage = "metadata upgrade 20240907_upgrade_graphqlconfig_aggregate --projectDir DIR "
                   "[--subgraphManifest FILE] [--supergraphManifest FILE]",
          .Run = RunUpgradeGraphqlConfigAggregate,
      },
      {
          .Words = {"metadata", "upgrade", "rename_graphql_prefixes"},
          .Options = {{"projectDir", true},
                      {"subgraphManifest", true},
                      {"fromGraphqlRootField", true},
                      {"graphqlRootField", true},
                      {"fromGraphqlTypeName", true},
                      {"graphqlTypeName", true}},
          .Usage = "metadata upgrade rename_graphql_prefixes --projectDir DIR --subgraphManifest FILE "
                   "--fromGraphqlRootField P --graphqlRootField P --fromGraphqlTypeName P --graphqlTypeName P",
          .Run = RunRenameGraphqlPrefixes,
      },
  };
  // A reference can be returned because the static outlives every caller; no copy of the table is
  // made here.
  return lines;
}

}  // namespace qox::pemrith::tool
