/*
 * Builds `model add`, which takes a DataConnectorLink name and a collection name or glob, then
 * asks the pemrith metadata tool to add Models for them. The shared metadata-tool flags fill
 * opts->Run. A shared RunE helper is given the CollectionName member, the injected runF and runAdd
 * as the two run paths.
 */
#include "commands/model/add.h"

#include "commands/common/flags.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::model {

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddOptions>();
  cmd->Use = "add <connector-link-name> <collection-name>";
  cmd->Short = "Add new Models to the local metadata";
  cmd->Example = commands::GetExamples({
      {"Add all Models for DataConnectorLink \"mydb\" in the subgraph set in the context", "qox model add mydb \"*\""},
      {"Add a new Model \"Album\" from the collection \"Album\" in the DataConnectorLink \"mydb\" in Subgraph \"app\"", "qox model add mydb Album --subgraph ./app/subgraph.yaml"},
      {"Add all the Models from the collections in the DataConnectorLink \"mydb\" in Subgraph \"app\"", "qox model add mydb \"*\" --subgraph ./app/subgraph.yaml"},
      {"Add Models filtered by glob pattern from the collections in the DataConnectorLink \"mydb\" in Subgraph \"app\"", "qox model add mydb user* --subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = commands::ExactTwoArgs("connector-link-name", "collection-name");
  AddMetadataToolFlags(*cmd, opts->Run);
  // AddCommandRunE gets runAdd as the default, used when runF is empty.
  cmd->RunE = AddCommandRunE(ec, opts, &AddOptions::CollectionName, runF, runAdd);
  return cmd;
}

Err runAdd(const AddOptions& opts) {
  // RunMetadataTool receives the connector link and collection name as named values. It calls the
  // lambda with the pemrith call and the subgraph config path it resolved. The lambda adds Models
  // matching the name, together with the Pattern from the run's flags.
  return RunMetadataTool(opts.Run, {{"connector_link", opts.ConnectorLink}, {"collection_name", opts.CollectionName}},
                         [&](const pemrith::Call& call, const std::string& configPath) {
                           return pemrith::AddModel(call, {.SubgraphConfigPath = configPath, .LinkName = opts.ConnectorLink, .Name = opts.CollectionName, .Pattern = opts.Run.Pattern});
                         });
}

}  // namespace qox::commands::model
