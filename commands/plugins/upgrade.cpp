/*
 * Implements `plugins upgrade` (alias update). RunE gathers the plugin name, the optional
 * --version, the run parts and the plugin manager. runUpgrade asks the plugin manager to upgrade
 * and reports the resulting version. When no upgrade is needed, the command still succeeds and
 * logs the reason.
 */
#include "commands/plugins/upgrade.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/plugins/plugins.h"

namespace qox::commands::plugins {

using interror::E;

std::unique_ptr<cli::Command> NewCmdUpgrade(qox::context::ExecutionContext& ec,
                                            std::function<Err(const PluginUpgradeOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<PluginUpgradeOptions>();
  // Shared with RunE, which reads the parsed value on each run; an absent flag leaves Version
  // unset.
  auto version = std::make_shared<commands::VersionFlag>();
  cmd->Use = "upgrade <plugin-name>";
  cmd->Aliases = {"update"};
  cmd->Short = "Upgrade a plugin to a newer version";
  cmd->Long =
      "To upgrade a plugin, run the upgrade command with the name of the plugin as an argument. If unsure of the "
      "plugin's name, you can run the `qox plugins list` command to see a list of all the available plugins.";
  cmd->Example =
      commands::GetExamples({{"Upgrade a plugin \"kfv-postgres\" to a newer version", "qox plugins upgrade kfv-postgres"}});
  cmd->SilenceUsage = true;
  cmd->Args = cli::ExactArgs(1);
  cmd->Flags().VarP(version, "version", "", "Version to be upgraded");
  cmd->RunE = [&ec, opts, version, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Version = version->Version;
    opts->Run = MakeRunParts(ec, c);
    opts->Plugins = PluginManager(ec);
    return runF ? runF(*opts) : runUpgrade(*opts);
  };
  return cmd;
}

Err runUpgrade(const PluginUpgradeOptions& opts) {
  const RunParts& p = opts.Run;
  if (!opts.Plugins) return E(p.Op, "the plugin manager is not set up");
  Announce(p, Sprintf("Upgrading plugin %q...", opts.Name));
  SpinnerScope spin(p);
  // Upgrade returns the plugin together with an error, and plugin is read only when err is empty.
  auto [plugin, err] = opts.Plugins->Upgrade(opts.Name, opts.Version);
  // Wrapped with the run op before the check for ErrUpgradeNotNeeded.
  if (err) err = E("commands.PluginUpgradeOptions.Run", err);
  if (Is(err, qox::plugins::ErrUpgradeNotNeeded)) {
    spin.Stop();
    // The message is logged quoted, and the caller receives no error.
    p.Logger->Info().Str("name", opts.Name).Msgf("%q", err.Message());
    return nullptr;
  }
  if (err) return E(p.Op, Errorf("Failed to upgrade plugin %q: %w", opts.Name, err));
  spin.Stop();
  // Logs the version returned by Upgrade, not the --version value.
  p.Logger->Info().Str("name", opts.Name).Str("version", plugin.Version).Msg("Plugin upgraded");
  return nullptr;
}

}  // namespace qox::commands::plugins
