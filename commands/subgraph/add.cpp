/*
 * Builds the `subgraph add` command, which records one subgraph config file in one or more
 * supergraph config files. RunE fills in the run parts and a working-directory callback, then
 * calls an injected runF or runAdd. runAdd makes the subgraph path absolute and works inside
 * WithUndo, which is keyed on the first target's path. Each target is logged as soon as it has
 * been added.
 */
#include "commands/subgraph/add.h"

#include "commands/common/flags.h"
#include "commands/subgraph/common.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/undo.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/process/process.h"

namespace qox::commands::subgraph {

using interror::E;

std::unique_ptr<cli::Command> NewCmdAdd(qox::context::ExecutionContext& ec,
                                        std::function<Err(const AddOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<AddOptions>();
  cmd->Use = "add --subgraph <path-to-subgraph-config-file> --target-supergraph <path-to-supergraph-config-file>";
  cmd->Short = "Add a Subgraph config file to Supergraph config file";
  cmd->Example = commands::GetExamples({
      {"Add a Subgraph config file \"./app/subgraph.yaml\" to the Supergraph config file \"./supergraph.yaml\"",
       "qox subgraph add --subgraph ./app/subgraph.yaml --target-supergraph ./supergraph.yaml"},
      {"Add a Subgraph config file \"./app/subgraph.yaml\" to multiple Supergraph config files\"",
       "qox subgraph add --subgraph ./app/subgraph.yaml --target-supergraph ./supergraph.stg.yaml "
       "--target-supergraph ./supergraph.prod.yaml"},
  });
  (void)commands::AddTargetSupergraphFlagForSubgraph(*cmd, &opts->TargetSupergraphs);
  (void)cmd->MarkFlagRequired("target-supergraph");
  (void)commands::AddSubgraphFlag(*cmd, &opts->Subgraph);
  (void)cmd->MarkFlagRequired("subgraph");
  // Flags were bound into opts when the command was built; only the run-time parts are filled in
  // here.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runAdd(*opts);
  };
  return cmd;
}

Err runAdd(const AddOptions& opts) {
  // Resolved against Getwd, so a relative --subgraph path is taken from the working directory.
  auto subgraph = AbsPath(opts.Getwd, opts.Subgraph);
  if (!subgraph) {
    return E(opts.Run.Op, Errorf("Failed to calculate absolute path for %q: %w", opts.Subgraph, subgraph.error()));
  }
  // A target that refuses the entry ends the run with the ones before it
  // changed; an interrupt takes back every one.
  const std::string first = opts.TargetSupergraphs.empty() ? *subgraph : opts.TargetSupergraphs.front();
  auto lockAt = AbsPath(opts.Getwd, first);
  // A first target whose path cannot be made absolute also falls back to the subgraph's path.
  return WithUndo(lockAt ? *lockAt : *subgraph, *opts.Run.Logger, opts.Run.Context, opts.Run.Op, "add",
                  [&](fsutil::UndoLog& undo) {
                    Err err = AddToTargetSupergraphs(
                        opts.Getwd, opts.TargetSupergraphs, *subgraph, *opts.Run.Logger, opts.Run.Op, undo,
                        [&](const std::string&, const std::string& supergraph) {
                          // Logged per target with both paths shown relative; the first parameter
                          // of the callback is not used.
                          opts.Run.Logger->Info().Msgf("Subgraph config file %q successfully added to %q.",
                                                   fsutil::GetRelFilePath(*subgraph).first,
                                                   fsutil::GetRelFilePath(supergraph).first);
                        });
                    // The commit happens only on a failure that is not an interrupt. The error is
                    // returned either way, so the caller sees the first refusal.
                    if (err && !process::Interrupted()) undo.Commit();
                    return err;
                  });
}

}  // namespace qox::commands::subgraph
