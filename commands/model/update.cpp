/*
 * Builds `model update`, which refreshes existing Models through the pemrith metadata tool. Its
 * RunE stores the model name argument and binds the run's metadata-tool settings from the
 * execution context and the command. It then calls runF when given, else runUpdate.
 */
#include "commands/model/update.h"

#include "pkg/pemrith/pemrith.h"
#include "pkg/utils/flags.h"

namespace qox::commands::model {

std::unique_ptr<cli::Command> NewCmdUpdate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const UpdateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpdateOptions>();
  cmd->Use = "update <model-name>";
  cmd->Short = "Update Models in the local metadata";
  cmd->Example = utils::GetExamples({
      {"Update all Models using the subgraph set in current context", "qox model update \"*\""},
      {"Update the Model \"Album\" in the \"app\" Subgraph", "qox model update Album --subgraph ./app/subgraph.yaml"},
      {"Update all the Models in the Subgraph \"app\"", "qox model update \"*\" --subgraph ./app/subgraph.yaml"},
      {"Update Models filtered by glob pattern in the Subgraph \"app\"", "qox model update user* --subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = utils::ExactOneArg("model-name");
  AddMetadataToolFlags(*cmd, opts->Run);
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // Args admits exactly one argument, so args[0] always exists.
    opts->ModelName = args[0];
    // Binding comes after the argument is stored and before either run path, so both see a bound
    // Run.
    BindMetadataToolRun(ec, c, opts->Run);
    return runF ? runF(*opts) : runUpdate(*opts);
  };
  return cmd;
}

Err runUpdate(const UpdateOptions& opts) {
  // The model name goes to RunMetadataTool under the key collection_name. Unlike model add, no
  // connector link is passed, and UpdateModel gets only the config path, the name and the Pattern.
  return RunMetadataTool(opts.Run, {{"collection_name", opts.ModelName}},
                         [&](const pemrith::Call& call, const std::string& configPath) {
                           return pemrith::UpdateModel(call, {.SubgraphConfigPath = configPath, .Name = opts.ModelName, .Pattern = opts.Run.Pattern});
                         });
}

}  // namespace qox::commands::model
