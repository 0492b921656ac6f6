/*
 * Registers `command add`, which takes exactly two positional arguments: a DataConnectorLink name
 * and a procedure or function name. The shared metadata tool flags are bound to opts->Run. runAdd
 * hands the link and procedure name to RunMetadataTool as named values. It also passes a callback
 * that calls pemrith::AddCommand with the config path it receives.
 */
#include "commands/command/add.h"

#include "commands/common/flags.h"
#include "pkg/pemrith/pemrith.h"

namespace qox::commands::command {

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddOptions>();
  cmd->Use = "add <connector-link-name> <procedure/function-name>";
  cmd->Short = "Add new Commands to the local metadata";
  cmd->Example = commands::GetExamples({
      {"Add all Commands for DataConnectorLink \"myfns\" in the subgraph set in the context", "qox command add myfns \"*\""},
      {"Add a new Command \"Login\" from the procedure \"Login\" in the DataConnectorLink \"myfns\" in \"app\" Subgraph", "qox command add myfns Login --subgraph ./app/subgraph.yaml"},
      {"Add all the Commands from the procedures/functions in the DataConnectorLink \"myfns\" in \"app\" Subgraph", "qox command add myfns \"*\" --subgraph ./app/subgraph.yaml"},
      {"Add Commands filtered by glob pattern from the procedures/functions in the DataConnectorLink \"myfns\" in \"app\" Subgraph", "qox command add myfns user* --subgraph ./app/subgraph.yaml"},
  });
  // A wrong argument count fails with an error that ends in the command's usage line.
  cmd->Args = commands::ExactTwoArgs("connector-link-name", "procedure/function-name");
  AddMetadataToolFlags(*cmd, opts->Run);
  // The member pointer names the field of opts that AddCommandRunE is given. A non-null runF is
  // passed along with runAdd.
  cmd->RunE = AddCommandRunE(ec, opts, &AddOptions::ProcedureName, runF, runAdd);
  return cmd;
}

Err runAdd(const AddOptions& opts) {
  return RunMetadataTool(opts.Run, {{"connector_link", opts.ConnectorLink}, {"procedure_name", opts.ProcedureName}},
                         [&](const pemrith::Call& call, const std::string& configPath) {
                           // Pattern comes from the shared Run options, so `user*` is read as a
                           // glob or literally depending on --pattern.
                           return pemrith::AddCommand(call, {.SubgraphConfigPath = configPath, .LinkName = opts.ConnectorLink, .Name = opts.ProcedureName, .Pattern = opts.Run.Pattern});
                         });
}

}  // namespace qox::commands::command
