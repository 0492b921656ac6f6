/*
 * Implements fix-traces-env-var. After a warning and a go-ahead, it finds the v3 supergraphs,
 * their subgraphs and the connector configs under them, then the compose files in those configs'
 * directories, and renames the traces variable in each file the user agrees to. Each file is first
 * examined into an Examined value (nothing to do, an error, a fatal error or a deferred update).
 * Handle then uses that value to log, stop, ask or run the update. The whole pass runs inside
 * FileByFile, so the project lock is held and each accepted file is written at once. After each
 * list of found files the user may type more paths, which are updated without a further question.
 */
#include "commands/codemod/fix_traces_env_var.h"

#include <filesystem>
#include <set>

#include "commands/codemod/common.h"
#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/codemod/compose/compose.h"
#include "pkg/codemod/connector_dirs.h"
#include "pkg/codemod/utils.h"
#include "pkg/configdoc/connector.h"
#include "pkg/context/execution_context.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/path.h"
#include "pkg/process/process.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/connector/connector.h"

namespace qox::commands::codemod {

using qox::codemod::RelToWd;

std::unique_ptr<cli::Command> UpdateTracesEnvVar(qox::context::ExecutionContext& ec,
                                                 std::function<Err(const UpdateTracesEnvVarOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<UpdateTracesEnvVarOptions>();
  cmd->Use = "fix-traces-env-var --dir <project-dir>";
  cmd->Short = "Fix env var used for configuring traces for connectors";
  cmd->Example = commands::GetExamples(
      {{"Fix env var used for configuring traces for connector", "qox codemod fix-traces-env-var --dir ."}});
  AddDirFlag(*cmd, &opts->Dir);
  cmd->PreRunE = LoginCheck(ec, "PreRunE");
  // The options are shared with this closure so they outlive construction. Term is not filled
  // here, so the run uses a default-constructed terminal.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    opts->Getwd = [&ec]() { return ec.GetCurrentWorkingDir(); };
    // When runF is set, it receives the filled options in place of runUpdateTracesEnvVar.
    return runF ? runF(*opts) : runUpdateTracesEnvVar(*opts);
  };
  return cmd;
}

namespace {

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  // The linear search keeps the first-seen order and drops repeats.
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The source of the old name in the config's mapping ("" when none).
std::string getSourceEnv(const types::connector::Connector& doc) {
  const auto& m = doc.Definition.Val.EnvMapping;
  // A config with no mapping, or with no entry for the old name, gives "", which connectorUpdater
  // treats as nothing to do.
  if (!m || !m->Val) return "";
  const auto* entry = m->Val->Find(kOldTracesEnvVar);
  return entry ? entry->FromEnv.Val : "";
}

Result<types::SrcInfo<types::connector::Connector>> ReadConnector(const std::string& path) {
  auto [doc, err] = configdoc::ReadConnectorConfig(path);
  // A read that returns neither a document nor an error becomes a "no document" error, so callers
  // always get a value or a failure.
  if (err || !doc) return Fail(Errorf("read Connector config %q: %w", path, err ? err : NewError("no document")));
  return std::move(*doc);
}

Err UpdateConnector(const std::string& path, const log::Logger& logger) {
  auto doc = ReadConnector(path);
  if (!doc) return doc.error();
  // This is reached only through connectorUpdater's Update, which exists only when the mapping
  // holds the old name, so the mapping and its entries are present.
  auto& mapping = *doc->Val.Definition.Val.EnvMapping->Val;
  auto& entries = *mapping.Entries;
  types::subgraph::EnvSource moved;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // Only the first entry with the old name is taken. The loop breaks right after erase because
    // the iterator is invalid from then on.
    if (it->first != kOldTracesEnvVar) continue;
    moved = it->second;
    entries.erase(it);
    break;
  }
  // The old entry's source moves to the new name: a mapping of the old name to fromEnv X becomes
  // the new name to fromEnv X, so the connector reads the same source.
  mapping.Set(kNewTracesEnvVar, std::move(moved));
  if (Err err = types::connector::WriteConnector(path, *doc)) return err;
  logger.Info().Msgf("Connector %q updated successfully", RelToWd(path));
  return nullptr;
}

// Examines, then runs the update when asked to (ask: nullptr runs it at once).
// Fatal errors come back; the others are logged.
// An interrupt (Ctrl-C at a question included) ends the command at once.
Err Handle(const Examined& e, const log::Logger& logger, const std::function<Result<bool>()>& ask) {
  // Precedence: a fatal error always ends the run, and a plain error is logged and skipped unless
  // an interrupt caused it. With no Update there is nothing to do; otherwise the user is asked,
  // and only a yes runs the update.
  if (e.Fatal) return e.Fatal;
  if (e.Error) {
    if (process::Interrupted()) return e.Error;
    logger.Error().Err(e.Error).Msg("Failed.");
    return nullptr;
  }
  if (!e.Update) return nullptr;
  if (ask) {
    auto yes = ask();
    // A failed prompt, an interrupt included, is returned and ends the command, while "no" only
    // skips this file.
    if (!yes) return yes.error();
    if (!*yes) return nullptr;
  }
  if (Err err = e.Update()) {
    // A failed update is logged and the next file is tried, unless the run was interrupted.
    if (process::Interrupted()) return err;
    logger.Error().Err(err).Msg("Failed to update.");
  }
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> getPresumedConnectorDirs(const std::vector<std::string>& subgraphFiles) {
  std::vector<std::string> out;
  for (const std::string& path : subgraphFiles) {
    auto doc = qox::codemod::ReadSubgraphDoc(path);
    // The first unreadable subgraph document fails the whole list.
    if (!doc) return Fail(doc.error());
    auto dirs = qox::codemod::ConnectorDirsOf(path, doc->Val);
    if (!dirs)
      return Fail(Errorf("read connector dir %q: %w", qox::codemod::ConnectorRootOf(path, doc->Val), dirs.error()));
    out.insert(out.end(), dirs->begin(), dirs->end());
  }
  return out;
}

Result<std::vector<std::string>> getPresumedConnectorConfigurationFiles(const std::vector<std::string>& subgraphFiles) {
  auto dirs = getPresumedConnectorDirs(subgraphFiles);
  if (!dirs) return Fail(dirs.error());
  std::vector<std::string> out;
  for (const std::string& dir : *dirs) {
    auto files = qox::codemod::GetConnectorFiles(dir);
    if (!files) return Fail(Errorf("read connector dir: %w", files.error()));
    // A config reached through two subgraphs is listed once.
    for (const std::string& f : *files) AddOnce(out, f);
  }
  return out;
}

Result<std::vector<std::string>> getPresumedDockerComposeFiles(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    // A missing directory, or one whose existence cannot be checked (the error code is dropped),
    // is skipped without error.
    if (!std::filesystem::exists(dir, ec)) continue;
    auto entries = qox::codemod::ReadDirSorted(dir);
    if (!entries) return Fail(entries.error());
    // Only these two exact names are taken. The entries come sorted, so the order is the same from
    // run to run.
    for (const auto& e : *entries)
      if (e.Name == "compose.yaml" || e.Name == "docker-compose.yaml") AddOnce(out, fsutil::JoinClean(dir, e.Name));
  }
  return out;
}

Examined connectorUpdater(const std::string& path, const log::Logger& logger) {
  auto doc = ReadConnector(path);
  // An unreadable connector config is a plain error: Handle logs it and moves on to the next file.
  if (!doc) return {.Error = doc.error()};
  if (getSourceEnv(doc->Val).empty()) {
    logger.Info().Msgf("Skipping Connector %q as it does not have the environment variable %q in its mapping",
                       RelToWd(path), kOldTracesEnvVar);
    return {};
  }
  // The update reads the file again when it runs. The logger is captured by reference and must
  // outlive the update.
  return {.Update = [path, &logger] { return UpdateConnector(path, logger); }};
}

Examined dockerComposeUpdater(const std::string& path, const log::Logger& logger, const cmdprompter::Terminal& term) {
  auto loaded = qox::codemod::compose::Load(path);
  // Only a compose file that cannot be loaded is fatal; the failures below are plain errors.
  if (!loaded) return {.Fatal = loaded.error()};
  // The file is shared so that the deferred update renders the same in-memory file whose service
  // was renamed here.
  auto file = std::make_shared<qox::codemod::compose::File>(std::move(*loaded));
  const std::string rel = RelToWd(path);

  std::vector<std::string> names = file->ServiceNames();
  std::string service;
  // A single service is taken without asking. Otherwise the user picks one, and a failed prompt
  // becomes a plain error.
  if (names.size() == 1) {
    service = names.front();
    logger.Info().Msgf("Only 1 service %q found in the compose file.", service);
  } else {
    auto chosen = cmdprompter::GetSelectPrompt("Which service belongs to the connector?", names, term);
    if (!chosen) return {.Error = chosen.error()};
    service = *chosen;
  }
  // A chosen name that the file does not hold ends the examination with an error.
  if (!file->HasService(service)) return {.Error = Errorf("service %q not found for docker compose %q", service, rel)};

  // The rename happens in memory now, before the user agrees; nothing reaches disk until Update
  // runs.
  const bool inEnvironment = file->RenameEnv(service, kOldTracesEnvVar, kNewTracesEnvVar);
  std::vector<std::string> envFiles;
  for (const std::string& entry : file->EnvFiles(service)) {
    // An env_file entry is taken relative to the compose file's directory unless it is absolute.
    const std::string envPath = qox::codemod::JoinUnlessAbs(projectdir::Dir(path), entry);
    auto vars = env::ReadEnv(envPath);
    if (!vars) {
      return {.Error = Errorf("failed to read env file %q declared in 'env_file' of service %q in docker compose %q: %w",
                              RelToWd(envPath), service, rel, vars.error())};
    }
    // Only the env files that define the old name are kept for rewriting.
    if (vars->count(kOldTracesEnvVar)) envFiles.push_back(envPath);
  }
  // With the variable in neither place there is nothing to do, and no question is asked.
  if (!inEnvironment && envFiles.empty()) {
    logger.Info().Msgf("Skipping docker compose %q as environment variable %q not found in 'environment' or 'env_file' "
                       "of service %q",
                       rel, kOldTracesEnvVar, service);
    return {};
  }
  // The update copies path, rel, service, file, envFiles and inEnvironment. The compose file is
  // written first, then each env file, and the first env write that fails stops the rest.
  return {.Update = [=, &logger]() -> Err {
    if (inEnvironment) {
      // The tree keeps the file's own keys: a name is neither added nor dropped.
      auto named = qox::codemod::compose::hasName(path);
      // A failure here stops the update before anything is written.
      if (!named) return named.error();
      auto text = file->Render();
      if (!text) return text.error();
      // Under FileByFile this write puts the file in place at once, before its success is logged.
      if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return err;
      logger.Info().Msgf("Service %q in docker compose %q updated successfully", service, rel);
    }
    for (const std::string& envPath : envFiles) {
      if (Err err = env::UpdateEnvFile(envPath, {env::EnvUpdate::Rename(kOldTracesEnvVar, kNewTracesEnvVar)})) {
        return Errorf("failed to write to env file %q: %w", RelToWd(envPath), err);
      }
      logger.Info().Msgf("Env file %q for service %q in docker compose %q updated successfully", RelToWd(envPath),
                         service, rel);
    }
    return nullptr;
  }};
}

// The project root is resolved from --dir made absolute. Declining the first question ends the
// command with no error and no change.
Err runUpdateTracesEnvVar(const UpdateTracesEnvVarOptions& opts) {
  std::ostream& out = *opts.Run.Out;
  const log::Logger& logger = *opts.Run.Logger;
  const cmdprompter::Terminal& term = opts.Term;
  auto dir = MakeAbsolute(opts.Dir, opts.Getwd);
  if (!dir) return dir.error();
  auto [root, rootErr] = projectdir::FindFullyQualifiedProjectDir(*dir);
  if (rootErr) return rootErr;

  out << cmdprompter::Warning(
             "This command will make changes to your project directory. We recommend creating a backup of your "
             "project directory or maintaining it in a Version Control System so that you can revert the project "
             "back to its original state if needed.")
      << "\n\n";
  auto yes = qox::codemod::AskToContinue(out, term);
  if (!yes) return yes.error();
  if (!*yes) return nullptr;

  // Each file is written the moment the user agrees to its change, before
  // its success is logged; it stays so when a later file ends the run.
  return FileByFile(root, [&]() -> Err {
    // This runs under the lock, so the supergraph list, every prompt and every write belong to the
    // same locked run.
    auto supergraphs = runPrerequisitesAndGetSupergraphFilePaths(root, "v3", out, term);
    if (!supergraphs) return supergraphs.error();
    auto wd = opts.Getwd();
    if (!wd) return wd.error();
    auto subgraphs = qox::codemod::GetSubgraphFilePathsUnderSupergraphs(*supergraphs, *wd, logger);
    if (!subgraphs) return Errorf("unable to identify subgraphs: %w", subgraphs.error());

    out << "\n"
        << Sprintf("1. Replace %q to %q in 'environment' section of connector files (connector.yaml).\n",
                   kOldTracesEnvVar, kNewTracesEnvVar);
    auto presumed = getPresumedConnectorConfigurationFiles(*subgraphs);
    if (!presumed) return Errorf("unable to identify connector files: %w", presumed.error());
    // This is a copy, so connectors typed in later are added without changing the list being
    // looped over.
    std::vector<std::string> connectorFiles = *presumed;
    // Each question becomes a closure that flushes the output first, so the text printed before it
    // shows above the prompt. The default answer is yes.
    auto askYesNo = [&](const std::string& question) {
      return [&, question]() -> Result<bool> {
        out.flush();
        return cmdprompter::GetYesNoPromptWithDefault(question, true, term);
      };
    };
    for (const std::string& path : *presumed) {
      out << "\n";
      if (Err err = Handle(connectorUpdater(path, logger), logger,
                           askYesNo(Sprintf("Do you want to update the Connector configuration file %q?", RelToWd(path)))))
        return err;
    }
    // Each loop asks for more files until the user says no.
    auto more = [&](const std::string& question, const std::string& input,
                    const std::function<Err(const std::string&)>& handle) -> Err {
      for (;;) {
        out << "\n";
        // The loop stops on "no", and a prompt failure ends the command.
        auto again = askYesNo(question)();
        if (!again) return again.error();
        if (!*again) return nullptr;
        auto typed = cmdprompter::GetInputPrompt(input, term);
        if (!typed) return typed.error();
        // Typed paths are resolved against the working directory, not the project root.
        auto abs = MakeAbsolute(*typed, opts.Getwd);
        if (!abs) return abs.error();
        if (Err err = handle(*abs)) return err;
      }
    };
    if (Err err = more("Are there more connector Configuration files?",
                       "Input path to the Connector configuration relative to current directory",
                       [&](const std::string& path) -> Err {
                         connectorFiles.push_back(path);
                         // A path the user typed is updated without a second question.
                         return Handle(connectorUpdater(path, logger), logger, nullptr);
                       }))
      return err;

    std::vector<std::string> dirs;
    // Compose files are looked for in the directory of every connector config, found or typed,
    // with each directory visited once.
    for (const std::string& f : connectorFiles) AddOnce(dirs, projectdir::Dir(f));
    out << "\n\n"
        << Sprintf(
               "2. Replace %q to %q in 'environment' section and all the env files in 'env_file' section of docker "
               "compose files.\n",
               kOldTracesEnvVar, kNewTracesEnvVar);
    auto composeFiles = getPresumedDockerComposeFiles(dirs);
    if (!composeFiles) return Errorf("Failed to identify docker compose files: %w", composeFiles.error());
    for (const std::string& path : *composeFiles) {
      out << "\n";
      out.flush();
      if (Err err = Handle(dockerComposeUpdater(path, logger, term), logger,
                           askYesNo(Sprintf("Do you want to update the docker compose file %q?", RelToWd(path)))))
        return err;
    }
    // The last loop's result is FileByFile's result and so the command's.
    return more("Are there more docker compose files?", "Input path to the docker compose relative to current directory",
                [&](const std::string& path) { return Handle(dockerComposeUpdater(path, logger, term), logger, nullptr); });
  });
}

}  // namespace qox::commands::codemod
