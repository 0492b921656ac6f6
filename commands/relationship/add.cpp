/*
 * Defines `relationship add`. It takes a DataConnectorLink name and a collection name or glob and
 * hands them, with the foreign-key flags, to the shared metadata-tool runner. The runner's
 * callback calls pemrith::AddRelationship with the subgraph config path it resolves.
 */
#include "commands/relationship/add.h"

#include "commands/common/flags.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::relationship {

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddOptions>();
  cmd->Use = "add <connector-link-name> <collection-name>";
  cmd->Short = "Adds Relationships from foreign keys on collection-name or targeting collection-name";
  cmd->Example = commands::GetExamples({
      {"Add all Relationships for DataConnectorLink \"mydb\" in the subgraph set in the context", "qox relationship add mydb \"*\""},
      {"Add Relationships for the collection \"Album\" in the DataConnectorLink \"mydb\" in the Subgraph \"app\"", "qox relationship add mydb Album --subgraph ./app/subgraph.yaml"},
      {"Add Relationships for collections that match the glob pattern \"sales_*\"", "qox relationship add mydb \"sales_*\""},
      {"Add Relationships for the collection \"Album\" defined by the foreign key \"artists_album_id_fkey\" on the collection \"Artist\"", "qox relationship add mydb Album --fk-collection Artist --fk-name artists_album_id_fkey"},
  });
  cmd->Args = commands::ExactTwoArgs("connector-link-name", "collection-name");
  // The shared metadata-tool flags, the pattern included, write into opts->Run; opts is shared
  // with the RunE, so these pointers stay valid.
  AddMetadataToolFlags(*cmd, opts->Run);
  commands::AddFkFlags(*cmd, &opts->FkName, &opts->FkCollection);
  // The shared RunE helper gets opts, the CollectionName member and both runF and runAdd, so this
  // command keeps no run logic of its own.
  cmd->RunE = AddCommandRunE(ec, opts, &AddOptions::CollectionName, runF, runAdd);
  return cmd;
}

Err runAdd(const AddOptions& opts) {
  // The first argument names the run's inputs. The callback gets the pemrith call and the config
  // path that RunMetadataTool resolved, and forwards each option unchanged, with the pattern taken
  // from opts.Run.
  return RunMetadataTool(opts.Run, {{"connector_link", opts.ConnectorLink}, {"collection_name", opts.CollectionName}, {"pattern", opts.Run.Pattern}, {"fk_name", opts.FkName}, {"fk_collection", opts.FkCollection}},
                         [&](const pemrith::Call& call, const std::string& configPath) {
                           return pemrith::AddRelationship(call, {.SubgraphConfigPath = configPath, .LinkName = opts.ConnectorLink, .Name = opts.CollectionName, .Pattern = opts.Run.Pattern, .FkName = opts.FkName, .FkCollection = opts.FkCollection});
                         });
}

}  // namespace qox::commands::relationship
