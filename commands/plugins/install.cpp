/*
 * Implements `plugins install` (alias add): a best-effort index refresh before the run, then the
 * plugin's manifest is looked up and installed through the run's plugin manager. The RunE copies
 * the name, the --version value, the run parts and the plugin manager into PluginInstallOptions,
 * then calls runF or runInstall. An already installed plugin counts as success.
 */
#include "commands/plugins/install.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/plugins/plugins.h"

namespace qox::commands::plugins {

using interror::E;

std::unique_ptr<cli::Command> NewCmdInstall(qox::context::ExecutionContext& ec,
                                            std::function<Err(const PluginInstallOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<PluginInstallOptions>();
  // Shared with RunE, so the parsed --version value is read when the command runs.
  auto version = std::make_shared<commands::VersionFlag>();
  cmd->Use = "install <name>";
  cmd->Aliases = {"add"};
  cmd->Short = "Install a plugin from the index";
  cmd->Long =
      "To install plugins that extend the functionality of the QOX CLI, you can use the install command. This "
      "command will install the plugin from the index and add it to your configuration file.";
  cmd->Example = commands::GetExamples({{"Install a plugin named \"kfv-postgres\"", "qox plugins install kfv-postgres"}});
  cmd->SilenceUsage = true;
  cmd->Args = cli::ExactArgs(1);
  cmd->Flags().VarP(version, "version", "", "Version to be installed");
  cmd->Flags().StringVar(&opts->ManifestFile, "manifest-file", "", "(dev) specify local manifest file");
  (void)cmd->Flags().MarkHidden("manifest-file");
  cmd->PreRunE = [&ec](cli::Command&, const cli::Args&) -> Err {
    // Without a plugins config there is nothing to refresh. A failed refresh is only logged at
    // debug level and never stops the command.
    if (ec.Clients.PluginsConfig) {
      if (Err e = ec.Clients.PluginsConfig->Repo.EnsureUpdated()) ec.Logger.Debug().Msgf("unable to update plugins index: got %v", e);
    }
    return nullptr;
  };
  cmd->RunE = [&ec, opts, version, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->Name = args[0];
    opts->Version = version->Version;
    opts->Run = MakeRunParts(ec, c);
    opts->Plugins = PluginManager(ec);
    return runF ? runF(*opts) : runInstall(*opts);
  };
  return cmd;
}

Err runInstall(const PluginInstallOptions& opts) {
  const RunParts& p = opts.Run;
  if (!opts.Plugins) return E(p.Op, "the plugin manager is not set up");
  Announce(p, Sprintf("Installing plugin %q...", opts.Name));
  SpinnerScope spin(p);
  const char* runOp = "commands.PluginInstallOptions.Run";
  Err err;
  // An empty ManifestFile and an unset Version are passed as they are; GetPlugin decides what they
  // mean.
  auto manifest = opts.Plugins->GetPlugin(opts.Name, {.ManifestFile = opts.ManifestFile, .Version = opts.Version});
  if (!manifest) err = E(runOp, manifest.error());
  else if (Err e = opts.Plugins->Install(*manifest)) err = E(runOp, e);
  // Both failures are wrapped with runOp before this check. An already-installed plugin ends the
  // command successfully, with its message logged.
  if (Is(err, qox::plugins::ErrPluginAlreadyInstalled)) {
    spin.Stop();
    p.Logger->Info().Str("name", opts.Name).Msgf("%q", err.Message());
    return nullptr;
  }
  // Any other error gets a second wrap with the command's op and the plugin name. The spinner is
  // not stopped explicitly on this path.
  if (err) return E(p.Op, Errorf("Failed to install plugin %q: %w", opts.Name, err));
  spin.Stop();
  p.Logger->Info().Str("name", opts.Name).Msg("plugin installed");
  return nullptr;
}

}  // namespace qox::commands::plugins
