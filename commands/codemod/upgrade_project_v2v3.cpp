/*
 * Builds and runs the interactive command that upgrades a project directory from v2 to v3. It runs
 * six transformations and then updates the version in trelvo.yaml. The run resolves the project
 * root and stops when update_trelvo_yaml_to_v3::CanUpdate reports nothing to do. Otherwise it
 * warns, asks, and collects the v2 supergraph config files, listing local ones first. Every step
 * shares one StepEnv for output, logger, working directory and terminal. Step 4 fills a LinkMap
 * from each connector config to its chosen DataConnectorLink, and step 6 reads that map to suggest
 * connector configs, so both must share it and run in this order.
 */
#include "commands/codemod/upgrade_project_v2v3.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <ostream>

#include "commands/codemod/common.h"
#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/codemod/add_connector_mapping/mapping.h"
#include "pkg/codemod/connector_add_service_token/service_token.h"
#include "pkg/codemod/connector_v1_to_v2/update_connector_v2.h"
#include "pkg/codemod/context_v1_to_v2/upgrade_context_v2.h"
#include "pkg/codemod/split_config_files/split.h"
#include "pkg/codemod/subgraph_v1_to_v2/upgrade_subgraph_v2.h"
#include "pkg/codemod/update_trelvo_yaml_to_v3/update_to_v3.h"
#include "pkg/codemod/utils.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"
#include "pkg/projectdir/context.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/settings/settings.h"

namespace qox::commands::codemod {

using qox::codemod::RelToWd;
namespace token = qox::codemod::connector_add_service_token;
namespace split = qox::codemod::split_config_files;
namespace mapping = qox::codemod::add_connector_mapping;

std::unique_ptr<cli::Command> NewCmdUpgradeProjectV2V3(qox::context::ExecutionContext& ec,
                                                       std::function<Err(const UpgradeProjectV2V3Options&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpgradeProjectV2V3Options>();
  cmd->Use = "upgrade-project-config-v2-to-v3 --dir <project-dir>";
  cmd->GroupID = "config-upgrade";
  cmd->Short = "Upgrade project directory from version v2 to v3";
  cmd->Example = commands::GetExamples({{"Upgrade project in the current directory from v2 to v3",
                                      "qox codemod upgrade-project-config-v2-to-v3 --dir ."}});
  // Either the injected runF or runUpgradeProjectV2V3 is handed to BindUpgrade together with the
  // shared options.
  BindUpgrade(ec, *cmd, opts, runF ? runF : runUpgradeProjectV2V3);
  return cmd;
}

namespace {

// Version checks stay off for the run only.
struct VersionChecksOff {
  // The destructor turns version checks back on, so every return path of the run, error returns
  // included, restores them.
  VersionChecksOff() { interror::DisableVersionChecks(); }
  ~VersionChecksOff() { interror::EnableVersionChecks(); }
};

// The guide link is looked up under UPGRADE_GUIDE_URL with settings::kUpgradeGuideURL as its
// default.
std::string UpgradeGuide() { return settings::Setting("UPGRADE_GUIDE_URL", settings::kUpgradeGuideURL); }

// Those whose base name holds "local" first; each group keeps its order.
std::vector<std::string> LocalFirst(const std::vector<std::string>& files) {
  // Only the base name is tested, and stable_partition keeps the order within each group:
  // ["a/prod.yaml", "b/local.yaml", "local/dev.yaml", "d/local2.yaml"] becomes ["b/local.yaml",
  // "d/local2.yaml", "a/prod.yaml", "local/dev.yaml"].
  std::vector<std::string> out = files;
  std::stable_partition(out.begin(), out.end(),
                        [](const std::string& f) { return std::filesystem::path(f).filename().string().find("local") != std::string::npos; });
  return out;
}

// Writes a step's introduction, then asks whether to go on.
Result<bool> Continue(const StepEnv& env, std::string_view intro = {}) {
  *env.Out << intro;
  // A false result means the user declined. Steps then return nullptr, so a declined step is
  // skipped and the run goes on to the next transformation, while declining the first question
  // ends the whole run.
  return qox::codemod::AskToContinue(*env.Out, env.Term);
}

}  // namespace

Err runUpgradeProjectV2V3(const UpgradeProjectV2V3Options& opts) {
  // Kept alive for the whole function so version checks stay off until the run returns.
  VersionChecksOff checksOff;
  std::ostream& out = *opts.Run.Out;
  // Non-interactive output or --no-prompt is refused before any file is read, because every step
  // prompts.
  if (Err err = RefuseNonInteractive(opts.Run.OutFormat, opts.NoPrompt)) return interror::E(opts.Run.Op, err);
  auto dir = MakeAbsolute(opts.Dir, opts.Getwd);
  if (!dir) return Errorf("Unable to calculate absolute path of %q: %w", opts.Dir, dir.error());
  auto [root, rootErr] = projectdir::FindFullyQualifiedProjectDir(*dir);
  if (rootErr) return rootErr;
  auto can = qox::codemod::update_trelvo_yaml_to_v3::CanUpdate(root);
  if (!can) return can.error();
  // CanUpdate false means the project is already current; nothing is prompted or written.
  if (!*can) {
    opts.Run.Logger->Info().Msg("Project is already in the latest version.");
    return nullptr;
  }

  out << cmdprompter::Warning(
             "This command will make a series of transformations to your project directory. We recommend creating "
             "a backup of your project directory or maintaining it in a Version Control System so that you can "
             "revert the project back to its original state if needed.")
      << "\n\n";
  out << cmdprompter::Warning("See details of all the changes: " + UpgradeGuide()) << "\n\n";
  // Built once and passed by reference to each step; Out and Logger are dereferenced there, so
  // both must be non-null.
  const StepEnv env{.Out = opts.Run.Out, .Logger = opts.Run.Logger, .Getwd = opts.Getwd, .Term = opts.Term};
  auto yes = Continue(env);
  if (!yes) return yes.error();
  if (!*yes) return nullptr;

  auto found = runPrerequisitesAndGetSupergraphFilePaths(root, "v2", out, opts.Term);
  if (!found) return found.error();
  // An empty list ends the run without error, and trelvo.yaml is not touched.
  if (found->empty()) {
    out << "\n" << Sprintf("No Supergraph config %s files found. Nothing to upgrade.\n", "v2") << "\n";
    return nullptr;
  }
  out << "\nThe following Supergraph config files found:\n";
  qox::codemod::WriteFileList(out, "- ", *found);
  // The working directory is read once and passed to steps 2 and 3 as WorkingDir; steps 4 to 6
  // resolve answers through Getwd themselves.
  auto wd = opts.Getwd();
  if (!wd) return Errorf("Error determining current working directory: %w", wd.error());
  // This local-first order is the order every transformation sees the supergraph configs in.
  const std::vector<std::string> supergraphs = LocalFirst(*found);

  auto heading = [&](const char* text) { out << "\n" << text << "\n\n"; };
  auto success = [&](const char* text) { out << "\n" << cmdprompter::Success(text) << "\n\n"; };

  // The first three transformations log the files they write (the second
  // and third between questions): each file is written at once, before its
  // line, and stays when a later one fails. Each of the others is one
  // change: its files are put in place together once it has succeeded, and
  // none of them when it fails or is interrupted.
  auto fileByFile = [&](const std::function<Err()>& run) { return FileByFile(root, run); };
  auto step = [&](const std::function<Err()>& run) { return AsOneChange(root, *opts.Run.Logger, run); };

  heading("Transformation 1/6: Upgrade project context to v2");
  // Step 1 is the only one whose error gets its own wrapping message; steps 3 to 6 return their
  // errors unwrapped.
  if (Err err = fileByFile([&] {
        return qox::codemod::context_v1_to_v2::UpgradeContextV2({.Logger = opts.Run.Logger,
                                                                 .ProjectRoot = root,
                                                                 .SupergraphFiles = supergraphs,
                                                                 .Out = opts.Run.Out,
                                                                 .Getwd = opts.Getwd,
                                                                 .Term = opts.Term});
      }))
    return Errorf("Unable to upgrade project context to v2: %w", err);

  heading("Transformation 2/6: Upgrade Subgraph configs to v2");
  if (Err err = fileByFile([&] {
        return qox::codemod::subgraph_v1_to_v2::UpgradeSubgraphV1ToV2(
            {.Logger = opts.Run.Logger, .SupergraphFiles = supergraphs, .WorkingDir = *wd, .Out = opts.Run.Out, .Term = opts.Term});
      }))
    return Errorf("Unable to upgrade subgraph config to v2: %w", err);
  success("Subgraph configs upgraded successfully");

  heading("Transformation 3/6: Upgrade Connector configs to v2");
  if (Err err = fileByFile([&] {
        return qox::codemod::connector_v1_to_v2::UpgradeConnectorToV2(
            {.Logger = opts.Run.Logger, .SupergraphFiles = supergraphs, .WorkingDir = *wd, .Out = opts.Run.Out, .Term = opts.Term});
      }))
    return err;
  success("Connector configs upgraded successfully");

  // Filled by step 4 and read by step 6. If step 4 is declined or finds nothing to change, it
  // stays empty, and step 6 then has no connector directory for any link and asks the user to type
  // each path.
  LinkMap links;
  heading("Transformation 4/6: Secure Connectors with a token");
  if (Err err = step([&] { return transformConnectorAuthConfig(env, supergraphs, links); })) return err;
  success("Configured token for Connectors successfully");

  heading("Transformation 5/6: Assign env file to Subgraph and Connector config files");
  if (Err err = step([&] { return splitConfigFiles(env, supergraphs, root); })) return err;
  success("Successfully assigned env files to Subgraph and Connector config files");

  heading("Transformation 6/6: Add mapping between Connector and DataConnectorLink");
  if (Err err = step([&] { return addConnectorMappings(env, supergraphs, links); })) return err;
  success("Added connector mapping to Subgraph configs successfully");

  // Reached only when all six steps returned without error, declined ones included, so trelvo.yaml
  // is marked v3 even when steps were skipped.
  if (Err err = qox::codemod::update_trelvo_yaml_to_v3::Update(root)) return Errorf("unable to update trelvo.yaml: %w", err);
  out << cmdprompter::Success("Project config version updated to v3 in trelvo.yaml successfully") << "\n\n";
  // Flushed so the success line is written before the hint, which goes to the error stream
  // instead.
  out.flush();
  hints::WriteHint(*opts.Run.ErrOut, "For optional next steps, see " + UpgradeGuide());
  return nullptr;
}

// ---- step 4

namespace {

// Returns the chosen path itself; only the menu labels are made relative to the working directory.
Result<std::string> SelectPath(const std::string& question, const std::vector<std::string>& paths,
                               const cmdprompter::Terminal& term) {
  return cmdprompter::GetGenericSelectPrompt<std::string>(
      question, paths, [](const std::string& p) { return RelToWd(p); }, term);
}

}  // namespace

// Asks for confirmation and for the supergraph config used locally, then builds a token::Change
// over all supergraph configs. For each connector directory it collects a local connector config,
// the link it serves and an env file for the token. It then collects env files for subgraph
// configs and hands all three maps to Apply.
Err transformConnectorAuthConfig(const StepEnv& env, const std::vector<std::string>& supergraphs, LinkMap& links) {
  std::ostream& out = *env.Out;
  const log::Logger& logger = *env.Logger;
  auto yes = Continue(env,
                      "Any ConnectorBuild created on Trelvo QOX will now be secured with a token.\n"
                      "The token needs to be sent as a Bearer token in all requests that go to the ConnectorBuild.\n"
                      "This transformation will add the necessary configuration to all DataConnectorLinks to allow the "
                      "SupergraphBuilds to communicate with the ConnectorBuilds.\n"
                      "Furthermore, it will generate a random token and configure it for use in local development.\n\n");
  if (!yes) return yes.error();
  if (!*yes) return nullptr;

  auto local = SelectPath("Choose the Supergraph config used for local development:",
                          qox::codemod::ReorderChoices(supergraphs, "local"), env.Term);
  if (!local) return local.error();
  auto change = token::Change::New(*local, supergraphs);
  if (!change) return Errorf("initialize changes for Connector auth: %w", change.error());
  change->Logger = env.Logger;
  change->Out = env.Out;
  // Returning here skips every connector prompt, so links stays empty for step 6.
  if (!change->NeedsChange()) {
    out << "\n";
    logger.Info().Msg("All DataConnectorLinks have Authorization header configuration.");
    return nullptr;
  }

  auto dirs = change->GetAllConnectorDirs();
  if (!dirs) return Errorf("identify Connector directories: %w", dirs.error());
  std::vector<token::LinkChoice> chosen;
  std::map<std::string, std::string> connectorEnvFiles, subgraphEnvFiles;
  for (const std::string& dir : *dirs) {
    out << "\n";
    out.flush();
    auto has = cmdprompter::GetYesNoPromptWithDefault(
        Sprintf("Does this Connector at %q have an associated DataConnectorLink?", RelToWd(dir)), true, env.Term);
    if (!has) return has.error();
    // A directory without a link gets no config, no link and no env file entry.
    if (!*has) continue;
    auto files = qox::codemod::GetConnectorFiles(dir);
    if (!files) return Errorf("identify Connector files: %w", files.error());
    if (files->empty()) {
      logger.Info().Msgf("No Connector configs found inside %q", RelToWd(dir));
      continue;
    }
    auto config = SelectPath(Sprintf("Choose the Connector config used for local development for Connector at %q:",
                                     RelToWd(dir)),
                             *files, env.Term);
    if (!config) return config.error();
    // The local config is registered before suggestions are asked for, and suggestions are
    // computed for that config.
    if (Err err = change->AddLocalConnectorFile(*config)) return Errorf("add local config: %w", err);
    auto link = cmdprompter::GetGenericSelectPrompt<token::LinkChoice>(
        Sprintf("Choose the DataConnectorLink corresponding to Connector at %q:", RelToWd(dir)),
        change->GetSuggestedConnectorLinks(chosen, *config),
        [](const token::LinkChoice& l) { return Sprintf("%q in Subgraph %q", l.Name, l.SubgraphName); }, env.Term);
    if (!link) return link.error();
    // chosen grows with each answer, so later suggestion calls receive the links picked so far.
    chosen.push_back(*link);
    // Keyed by connector config path; choosing the same config for two directories keeps only the
    // later link.
    links[*config] = *link;

    token::SuggestedEnvFile own = change->SuggestedConnectorEnvFile(*config);
    // An env file named in the config itself is used without asking.
    if (own.Named) {
      logger.Info().Msgf("For Connector config %q, using env file %q defined in the file.", RelToWd(*config),
                         RelToWd(own.Path));
      connectorEnvFiles[*config] = own.Path;
      continue;
    }
    auto answer = qox::codemod::PromptEnvFileForConnector(*config, "", logger, env.Term);
    if (!answer) return answer.error();
    // The token has nowhere to go without an env file.
    if (answer->empty()) return Errorf("no env file chosen for %q; the token cannot be stored", RelToWd(*config));
    // Answers are made absolute against the working directory before being stored.
    auto abs = MakeAbsolute(*answer, env.Getwd);
    if (!abs) return abs.error();
    connectorEnvFiles[*config] = *abs;
  }

  for (const std::string& path : change->GetSubgraphConfigPaths()) {
    out << "\n";
    token::SuggestedEnvFile own = change->SuggestedSubgraphEnvFile(path);
    if (own.Named) {
      logger.Info().Msgf("For Subgraph config %q, using env file %q defined in the file.", RelToWd(path),
                         RelToWd(own.Path));
      subgraphEnvFiles[path] = own.Path;
      continue;
    }
    auto answer = qox::codemod::PromptEnvFileForSubgraph(path, "", logger, env.Term);
    if (!answer) return answer.error();
    if (answer->empty()) continue;  // fine unless one of its links receives a token (Apply says so)
    auto abs = MakeAbsolute(*answer, env.Getwd);
    if (!abs) return abs.error();
    subgraphEnvFiles[path] = *abs;
  }
  // Nothing is passed to Apply until every prompt has been answered, so a failed prompt returns
  // before any change is applied here.
  if (Err err = change->Apply(links, connectorEnvFiles, subgraphEnvFiles))
    return Errorf("apply connector auth changes: %w", err);
  return nullptr;
}

// ---- step 5

namespace {

// Points the context of the supergraph config at the copy when it pointed at
// the split config. The file is written back also when nothing changed.
Err UpdateContextAfterSplit(const StepEnv& env, const std::string& projectRoot, const std::string& supergraph,
                            const std::string& config, const std::string& copy) {
  auto store = projectdir::GetProjectContext(projectRoot, env.Getwd);
  if (!store) return Errorf("unable to get project context: %w", store.error());
  // The context is chosen from the supergraph config path and made current, so the following Get
  // and Set act on that context.
  const std::string name = qox::codemod::GetContextNameForSupergraphConfig(supergraph);
  if (Err err = store->OverrideCurrentContext(name)) return Errorf("unable to set context to %q: %w", name, err);
  // Both paths go through fsutil::CleanPath, so different spellings that clean to the same path
  // still match.
  if (auto current = store->Get("subgraph"); current && fsutil::CleanPath(*current) == fsutil::CleanPath(config)) {
    if (Err err = store->Set("subgraph", types::Value(copy)))
      return Errorf("unable to set %q in context %q: %w", "subgraph", name, err);
  }
  if (Err err = store->Write()) return Errorf("failed to update project context with new subgraph: %w", err);
  return nullptr;
}

}  // namespace

// Asks for confirmation, then maps each subgraph config and then each connector config to an env
// file, logging when a config was already mapped through an earlier supergraph. It ends with
// Apply, whose error is returned unwrapped.
Err splitConfigFiles(const StepEnv& env, const std::vector<std::string>& supergraphs, const std::string& projectRoot) {
  std::ostream& out = *env.Out;
  const log::Logger& logger = *env.Logger;
  auto yes = Continue(env,
                      "CLI v2.x introduces the ability to build the Supergraph and all dependent Connectors in one step.\n"
                      "To make this possible, it is necessary that all config files refer to their own env files.\n"
                      "This transformation will attempt to map each config file to an env file if it doesn't already do so.\n"
                      "If the same config file requires different env files for different build scenarios, then the file will "
                      "be split.\n\n");
  if (!yes) return yes.error();
  if (!*yes) return nullptr;
  auto change = split::Change::New(supergraphs);
  if (!change) return change.error();
  change->Logger = env.Logger;
  change->Stdout = env.Out;

  for (const split::SubgraphRef& ref : change->GetSubgraphs()) {
    out << "\n";
    // A subgraph config that already names its own env file is not prompted for.
    if (std::string own = change->GetSubgraphEnvFile(ref.Path); !own.empty()) {
      logger.Info().Msgf("For Subgraph config %q, using env file %q specified in the config.", RelToWd(ref.Path), own);
      continue;
    }
    auto answer = qox::codemod::PromptEnvFileForSubgraph(ref.Path, ref.SupergraphPath, logger, env.Term);
    if (!answer) return Errorf("prompt for env file: %w", answer.error());
    if (answer->empty()) continue;
    auto abs = MakeAbsolute(*answer, env.Getwd);
    if (!abs) return abs.error();
    split::EnvFileReport r = change->SetSubgraphEnvFile(ref.SupergraphPath, ref.Path, *abs);
    // An empty EarlierSupergraph means this is the config's first mapping, so there is nothing to
    // report.
    if (r.EarlierSupergraph.empty()) continue;
    if (!r.CopyPath.empty()) {
      logger.Info().Msgf(
          "Subgraph config %q is already mapped to env file %q through Supergraph config %q. Since these env files "
          "are different, a new Subgraph config %q will be created.",
          RelToWd(ref.Path), RelToWd(r.EnvFile), RelToWd(r.EarlierSupergraph), RelToWd(r.CopyPath));
      // For a subgraph split, the matching project context is repointed at the copy right away,
      // before Apply runs.
      if (Err err = UpdateContextAfterSplit(env, projectRoot, ref.SupergraphPath, ref.Path, r.CopyPath)) return err;
    } else {
      logger.Info().Msgf("Subgraph config %q is already mapped to env file %q.", RelToWd(ref.Path), RelToWd(r.EnvFile));
    }
  }

  // Each connector config is asked once per supergraph config. With 2 supergraph configs and 3
  // connector configs that name no env file, that is up to 6 prompts. A config that names its own
  // env file is remembered here so its log line appears once.
  std::set<std::string> ownEnvFile;
  for (const std::string& sg : supergraphs) {
    for (const std::string& config : change->GetConnectorConfigs()) {
      if (ownEnvFile.count(config)) continue;
      if (std::string own = change->GetConnectorEnvFile(config); !own.empty()) {
        out << "\n";
        logger.Info().Msgf("For Connector config %q, using env file %q specified in the config.", RelToWd(config), own);
        ownEnvFile.insert(config);
        continue;
      }
      out << "\n";
      auto answer = qox::codemod::PromptEnvFileForConnector(config, sg, logger, env.Term);
      if (!answer) return Errorf("prompt for env file: %w", answer.error());
      if (answer->empty()) continue;
      auto abs = MakeAbsolute(*answer, env.Getwd);
      if (!abs) return abs.error();
      split::EnvFileReport r = change->SetConnectorEnvFile(sg, config, *abs);
      if (r.EarlierSupergraph.empty()) continue;
      // For connectors the report only chooses the log line; no project context is updated, unlike
      // subgraph splits.
      if (r.MustSplit) {
        logger.Info().Msgf(
            "Connector config %q is already mapped to env file %q through supergraph %q. Since these env files are "
            "different, a new Connector config will be created.",
            RelToWd(config), RelToWd(r.EnvFile), RelToWd(r.EarlierSupergraph));
      } else {
        logger.Info().Msgf("Connector config %q is already mapped to env file %q.", RelToWd(config), RelToWd(r.EnvFile));
      }
    }
  }
  return change->Apply();
}

// ---- step 6

Err addConnectorMappings(const StepEnv& env, const std::vector<std::string>& supergraphs, const LinkMap& links) {
  // Asks for confirmation, then for every DataConnectorLink in every unique subgraph config, picks
  // or asks for the connector config it maps to, and writes all mappings with one Apply at the
  // end.
  const log::Logger& logger = *env.Logger;
  auto yes = Continue(env,
                      "The new Subgraph configuration lets you optionally specify a mapping between DataConnectorLinks and "
                      "Connectors.\n"
                      "This enables the ability to build all Connectors and create a Supergraph build with a single command.\n"
                      "This transformation will let you add the mapping between DataConnectorLinks in your Subgraphs and their "
                      "corresponding Connector.\n\n");
  if (!yes) return yes.error();
  if (!*yes) return nullptr;

  std::map<std::pair<std::string, std::string>, std::string> linkDirs;  // (subgraph name, link) -> connector dir
  // The connector directory is the parent of the chosen connector config, so
  // "/proj/app/connector/pg/connector.local.yaml" gives "/proj/app/connector/pg". The key pairs
  // subgraph name with link name, so equal link names in two subgraphs stay apart.
  for (const auto& [config, choice] : links) linkDirs[{choice.SubgraphName, choice.Name}] = fsutil::JoinClean(config, "..");
  auto change = mapping::Change::New(supergraphs);
  if (!change) return change.error();

  // Unique paths, so a subgraph config shared by several supergraph configs is handled once.
  for (const std::string& path : change->GetUniqueSubgraphPaths()) {
    auto linkNames = change->GetConnectorLinks(path);
    if (!linkNames) return Errorf("get connector link for %q: %w", path, linkNames.error());
    const std::string subgraphName = change->GetSubgraphName(path);
    for (const std::string& link : *linkNames) {
      Result<std::vector<std::string>> suggested = std::vector<std::string>{};
      auto dir = linkDirs.find({subgraphName, link});
      // A link with no known directory becomes an error only so it can be logged at debug level;
      // the code then falls through to the typed-path prompt.
      if (dir == linkDirs.end()) {
        suggested = Fail(Errorf("no connector directory known for DataConnectorLink %q", link));
      } else {
        suggested = mapping::Change::GetSuggestedConnectorConfigs(dir->second);
      }
      if (!suggested) logger.Debug().Err(suggested.error()).Msg("Unable to get suggested connector configurations.");
      std::string connectorConfig;
      if (suggested && !suggested->empty()) {
        // Choices are reordered by the subgraph config's name, or by "local" when it has none.
        std::string name = qox::codemod::GetSubgraphConfigName(path);
        auto answer = SelectPath(Sprintf("Choose Connector config for DataConnectorLink %q in Subgraph config %q", link,
                                         RelToWd(path)),
                                 qox::codemod::ReorderChoices(*suggested, name.empty() ? "local" : name), env.Term);
        if (!answer) return answer.error();
        connectorConfig = *answer;
      } else {
        auto answer = cmdprompter::GetInputPrompt(
            Sprintf("Enter path to Connector config file for DataConnectorLink %q in Subgraph %q", link, RelToWd(path)),
            env.Term);
        if (!answer) return answer.error();
        // A typed path is made absolute against the working directory; nothing here checks that
        // the file exists.
        auto abs = MakeAbsolute(*answer, env.Getwd);
        if (!abs) return abs.error();
        connectorConfig = *abs;
      }
      // Mappings are only recorded here and reach disk when Apply runs after the loop.
      change->SetMapping(path, link, connectorConfig);
    }
  }
  return change->Apply();
}

}  // namespace qox::commands::codemod
