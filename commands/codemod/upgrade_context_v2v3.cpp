/*
 * Defines the command that moves a project's context config to the latest context version and adds
 * a docker-start script for a compose file. PreRunE refuses to run without prompts. RunE fills the
 * run parts and a working-directory getter, then hands the options to runF or
 * runUpgradeContextV2V3. That run finds the project root from --dir and stops early when the
 * context is already current. It warns the user and asks for confirmation. It then lets
 * getDockerComposeFilePath pick a compose file, or skip, and passes the choice to upgradeToV3,
 * which changes and writes the context store.
 */
#include "commands/codemod/upgrade_context_v2v3.h"

#include <fnmatch.h>

#include <ostream>
#include <vector>

#include "commands/codemod/common.h"
#include "commands/common/flags.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/codemod/utils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"
#include "pkg/projectdir/context.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/settings/settings.h"
#include "pkg/types/context/context.h"

namespace qox::commands::codemod {

using interror::E;

namespace {

// Searched in this order; a file that matches two patterns is listed twice.
constexpr const char* kComposePatterns[] = {"compose.yml",          "compose.yaml",         "compose.*.yml",
                                            "compose.*.yaml",       "*docker*compose*.yml", "*docker*compose*.yaml"};

// The typed answer is returned as given, with projectdir::kDefaultComposeFile as the default;
// nothing here checks that the file exists.
Result<std::string> AskForPath() {
  return cmdprompter::GetInputPromptWithDefault("Enter path to docker-compose file relative to your project root path",
                                                projectdir::kDefaultComposeFile);
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdUpgradeContextV2V3(qox::context::ExecutionContext& ec,
                                                       std::function<Err(const UpgradeContextV2V3Options&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  // The options are shared so that the RunE closure keeps them alive after this function returns
  // and the command is used.
  auto opts = std::make_shared<UpgradeContextV2V3Options>();
  cmd->Use = "upgrade-context-v2-to-v3 --dir <project-dir>";
  cmd->GroupID = "config-upgrade";
  cmd->Short = "Upgrade project's context config from v2 to v3";
  cmd->Example = commands::GetExamples({{"Upgrade context present in the current Trelvo directory from v2 to v3",
                                      "qox codemod upgrade-context-v2-to-v3 --dir ."}});
  AddDirFlag(*cmd, &opts->Dir);
  // ec is captured by reference in both hooks, so the execution context must outlive the returned
  // command.
  cmd->PreRunE = [&ec](cli::Command& c, const cli::Args&) -> Err {
    if (Err err = RefuseNonInteractive(ec.Settings.OutPutFormat, ec.Settings.NoPrompt)) return E(commands::GenOpName(c, "PreRunE"), err);
    return nullptr;
  };
  // Run and Getwd are filled only when the command runs, because MakeRunParts needs the invoked
  // command c; when runF is given it receives these filled options instead of the real run.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    return runF ? runF(*opts) : runUpgradeContextV2V3(*opts);
  };
  return cmd;
}

// Matches are gathered pattern by pattern over name-sorted entries, so pattern order comes first:
// with "docker-compose.yml" and "compose.yml" at the root, compose.yml is listed first (first
// pattern) and docker-compose.yml second (fifth pattern).
Result<std::optional<std::string>> getDockerComposeFilePath(const std::string& projectRoot) {
  auto entries = qox::codemod::ReadDirSorted(projectRoot);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> matches;
  for (const char* pattern : kComposePatterns)
    for (const auto& e : *entries)
      if (::fnmatch(pattern, e.Name.c_str(), 0) == 0) matches.push_back(e.Name);

  // With no match there is no menu and no way to skip; the user must type a path.
  if (matches.empty()) {
    auto typed = AskForPath();
    if (!typed) return Fail(typed.error());
    return std::optional<std::string>(*typed);
  }
  // Items are indexes: the files, then the two fixed choices.
  const size_t manual = matches.size(), skip = matches.size() + 1;
  std::vector<size_t> items;
  // Index list runs 0..skip inclusive: with two matches it is 0, 1, then 2 for manual entry and 3
  // for skip.
  for (size_t i = 0; i <= skip; ++i) items.push_back(i);
  auto chosen = cmdprompter::GetGenericSelectPrompt<size_t>(
      "Choose the docker-compose file to be used to run Trelvo engine", items, [&](const size_t& i) -> std::string {
        if (i == manual) return qox::codemod::kProvidePathManually;
        if (i == skip) return qox::codemod::kSkip;
        // Menu labels are shown relative to the working directory, but a chosen file is returned
        // as its bare name under the root.
        return qox::codemod::RelToWd(fsutil::JoinClean(projectRoot, matches[i]));
      });
  if (!chosen) return Fail(chosen.error());
  // An empty optional means "skip"; the caller then reports that nothing was updated and writes
  // nothing.
  if (*chosen == skip) return std::optional<std::string>();
  if (*chosen == manual) {
    auto typed = AskForPath();
    if (!typed) return Fail(typed.error());
    return std::optional<std::string>(*typed);
  }
  // The script runs in the project root.
  return std::optional<std::string>(matches[*chosen]);
}

// The version and script are only set on the store; they reach disk in the single Write call,
// whose error is wrapped.
Err upgradeToV3(projectdir::ProjectContext& store, const std::string& composeFile) {
  store.SetVersion(types::context::kVersion);
  // The path is quoted for each shell where it is not a plain word.
  projectdir::ScriptLines lines = projectdir::DockerStartScript(composeFile);
  store.CreateOrAddScript(projectdir::kDockerStartScript, lines.Bash, lines.Powershell);
  if (Err err = store.Write()) return Errorf("error writing project context: %w", err);
  return nullptr;
}

Err runUpgradeContextV2V3(const UpgradeContextV2V3Options& opts) {
  const std::string& op = opts.Run.Op;
  std::ostream& out = *opts.Run.Out;
  // A relative --dir is resolved against the working directory from Getwd.
  auto dir = MakeAbsolute(opts.Dir, opts.Getwd);
  if (!dir) return E(op, Errorf("Unable to calculate absolute path of %q: %w", opts.Dir, dir.error()));
  auto [root, rootErr] = projectdir::FindFullyQualifiedProjectDir(*dir);
  if (rootErr) return E(op, rootErr);
  auto store = projectdir::GetProjectContextForUpdate(root, opts.Getwd);
  if (!store) return Errorf("error getting project context: %w", store.error());
  // An already-current context is logged and left alone, before any warning or prompt.
  if (store->GetVersion() == types::context::kVersion) {
    opts.Run.Logger->Info().Msg("Project context is already in the latest version.");
    return nullptr;
  }

  out << cmdprompter::Warning(
             "This command will add a new `docker-start` script to your project context configuration. We "
             "recommend creating a backup of your project directory or maintaining it in a Version Control System "
             "so that you can revert the project back to its original state if needed.")
      << "\n\n";
  out << cmdprompter::Warning("See details of all the changes: " +
                              settings::Setting("CONTEXT_UPGRADE_GUIDE_URL", settings::kContextUpgradeGuideURL))
      << "\n\n";
  // Flushed so both warnings are visible before the yes/no question is shown.
  out.flush();
  auto yes = cmdprompter::GetYesNoPromptWithDefault("Continue?", true);
  if (!yes) return Errorf("prompt error: %w", yes.error());
  // Answering "no" ends the command without an error and without changing anything.
  if (!*yes) return nullptr;

  auto compose = getDockerComposeFilePath(root);
  // A prompt failure here is returned as is, without the op name.
  if (!compose) return compose.error();
  if (!*compose) {
    out << cmdprompter::Success("Skipped updating context config") << "\n";
    return nullptr;
  }
  if (Err err = upgradeToV3(*store, **compose)) return E(op, err);
  out << cmdprompter::Success("Context config updated successfully") << "\n";
  hints::WriteHint(out,
                   "You can now run `qox run docker-start` to start your Trelvo engine, any connectors, and "
                   "observability tools.");
  return nullptr;
}

}  // namespace qox::commands::codemod
