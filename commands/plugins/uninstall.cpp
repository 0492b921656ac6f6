/*
 * Implements `plugins uninstall` (alias remove). RunE copies the plugin name, the run parts and
 * the plugin manager into UninstallOptions. runUninstall then announces the work on standard
 * error, turns the spinner and asks the plugin manager to remove the plugin.
 */
#include "commands/plugins/uninstall.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/plugins/plugins.h"

namespace qox::commands::plugins {

using interror::E;

std::unique_ptr<cli::Command> NewCmdUninstall(qox::context::ExecutionContext& ec,
                                              std::function<Err(const UninstallOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UninstallOptions>();
  cmd->Use = "uninstall <plugin-name>";
  cmd->Aliases = {"remove"};
  cmd->Short = "Uninstall a plugin";
  cmd->Long =
      "To uninstall a plugin, run the uninstall command with the name of the plugin as an argument. If unsure of "
      "the plugin's name, you can run the `qox plugins list` command to see a list of all the available plugins.";
  cmd->Example = commands::GetExamples({{"Uninstall a plugin named \"kfv-postgres\"", "qox plugins uninstall kfv-postgres"}});
  cmd->SilenceUsage = true;
  cmd->Args = cli::ExactArgs(1);
  // The shared options object is refilled on each run before runF or runUninstall sees it.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Run = MakeRunParts(ec, c);
    opts->Plugins = PluginManager(ec);
    return runF ? runF(*opts) : runUninstall(*opts);
  };
  return cmd;
}

Err runUninstall(const UninstallOptions& opts) {
  const RunParts& p = opts.Run;
  // Without a plugin manager the command fails before any announcement or spinner.
  if (!opts.Plugins) return E(p.Op, "the plugin manager is not set up");
  Announce(p, Sprintf("Uninstalling plugin %q", opts.Name));
  SpinnerScope spin(p);
  // Any failure is wrapped with the command's op and the name. The spinner is stopped explicitly
  // only on success, before the info log.
  if (Err e = opts.Plugins->Uninstall(opts.Name)) return E(p.Op, Errorf("Failed to uninstall plugin %s: %w", opts.Name, e));
  spin.Stop();
  p.Logger->Info().Str("name", opts.Name).Msg("Plugin uninstalled");
  return nullptr;
}

}  // namespace qox::commands::plugins
