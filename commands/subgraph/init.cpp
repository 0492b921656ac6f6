/*
 * Implements `subgraph init`. It validates the name, creates the subgraph directory and its
 * subgraph.yaml, optionally lists the new config in supergraph configs, and prints hints for next
 * steps. NewCmdInit only declares the flags; the options are filled in when the command runs.
 * runInit does all its writing inside WithUndo, so an interrupt or an early failure takes the
 * writes back.
 */
#include "commands/subgraph/init.h"

#include "commands/common/flags.h"
#include "commands/subgraph/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/undo.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/process/process.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/create.h"

namespace qox::commands::subgraph {

using interror::E;

std::unique_ptr<cli::Command> NewCmdInit(qox::context::ExecutionContext& ec,
                                         std::function<Err(const InitOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<InitOptions>();
  cmd->Use = "init <subgraph-name> --dir <dir-name>";
  cmd->Short = "Initialize a new Subgraph in local metadata";
  cmd->Example = commands::GetExamples({
      {"Initialize a Subgraph \"app\" in the directory \"./app\"", "qox subgraph init app --dir ./app"},
      {"Initialize a Subgraph \"app\" in the directory \"./app\" and add it to Supergraph config files "
       "\"./supergraph.yaml\" and \"./supergraph.cloud.yaml\"",
       "qox subgraph init app --dir ./app --target-supergraph ./supergraph.yaml --target-supergraph "
       "./supergraph.cloud.yaml"},
  });
  cmd->Args = commands::ExactOneArg("subgraph-name");
  cmd->Flags().StringVar(&opts->Dir, "dir", "", "Directory to initialize the Subgraph");
  (void)cmd->MarkFlagRequired("dir");
  (void)cmd->MarkFlagDirname("dir");
  (void)commands::AddTargetSupergraphFlagForSubgraph(*cmd, &opts->TargetSupergraphs);
  // The name, the run parts and the working-directory getter are set when the command runs. runF,
  // when given, replaces runInit.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runInit(*opts);
  };
  return cmd;
}

Err runInit(const InitOptions& opts) {
  const log::Logger& logger = *opts.Run.Logger;
  // An invalid name is refused before anything is written.
  if (Err err = commands::ValidateName(opts.Name)) return E(opts.Run.Op, err);

  // For example, with working directory /w and --dir ./sg/one, dir is /w/sg/one and config is
  // /w/sg/one/subgraph.yaml.
  auto dir = AbsPath(opts.Getwd, opts.Dir);
  if (!dir) return E(opts.Run.Op, Errorf("Failed to calculate absolute path of %q: %w", opts.Dir, dir.error()));
  const std::string joined = fsutil::JoinClean(*dir, "subgraph.yaml");
  auto config = AbsPath(opts.Getwd, joined);
  if (!config) return E(opts.Run.Op, Errorf("Failed to calculate absolute path for %q: %w", joined, config.error()));

  // The directory and the supergraph configs: an interrupt, or a failure
  // while the directory is made, takes back all of it.
  if (Err err = WithUndo(*dir, logger, opts.Run.Context, opts.Run.Op, "init", [&](fsutil::UndoLog& undo) -> Err {
        // The undo log is passed in, so the directory this makes can be taken back.
        if (Err err = qox::subgraph::AddSubgraph(opts.Name, *dir, logger, &undo)) {
          return E(opts.Run.Op, Errorf("Failed to add Subgraph %q: %w", opts.Name, err));
        }
        Err err = AddToTargetSupergraphs(opts.Getwd, opts.TargetSupergraphs, *config, logger, opts.Run.Op, undo,
                                         [&](const std::string& target, const std::string&) {
                                           logger.Info().Msgf("Subgraph successfully added to %q.", target);
                                         });
        // A supergraph config that refuses the entry ends the run, but the
        // subgraph and the configs before it stay; an interrupt takes back all.
        if (err && !process::Interrupted()) undo.Commit();
        return err;
      })) {
    return err;
  }

  logger.Info().Msgf("Subgraph %q initialized successfully", opts.Name);
  // The add hint is shown only when no target supergraph was given.
  if (opts.TargetSupergraphs.empty()) {
    hints::WriteHint(*opts.Run.ErrOut,
                     Sprintf("Add this Subgraph to a Supergraph config file: qox subgraph add --subgraph %s "
                             "--target-supergraph <path>",
                             fsutil::JoinClean(opts.Dir, "subgraph.yaml")));
  }
  // The hints give the config path relative to where the command runs, for example
  // ../two/subgraph.yaml when it is run from a sibling directory.
  const std::string rel = fsutil::GetRelFilePath(*config).first;
  hints::WriteHint(*opts.Run.ErrOut, Sprintf("Set Subgraph config file to context: qox context set subgraph %s", rel));
  hints::WriteHint(*opts.Run.ErrOut, Sprintf("Add a Connector to the Subgraph: qox connector init -i --subgraph %s", rel));
  return nullptr;
}

}  // namespace qox::commands::subgraph
