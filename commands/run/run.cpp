/*
 * Builds the `run` command over a RunOptions record. The command's RunE fills in the script name,
 * run parts, project lookups and a working-directory callback, then hands the record to an
 * injected runF or to runRun. runRun holds a SpinnerScope for the whole call, and runScript does
 * the work: find the project root, load the context config, refuse v2, look up the script's shell
 * line and run it in the root with no input. The spinner is stopped just before the script starts
 * and restarted after it ends. On failure the captured output goes to the telemetry event.
 */
#include "commands/run/run.h"

#include "commands/common/flags.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/exec/exec.h"
#include "pkg/projectdir/context.h"
#include "pkg/settings/settings.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/termwriter/terminal_writer.h"
#include "pkg/types/context/context.h"

namespace qox::commands::run {

using interror::E;

namespace {

Err runScript(const RunOptions& opts, SpinnerScope& spin) {
  const std::string& op = opts.Run.Op;
  auto root = opts.Lookups.GetProjectDir("");
  // Every failure below is wrapped with the command's op, taken from the run parts.
  if (!root) return E(op, root.error());
  auto store = projectdir::GetProjectContext(*root, opts.Getwd);
  if (!store) return E(op, Errorf("Unable to read context: %w", store.error()));
  if (store->GetVersion() == types::context::kVersionV2) {
    return E(op,
             "context config v2 is not supported with qox run commands. Upgrade context config using `qox "
             "codemod upgrade-context-v2-to-v3 --dir .` Read more about it here: " +
                 settings::Setting("CONTEXT_UPGRADE_GUIDE_URL", settings::kContextUpgradeGuideURL));
  }
  // This platform runs the script's bash line.
  auto line = store->GetScript(opts.Script);
  if (!line) return E(op, line.error());

  auto cmd = exec::ShellCommand(*opts.Run.Context, *line, {exec::WithPWD(*root), exec::WithLogEvent(opts.Run.Logger->Debug())});
  if (!cmd) return E(op, cmd.error());
  termwriter::TerminalWriterAndTelemetryBuffer writer(*opts.Run.Out);
  cmd->Stdout = exec::Output::ToStream(writer.Stream());
  cmd->Stderr = exec::Output::ToStream(writer.Stream());
  cmd->Stdin = exec::Input::Null();
  // The script has the terminal to itself: no frame may land on a line it
  // left open (a question waiting for its answer).
  spin.Stop();
  Err err = cmd->Run();
  writer.Stream().flush();
  opts.Run.Out->flush();
  // Restarted only after both flushes, so the script's output is on the terminal before a frame
  // can be drawn again.
  spin.Start();
  if (!err) return {};
  opts.Run.Event->AddPayload("error-context", writer.GetTelemetryLog());
  return E(op, Errorf("Failed to run script: %w", err));
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdRun(qox::context::ExecutionContext& ec,
                                        std::function<Err(const RunOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // Shared with the RunE lambda, so the options outlive this function and are refilled on each
  // run.
  auto opts = std::make_shared<RunOptions>();
  cmd->Use = "run <script-name>";
  cmd->GroupID = "utils";
  cmd->Short = "Run specific script from project's context config";
  cmd->Long = Sprintf("Run custom scripts defined in project's context config (typically at `%s`)",
                      std::string("<project-root>/.trelvo/context.yaml"));
  cmd->Example =
      commands::GetExamples({{"Run script `docker-start` defined in project's context config", "qox run docker-start"}});
  cmd->Args = commands::ExactOneArg("script-name");
  // Every field is set at run time, because the argument and the command's op are only known then.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Script = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Lookups = ctxutils::MakeLookups(ec);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    // Tests pass runF to inspect the filled options without running any script.
    return runF ? runF(*opts) : runRun(*opts);
  };
  return cmd;
}

Err runRun(const RunOptions& opts) {
  SpinnerScope spin(opts.Run);
  return runScript(opts, spin);
}

}  // namespace qox::commands::run
