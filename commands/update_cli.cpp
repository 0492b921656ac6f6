/*
 * Implements `update-cli`. updateOptions::run installs a named version, or the latest one found by
 * the update check; in notice-only mode it just prints a hint when a newer version exists. It
 * relies on the execution context's version, logger, optional spinner and last-check file.
 * NewUpdateCLICmd binds --version and calls run(false), wrapping any error with the command's op
 * name.
 */
#include "commands/update_cli.h"

#include "pkg/error/error.h"
#include "pkg/spinner/spinner.h"
#include "pkg/update/update.h"
#include "pkg/utils/flags.h"
#include "pkg/utils/hints.h"

namespace qox::commands {

using interror::E;

Err updateOptions::run(bool noticeOnly) const {
  const std::string op = "commands.updateOptions.run";
  const version::Version& current = EC.Version;
  // A non-semver current version stops the run before any check or download.
  if (!current.CLISemver) return E(op, Sprintf("Cannot update from a non-semver version: %s", current.CLI));

  std::optional<version::Version> target;
  // A named version skips the update check and is installed with no comparison against the current
  // one.
  if (!Version.empty()) {
    version::Version v;
    v.SetCLIVersion(Version);
    if (!v.CLISemver) return E(op, Sprintf("Unable to parse version: %q", Version));
    target = v;
  } else {
    EC.Logger.Info().Msg("Checking for update...");
    // The spinner is optional and is stopped whether or not the check succeeds.
    if (EC.Spinner) EC.Spinner->Start();
    auto checked = update::HasUpdate(current, EC.LastUpdateCheckFile, EC.Context);
    if (EC.Spinner) EC.Spinner->Stop();
    if (!checked) return E(op, Errorf("Command: check update: %w", checked.error()));
    auto& [hasUpdate, latest] = *checked;
    EC.Logger.Debug().Msg(Sprintf("hasUpdate: %t, latestVersion: %s,  currentVersion: %s", hasUpdate, latest.CLI,
                                  current.CLI));
    // Notice-only mode returns after the hint and never installs. When it finds no update, target
    // stays empty and "up to date" is logged.
    if (noticeOnly && hasUpdate) {
      utils::WriteHint(EC.Stdout,
                       Sprintf("A new version (%s) is available for the QOX CLI, to update run: qox update-cli",
                               latest.CLI));
      return {};
    }
    if (!noticeOnly && hasUpdate) target = latest;
  }

  if (!target) {
    EC.Logger.Info().Str("version", current.CLI).Msg("QOX CLI is up to date");
    return {};
  }
  EC.Logger.Debug().Msg(Sprintf("versionToBeInstalled: %s", target->CLI));
  // Spin shows the message. The spinner is stopped right after ApplyUpdate, on success or failure.
  EC.Spin(Sprintf("Updating CLI to %s... ", target->CLI));
  Err applied = update::ApplyUpdate(*target, EC.Context);
  if (EC.Spinner) EC.Spinner->Stop();
  if (applied) {
    // Permission failures get their own message instead of the wrapped error.
    if (IsPermission(applied)) return E(op, "Permission denied, please try again as admin or with sudo");
    return E(op, Errorf("apply update: %w", applied));
  }
  EC.Logger.Info().Str("version", target->CLI).Msg("Updated to latest version");
  return {};
}

std::unique_ptr<cli::Command> NewUpdateCLICmd(qox::context::ExecutionContext& ec) {
  auto opts = std::make_shared<updateOptions>(updateOptions{.EC = ec});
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
  // run(false) is the full update path, never notice-only.
  cmd->RunE = [opts](cli::Command& c, const cli::Args&) -> Err {
    if (Err e = opts->run(false)) return E(utils::GenOpName(c, "RunE"), e);
    return {};
  };
  return cmd;
}

}  // namespace qox::commands
