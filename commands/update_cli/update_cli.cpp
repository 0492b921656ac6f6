/*
 * Builds the update-cli command and runs both it and the update notice through one function,
 * runUpdateCLI. The command's handler and RunUpdateNotice each call fill first, so the current
 * version, check-file path and the run's streams, logger and context are set before runUpdateCLI
 * reads them. runUpdateCLI picks a target release, either the --version flag or the newer release
 * found by update::HasUpdate, then applies it under a spinner and a pending-cleanup guard. The
 * notice leaves Version empty, so it only writes a hint or logs that the tool is up to date.
 */
#include "commands/update_cli/update_cli.h"

#include "commands/common/flags.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/hints/hints.h"
#include "pkg/process/process.h"
#include "pkg/update/update.h"

namespace qox::commands::update_cli {

using interror::E;

namespace {

// The parts of the run the update works with.
void fill(UpdateCLIOptions& opts, qox::context::ExecutionContext& ec) {
  // Stores the address of the context's Version, so the context must outlive the options; the test
  // compares this pointer with &ec.Version.
  opts.Current = &ec.Version;
  opts.LastUpdateCheckFile = ec.Paths.LastUpdateCheckFile;
  // Supplies the output and error streams, logger and context that runUpdateCLI dereferences
  // without checking them.
  opts.Run = MakeRunParts(ec);
}

}  // namespace

// The checks run in order: a non-semver current version, then an explicit --version, else the
// release check. For example, current "dev" fails before any output, and current v2.11.1 with
// --version latest fails at parsing.
Err runUpdateCLI(const UpdateCLIOptions& opts) {
  const std::string op = "commands.updateOptions.run";
  const qox::version::Version& current = *opts.Current;
  const log::Logger& logger = *opts.Run.Logger;
  // Returns before any output or release check, because a non-semver current version such as "dev"
  // cannot be compared with a release.
  if (!current.CLISemver) return E(op, Sprintf("Cannot update from a non-semver version: %s", current.CLI));

  std::optional<qox::version::Version> target;
  if (!opts.Version.empty()) {
    qox::version::Version v;
    v.SetCLIVersion(opts.Version);
    // An explicit version is never compared with the current one, so the same or an older release
    // is installed as asked.
    if (!v.CLISemver) return E(op, Sprintf("Unable to parse version: %q", opts.Version));
    target = v;
  } else {
    logger.Info().Msg("Checking for update...");
    SpinnerScope spin(opts.Run);
    auto checked = update::HasUpdate(current, opts.LastUpdateCheckFile, *opts.Run.Context, logger);
    // Stopped right after the check, before anything below returns or logs, since the scope would
    // otherwise last to the end of this branch.
    spin.Stop();
    if (!checked) return E(op, Errorf("Command: check update: %w", checked.error()));
    auto& [hasUpdate, latest] = *checked;
    logger.Debug().Msg(
        Sprintf("hasUpdate: %t, latestVersion: %s,  currentVersion: %s", hasUpdate, latest.CLI, current.CLI));
    // The notice returns here without installing. When no update exists, target stays empty and
    // the up-to-date line below is logged instead.
    if (opts.NoticeOnly && hasUpdate) {
      hints::WriteHint(
          *opts.Run.Out,
          Sprintf("A new version (%s) is available for the QOX CLI, to update run: qox update-cli", latest.CLI));
      return {};
    }
    // With no newer release, target stays empty, so an up-to-date tool is never reinstalled.
    if (!opts.NoticeOnly && hasUpdate) target = latest;
  }

  if (!target) {
    logger.Info().Str("version", current.CLI).Msg("QOX CLI is up to date");
    return {};
  }
  logger.Debug().Msg(Sprintf("versionToBeInstalled: %s", target->CLI));
  *opts.Run.ErrOut << cmdprompter::Plain(Sprintf("Updating CLI to %s... ", target->CLI)) << "\n";
  // Flushed before the spinner and the swap start, so the line is visible while ApplyUpdate runs.
  opts.Run.ErrOut->flush();
  // An interrupt that comes while the new program takes the executable's
  // name waits for the swap, and then for the line below: the run ends with
  // the interrupt, but says which version it leaves installed.
  process::PendingCleanup swapping;
  SpinnerScope spin(opts.Run);
  Err applied = update::ApplyUpdate(*target, *opts.Run.Context);
  spin.Stop();
  // An empty Err means ApplyUpdate succeeded. If an interrupt also arrived, the installed version
  // is reported as a warning and the run returns no error.
  if (!applied && process::Interrupted()) {
    logger.Warn().Msg(Sprintf("The update was made before the interrupt took effect: version %s is installed",
                              target->CLI));
    return {};
  }
  if (applied) {
    // A permission failure is replaced by a fixed message that asks for admin rights, and the
    // underlying error is dropped.
    if (IsPermission(applied)) return E(op, "Permission denied, please try again as admin or with sudo");
    return E(op, Errorf("apply update: %w", applied));
  }
  logger.Info().Str("version", target->CLI).Msg("Updated to latest version");
  return {};
}

// NoticeOnly is set and Version stays empty, so this path can only print the hint or log that the
// tool is up to date.
Err RunUpdateNotice(qox::context::ExecutionContext& ec) {
  UpdateCLIOptions opts{.NoticeOnly = true};
  fill(opts, ec);
  return runUpdateCLI(opts);
}

std::unique_ptr<cli::Command> NewCmdUpdateCLI(qox::context::ExecutionContext& ec,
                                              std::function<Err(const UpdateCLIOptions&)> runF) {
  // Shared because the flag binding points at opts->Version and the handler lambda holds a copy of
  // the pointer, which keeps the flag's storage alive as long as the handler.
  auto opts = std::make_shared<UpdateCLIOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "update-cli";
  cmd->GroupID = "other";
  cmd->Short = "Update this CLI to the latest version or to a specific version";
  cmd->Long = "You can use this command to update the CLI to the latest version or a specific version.";
  cmd->Example =
      " # Update CLI to latest version:\n"
      "  qox update-cli\n"
      "\n"
      " # Update CLI to a specific version (say v1.0.0):\n"
      "  qox update-cli --version v1.0.0\n"
      "\n"
      " # To disable the auto-update check on the CLI, set\n"
      " # \"show_update_notification\": false\n"
      " # in ~/.qox/config.yaml\n";
  cmd->SilenceUsage = true;
  cmd->Flags().StringVar(&opts->Version, "version", "", "A specific version to install");
  // Takes ec by reference, so the context must outlive the command. fill runs at call time, after
  // flag parsing has set Version.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    fill(*opts, ec);
    // Wraps any error from runF or runUpdateCLI with the op from GenOpName; the test shows it as
    // "command: qox update-cli.RunE".
    if (Err e = runF ? runF(*opts) : runUpdateCLI(*opts)) return E(commands::GenOpName(c, "RunE"), e);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands::update_cli
