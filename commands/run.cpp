/*
 * Builds the `run` command. It finds the project root, loads the project's context config, looks
 * up the named script's shell line and runs it in the root with no input. The script's output and
 * errors both go through one writer built over stdout. That writer's telemetry log is attached to
 * the telemetry event only when the script fails. Context config v2 is refused before any script
 * lookup. The spinner is started before the whole lookup and run and stopped after them.
 */
#include "commands/run.h"

#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/error/error.h"
#include "pkg/exec/exec.h"
#include "pkg/projectdir/context.h"
#include "pkg/settings/settings.h"
#include "pkg/spinner/spinner.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/types/context/context.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/terminal_writer.h"

namespace qox::commands {

using interror::E;

namespace {

Err runScript(qox::context::ExecutionContext& ec, const std::string& op, const std::string& scriptName) {
  auto root = ctxutils::GetProjectDir(ec, "");
  // Each failure below is wrapped with op so the error names the command that failed.
  if (!root) return E(op, root.error());
  auto store = projectdir::GetProjectContext(*root, [&ec]() { return ec.GetCurrentWorkingDir(); });
  if (!store) return E(op, Errorf("Unable to read context: %w", store.error()));
  // Checked before the script lookup, so a v2 file gets the upgrade hint rather than a lookup
  // error. The guide link is read through the CONTEXT_UPGRADE_GUIDE_URL setting, with a built-in
  // default.
  if (store->GetVersion() == types::context::kVersionV2) {
    return E(op, "context config v2 is not supported with qox run commands. Upgrade context config using `qox "
                 "codemod upgrade-context-v2-to-v3 --dir .` Read more about it here: " +
                     settings::Setting("CONTEXT_UPGRADE_GUIDE_URL", settings::kContextUpgradeGuideURL));
  }
  // This platform runs the script's bash line.
  auto line = store->GetScript(scriptName);
  if (!line) return E(op, line.error());

  auto cmd = exec::ShellCommand(ec.Context, *line, {exec::WithPWD(*root), exec::WithLogEvent(ec.Logger.Debug())});
  if (!cmd) return E(op, cmd.error());
  utils::TerminalWriterAndTelemetryBuffer writer(ec.Stdout);
  cmd->Stdout = exec::Output::ToStream(writer.Stream());
  cmd->Stderr = exec::Output::ToStream(writer.Stream());
  // The script gets no input stream rather than the user's terminal.
  cmd->Stdin = exec::Input::Null();
  Err err = cmd->Run();
  // Both flushes happen before the error check, so captured output reaches the terminal even when
  // the script failed.
  writer.Stream().flush();
  ec.Stdout.flush();
  if (!err) return {};
  // Only a failing run attaches the captured output to telemetry, under "error-context".
  ec.TelemetryEvent->AddPayload("error-context", writer.GetTelemetryLog());
  return E(op, Errorf("Failed to run script: %w", err));
}

}  // namespace

std::unique_ptr<cli::Command> NewRunCmd(qox::context::ExecutionContext& ec) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "run <script-name>";
  cmd->GroupID = "utils";
  cmd->Short = "Run specific script from project's context config";
  cmd->Long = Sprintf("Run custom scripts defined in project's context config (typically at `%s`)",
                      std::string("<project-root>/.trelvo/context.yaml"));
  cmd->Example = utils::GetExamples(
      {{"Run script `docker-start` defined in project's context config", "qox run docker-start"}});
  cmd->Args = utils::ExactOneArg("script-name");
  // The spinner keeps turning for the whole call, including while the script runs and writes to
  // the terminal.
  cmd->RunE = [&ec](cli::Command& c, const cli::Args& args) -> Err {
    if (ec.Spinner) ec.Spinner->Start();
    Err err = runScript(ec, utils::GenOpName(c, "RunE"), args[0]);
    if (ec.Spinner) ec.Spinner->Stop();
    return err;
  };
  return cmd;
}

}  // namespace qox::commands
