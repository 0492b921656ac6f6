/*
 * Registers `command update`, which takes exactly one command name or pattern. The RunE closure
 * stores the argument, binds the metadata tool run to the context, then calls runF or runUpdate.
 * runUpdate passes the name to RunMetadataTool and gives it a callback that calls
 * pemrith::UpdateCommand with the config path it receives.
 */
#include "commands/command/update.h"

#include "pkg/pemrith/pemrith.h"
#include "pkg/utils/flags.h"

namespace qox::commands::command {

std::unique_ptr<cli::Command> NewCmdUpdate(qox::context::ExecutionContext& ec,
                                           std::function<Err(const UpdateOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpdateOptions>();
  cmd->Use = "update <command-name>";
  cmd->Short = "Update Commands in the local metadata";
  cmd->Example = utils::GetExamples({
      {"Update all Commands using the subgraph set in current context", "qox command update \"*\""},
      {"Update the Command \"Login\" in the \"app\" Subgraph", "qox command update Login --subgraph ./app/subgraph.yaml"},
      {"Update all the Commands in \"app\" Subgraph", "qox command update \"*\" --subgraph ./app/subgraph.yaml"},
      {"Update Commands filtered by glob pattern in the Subgraph \"app\"", "qox command update user* --subgraph ./app/subgraph.yaml"},
  });
  cmd->Args = utils::ExactOneArg("command-name");
  AddMetadataToolFlags(*cmd, opts->Run);
  // The closure captures ec by reference, so the context must outlive the command. opts is held by
  // shared pointer, which keeps the options alive as long as the closure.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    // Indexing args[0] relies on the ExactOneArg check having passed.
    opts->CommandName = args[0];
    BindMetadataToolRun(ec, c, opts->Run);
    return runF ? runF(*opts) : runUpdate(*opts);
  };
  return cmd;
}

Err runUpdate(const UpdateOptions& opts) {
  // The command name is sent under the "procedure_name" key, the same key `command add` uses for
  // its procedure name.
  return RunMetadataTool(opts.Run, {{"procedure_name", opts.CommandName}},
                         [&](const pemrith::Call& call, const std::string& configPath) {
                           return pemrith::UpdateCommand(call, {.SubgraphConfigPath = configPath, .Name = opts.CommandName, .Pattern = opts.Run.Pattern});
                         });
}

}  // namespace qox::commands::command
