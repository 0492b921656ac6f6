/*
 * Provides shared helpers for the codemods. They find v2 supergraph configs in a project
 * directory, derive config names from file names, and rebase paths between a supergraph's
 * directory and a generator root. They also list the subgraph configs that supergraphs name, find
 * or ask for env files, turn env files into env mappings, and read and write whole config
 * documents. Directory listings are sorted by name, so results and prompt choices come in a stable
 * order. A path starting with '/' counts as absolute; any other path is joined to a base directory
 * and cleaned.
 */
#include "pkg/codemod/utils.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "pkg/codemod/read_yaml.h"
#include "pkg/configdoc/readers.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/types/value.h"
#include "pkg/types/yaml.h"

namespace qox::codemod {

const Err ErrInvalidProjectDirectory = NewError("invalid trelvo project directory");

namespace {

namespace fs = std::filesystem;

const RE2& ValidSupergraphName() {
  // The pattern is anchored at both ends, so the whole base name must be supergraph, then optional
  // dot parts, then .yaml or .yml. For example, supergraph.cloud.yaml matches and
  // my.supergraph.yaml does not.
  static const RE2 re(R"(^supergraph(\..*)*\.(yaml|yml)$)");
  return re;
}
const RE2& SupergraphConfigName() {
  // Group 2 is the name between "supergraph." and the extension: "cloud" for
  // supergraph.cloud.yaml, and empty for supergraph.yaml.
  static const RE2 re(R"(supergraph(\.(.*))*\.(yaml|yml)$)");
  return re;
}
const RE2& SubgraphConfigName() {
  static const RE2 re(R"(subgraph(\.(.*))*\.(yaml|yml)$)");
  return re;
}
const RE2& ConnectorConfigName() {
  // This matches connector.yaml and names such as connector.local.yaml.
  static const RE2 re(R"(connector\.yaml|connector\..*\.yaml)");
  return re;
}

// Returns the second of three captures, or "" when there is no match or the name part is empty.
std::string ConfigName(const RE2& re, std::string_view path) {
  std::string outer, name, ext;
  if (!RE2::PartialMatch(path, re, &outer, &name, &ext)) return "";
  return name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The document at path decoded as a mapping of free-form values.
using Mapping = types::Map<types::Value>;

// Returns false when the key is missing or its value is not a string.
bool IsStringValue(const Mapping& m, std::string_view key, std::string_view want) {
  const types::Value* v = m.Find(key);
  const std::string* s = v ? v->AsString() : nullptr;
  return s && *s == want;
}

// The choices are the env files in the config's directory. Without a supergraph, names containing
// "local" come first; otherwise names containing the supergraph's config name come first. When
// there are no files, it logs a message and asks for a path directly. "Skip" returns "".
Result<std::string> PromptEnvFile(const std::string& configFile, const std::string& supergraphFile,
                                  const log::Logger& logger, const cmdprompter::Terminal& term, bool connector) {
  auto files = DetectEnvFilesInDir(configFile);
  if (!files) return Fail(files.error());
  std::vector<std::string> ordered = *files;
  if (supergraphFile.empty()) {
    ordered = ReorderChoices(ordered, "local");
  } else if (std::string name = GetSupergraphConfigName(supergraphFile); !name.empty()) {
    ordered = ReorderChoices(ordered, name);
  }
  const std::string cfg = RelToWd(configFile);
  const std::string sg = supergraphFile.empty() ? "" : RelToWd(supergraphFile);

  if (ordered.empty()) {
    std::string msg;
    if (connector) {
      msg = sg.empty() ? Sprintf("Could not detect env files. Provide path to env file manually for Connector %q.", cfg)
                       : Sprintf("Could not detect env files. Provide path to env file manually for Connector %q when "
                                 "it is built for Supergraph %q.",
                                 cfg, sg);
    } else {
      msg = sg.empty() ? Sprintf("Could not detect env files. Provide path to env file manually for Subgraph %q.", cfg)
                       : Sprintf("Could not detect env files. Provide path to env file manually for Subgraph %q in "
                                 "Supergraph %q.",
                                 cfg, sg);
    }
    logger.Info().Msg(msg);
    return PromptUserToInputEnvFile(configFile, term);
  }

  std::string question;
  if (connector) {
    question = sg.empty() ? Sprintf("Select env file for Connector %q:", cfg)
                          : Sprintf("Which env file is used for Connector %q when it is built for Supergraph %q:", cfg, sg);
  } else {
    question = sg.empty() ? Sprintf("Select env file for Subgraph %q:", cfg)
                          : Sprintf("Select env file for Subgraph config %q in Supergraph config %q:", cfg, sg);
  }
  // Items are indexes: the files, then the two fixed choices.
  std::vector<size_t> items;
  for (size_t i = 0; i < ordered.size() + 2; ++i) items.push_back(i);
  // For example, with two files, indexes 0 and 1 are the files, 2 means provide a path manually
  // and 3 means skip.
  const size_t manual = ordered.size(), skip = ordered.size() + 1;
  auto chosen = cmdprompter::GetGenericSelectPrompt<size_t>(
      question, items,
      [&](const size_t& i) -> std::string {
        if (i == manual) return kProvidePathManually;
        if (i == skip) return kSkip;
        return RelToWd(ordered[i]);
      },
      term);
  if (!chosen) return Fail(chosen.error());
  if (*chosen == skip) return std::string();
  if (*chosen == manual) return PromptUserToInputEnvFile(configFile, term);
  // The label shown is relative to the working directory, but the full path is returned.
  return ordered[*chosen];
}

template <class Doc>
Err WriteWhole(const Doc& doc, const std::string& path) {
  auto text = types::MarshalYAML(doc);
  if (!text) return text.error();
  return fsutil::WriteOrStage(path, *text, 0644);
}

template <class Doc>
Result<Doc> ParseWhole(const std::string& path) {
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(text.error());
  Doc doc;
  if (Err err = DecodeDocument(*text, doc)) return Fail(err);
  return doc;
}

}  // namespace

std::optional<std::string> ConfiguredEnvFile(const types::Opt<std::string>& envFile, const std::string& configFile,
                                             const log::Logger& logger) {
  // An absent key and a null value both count as no configured file.
  if (!envFile || !envFile->Val) return std::nullopt;
  const std::string& value = *envFile->Val;
  logger.Info().Msgf("Using env file %q from config to generate env mapping", value);
  // A relative value is resolved against the config's directory: .env.app in app/subgraph.yaml
  // gives app/.env.app.
  return JoinUnlessAbs(projectdir::Dir(configFile), value);
}

// Maps each variable to itself, so A becomes `A: fromEnv: A`. It returns an empty optional, not an
// error, when the file has no variables; read failures are passed on.
Result<std::optional<types::subgraph::EnvMapping>> EnvMappingFromEnvFile(const std::string& envFile,
                                                                         const log::Logger& logger) {
  auto vars = env::ReadEnv(envFile);
  if (!vars) return Fail(vars.error());
  if (vars->empty()) {
    logger.Info().Msg("No env variables found. Skipping generation of env mapping");
    return std::optional<types::subgraph::EnvMapping>();
  }
  types::subgraph::EnvMapping mapping;
  for (const auto& [name, _] : *vars) {
    types::subgraph::EnvSource source;
    source.FromEnv = types::SrcInfoVal(name);
    mapping.Set(name, std::move(source));
  }
  return std::optional<types::subgraph::EnvMapping>(std::move(mapping));
}

// Only the last dot of the base name counts: a.b.yaml is true, and a.yaml/x is false.
bool HasYAMLExtension(const std::string& path) {
  const std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = base.substr(dot);
  return ext == ".yaml" || ext == ".yml";
}

std::string RelToWd(const std::string& path) { return fsutil::GetRelFilePath(path).first; }

std::string JoinUnlessAbs(const std::string& base, const std::string& path) {
  return IsAbs(path) ? fsutil::CleanPath(path) : fsutil::JoinClean(base, path);
}

// Iteration errors are reported as readdirent. symlink_status is used, so a symlink to a directory
// counts as a file. Names are sorted by plain string comparison.
Result<std::vector<DirEntry>> ReadDirSorted(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(PathErr("open", dir, ec.value()));
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    out.push_back(DirEntry{.Name = it->path().filename().string(), .IsDir = !sec && fs::is_directory(st)});
  }
  if (ec) return Fail(PathErr("readdirent", dir, ec.value()));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

// Returns true only when trelvo.yaml exists and decodes to a mapping with exactly one key,
// "version", equal to the given version. A missing file gives false rather than an error.
Result<bool> isTrelvoDir(const std::string& dir, const std::string& version) {
  const std::string file = fsutil::JoinClean(dir, "trelvo.yaml");
  auto exists = projectdir::PathExists(file);
  if (!exists) return Fail(Errorf("failed checking %q: %w", file, exists.error()));
  if (!*exists) return false;
  auto text = fsutil::ReadDocument(file);
  if (!text) return Fail(Errorf("failed reading %q: %w", dir, text.error()));
  Mapping m;
  if (Err err = DecodeDocument(*text, m)) return Fail(Errorf("failed parsing %q: %w", dir, err));
  return m.size() == 1 && IsStringValue(m, "version", version);
}

// A file without a YAML extension is false without being read. A YAML file that fails to parse is
// an error, and that fails the whole search.
Result<bool> isSupergraph(const std::string& path, const std::string& version) {
  if (!HasYAMLExtension(path)) return false;
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(Errorf("error reading %q: %w", path, text.error()));
  Mapping m;
  if (Err err = DecodeDocument(*text, m)) return Fail(Errorf("error parsing yaml %q: %w", path, err));
  return IsStringValue(m, "kind", "Supergraph") && IsStringValue(m, "version", version);
}

// Fails with ErrInvalidProjectDirectory unless the directory holds a matching project file.
// Subdirectories are skipped. Matching files are split by whether their names are valid, each
// group in name order.
Result<SupergraphFiles> IdentifySupergraphs(const std::string& dir, const std::string& supergraphVersion,
                                            const std::string& projectVersion) {
  auto valid = isTrelvoDir(dir, projectVersion);
  if (!valid) return Fail(Errorf("failed to validate Trelvo directory: %w", valid.error()));
  if (!*valid) return Fail(ErrInvalidProjectDirectory);
  auto entries = ReadDirSorted(dir);
  if (!entries) return Fail(Errorf("failed to read directory %q: %w", dir, entries.error()));
  SupergraphFiles out;
  for (const DirEntry& e : *entries) {
    if (e.IsDir) continue;
    const std::string path = fsutil::JoinClean(dir, e.Name);
    auto is = isSupergraph(path, supergraphVersion);
    if (!is) return Fail(Errorf("failed to check %q: %w", path, is.error()));
    if (!*is) continue;
    (IsSupergraphNameValid(e.Name) ? out.Valid : out.Invalid).push_back(path);
  }
  return out;
}

bool IsSupergraphNameValid(std::string_view baseName) { return RE2::PartialMatch(baseName, ValidSupergraphName()); }

std::string GetSupergraphConfigName(std::string_view path) { return ConfigName(SupergraphConfigName(), path); }
std::string GetSubgraphConfigName(std::string_view path) { return ConfigName(SubgraphConfigName(), path); }

std::string GetContextNameForSupergraphConfig(std::string_view path) {
  std::string name = GetSupergraphConfigName(path);
  // A config with no name part, such as supergraph.yaml, belongs to the "default" context.
  return name.empty() ? "default" : name;
}

// supergraph.yaml and supergraph.yml both give subgraph.yaml, and supergraph.cloud.yaml gives
// subgraph.cloud.yaml; the result always ends in .yaml.
std::string GetSubgraphConfigFileName(std::string_view supergraphFileName) {
  std::string_view rest = supergraphFileName;
  if (rest.starts_with("supergraph")) rest.remove_prefix(std::string_view("supergraph").size());
  if (rest.ends_with(".yaml")) {
    rest.remove_suffix(5);
  } else if (rest.ends_with(".yml")) {
    rest.remove_suffix(4);
  }
  if (rest.empty()) return "subgraph.yaml";
  return "subgraph" + std::string(rest) + ".yaml";
}

namespace {
std::string ResolvedRoot(const std::string& supergraphFile, const std::string& genRoot) {
  return JoinUnlessAbs(projectdir::Dir(supergraphFile), genRoot);
}
}  // namespace

// An absolute path is returned unchanged. A relative one is read from the supergraph's directory
// and rewritten relative to the root: supergraph /p/supergraph.yaml, root app and path
// app/metadata give metadata.
Result<std::string> TransformToGenRootPath(const std::string& supergraphFile, const std::string& genRoot,
                                           const std::string& path) {
  if (IsAbs(path)) return path;
  const std::string dir = projectdir::Dir(supergraphFile);
  return fsutil::RelPath(ResolvedRoot(supergraphFile, genRoot), fsutil::JoinClean(dir, path));
}

// Here path is relative to the generator root: /p/supergraph.yaml, root app and subgraph.yaml give
// Full /p/app/subgraph.yaml and Rel app/subgraph.yaml.
Result<SupergraphDirPath> TransformToSupergraphDirPath(const std::string& supergraphFile, const std::string& genRoot,
                                                       const std::string& path) {
  const std::string full = fsutil::JoinClean(ResolvedRoot(supergraphFile, genRoot), path);
  auto rel = fsutil::RelPath(projectdir::Dir(supergraphFile), full);
  if (!rel) return Fail(rel.error());
  return SupergraphDirPath{.Full = full, .Rel = *rel};
}

// If any supergraph fails to read, the whole call fails. A path named again keeps its first place.
Result<std::vector<std::string>> GetSubgraphFilePathsUnderSupergraphs(const std::vector<std::string>& supergraphs,
                                                                      const std::string& workingDir,
                                                                      const log::Logger& logger) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& sg : supergraphs) {
    auto doc = configdoc::ReadSupergraphConfig(sg, workingDir, "", false, logger);
    if (!doc) return Fail(doc.error());
    for (const auto& entry : doc->Val.Definition.Val.Subgraphs.Val) {
      // An absolute entry comes back exactly as listed.
      std::string path = IsAbs(entry.Val) ? entry.Val : fsutil::JoinClean(projectdir::Dir(sg), entry.Val);
      if (seen.insert(path).second) out.push_back(path);
    }
  }
  return out;
}

bool IsConnectorConfigFileName(std::string_view name) { return RE2::PartialMatch(name, ConnectorConfigName()); }

// Only this directory's files are listed, not its subdirectories. Names containing "local" come
// first, and each group stays in name order.
Result<std::vector<std::string>> GetConnectorFiles(const std::string& dir) {
  auto entries = ReadDirSorted(dir);
  if (!entries) return Fail(Errorf("read connector dir %q: %w", dir, entries.error()));
  std::vector<std::string> local, others;
  for (const DirEntry& e : *entries) {
    if (e.IsDir || !IsConnectorConfigFileName(e.Name)) continue;
    (e.Name.find("local") != std::string::npos ? local : others).push_back(fsutil::JoinClean(dir, e.Name));
  }
  local.insert(local.end(), others.begin(), others.end());
  return local;
}

// Every entry whose name starts with ".env" is taken, such as .env and .env.cloud, in name order.
Result<std::vector<std::string>> DetectEnvFilesInDir(const std::string& configFile) {
  const std::string dir = projectdir::Dir(configFile);
  auto entries = ReadDirSorted(dir);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> out;
  for (const DirEntry& e : *entries)
    if (e.Name.starts_with(".env")) out.push_back(fsutil::JoinClean(dir, e.Name));
  return out;
}

// This is a stable split on substring match: [.env, .env.cloud, .env.local] with "local" gives
// [.env.local, .env, .env.cloud]. An empty text matches every item.
std::vector<std::string> ReorderChoices(const std::vector<std::string>& items, std::string_view text) {
  std::vector<std::string> first, rest;
  for (const std::string& item : items) (item.find(text) != std::string::npos ? first : rest).push_back(item);
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// An empty answer means skip and returns "", not an error. A relative answer is joined to the
// config's directory, and a path that does not exist is an error.
Result<std::string> PromptUserToInputEnvFile(const std::string& configFile, const cmdprompter::Terminal& term) {
  const std::string dir = projectdir::Dir(configFile);
  auto answer =
      cmdprompter::GetInputPrompt(Sprintf("Pass env file path relative to %s. Press enter to skip", dir), term);
  if (!answer) return Fail(answer.error());
  if (answer->empty()) return std::string();
  const std::string path = JoinUnlessAbs(dir, *answer);
  auto exists = projectdir::PathExists(path);
  if (!exists) return Fail(exists.error());
  if (!*exists) return Fail(Errorf("env file %q does not exist", path));
  return path;
}

Result<std::string> PromptEnvFileForSubgraph(const std::string& subgraphFile, const std::string& supergraphFile,
                                             const log::Logger& logger, const cmdprompter::Terminal& term) {
  return PromptEnvFile(subgraphFile, supergraphFile, logger, term, false);
}

Result<std::string> PromptEnvFileForConnector(const std::string& connectorFile, const std::string& supergraphFile,
                                              const log::Logger& logger, const cmdprompter::Terminal& term) {
  return PromptEnvFile(connectorFile, supergraphFile, logger, term, true);
}

// Flushing first makes the explanation printed to out appear before the question. The default is
// yes, so Enter continues.
Result<bool> AskToContinue(std::ostream& out, const cmdprompter::Terminal& term) {
  out.flush();
  auto yes = cmdprompter::GetYesNoPromptWithDefault("Continue?", true, term);
  if (!yes) return Fail(Errorf("prompt error: %w", yes.error()));
  return *yes;
}

void WriteFileList(std::ostream& out, std::string_view bullet, const std::vector<std::string>& files,
                   cmdprompter::Style style) {
  for (const std::string& f : files) out << cmdprompter::Styled(style, std::string(bullet) + RelToWd(f)) << "\n";
}

Result<bool> ConfirmIgnoringBadlyNamedFiles(std::ostream& out, const std::vector<std::string>& badlyNamed,
                                            const cmdprompter::Terminal& term) {
  out << cmdprompter::WarningB("Warning: ")
      << cmdprompter::Warning("The following Supergraph config files do not follow the required naming convention:")
      << "\n";
  WriteFileList(out, "    - ", badlyNamed, cmdprompter::Style::Warning);
  out << "\n";
  out << cmdprompter::Warning(
             "This command requires Supergraph config files to be named supergraph.yaml or "
             "supergraph[.<name>].yaml  (supergraph.cloud.yaml, supergraph.local.yaml etc.).")
      << "\n";
  out << cmdprompter::Warning("Rerun the command after renaming the files or ignore the files and continue.") << "\n";
  out << "\n";
  out.flush();
  // The default is yes; a yes is followed by a blank line before the next output.
  auto yes = cmdprompter::GetYesNoPromptWithDefault("Ignore the files and continue?", true, term,
                                                    cmdprompter::Style::WarningB);
  if (!yes) return Fail(Errorf("prompt error: %w", yes.error()));
  if (*yes) out << "\n";
  return *yes;
}

Result<types::subgraph::v1::SubgraphV1> ParseV1Subgraph(const std::string& path) {
  return ParseWhole<types::subgraph::v1::SubgraphV1>(path);
}

Result<types::connector::v1::ConnectorV1> ParseV1Connector(const std::string& path) {
  return ParseWhole<types::connector::v1::ConnectorV1>(path);
}

Err WriteBackNewConfig(const types::SrcInfo<types::subgraph::Subgraph>& doc, const std::string& path) {
  return WriteWhole(doc, path);
}

Err WriteBackNewConfig(const types::SrcInfo<types::connector::Connector>& doc, const std::string& path) {
  return WriteWhole(doc, path);
}

}  // namespace qox::codemod
