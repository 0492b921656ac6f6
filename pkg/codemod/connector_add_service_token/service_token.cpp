/*
 * Adds a generated service token to each chosen connector. New reads the local supergraph, its
 * subgraph configs and every DataConnectorLink in their metadata. The caller then adds connector
 * configs with AddLocalConnectorFile and uses the Get and Suggested methods to pick link pairs and
 * env files. Apply stores the token in each connector's env file and env mapping and points the
 * paired link's Authorization header at a subgraph variable holding "Bearer <token>". It makes all
 * these changes in memory before writing, and then copies the new subgraph mappings to same-named
 * subgraphs of the other supergraphs.
 */
#include "pkg/codemod/connector_add_service_token/service_token.h"

#include <set>

#include "pkg/codemod/connector_dirs.h"
#include "pkg/codemod/utils.h"
#include "pkg/codemod/write_yaml.h"
#include "pkg/configdoc/connector.h"
#include "pkg/connector/init.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/strutil/strutil.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/present.h"

namespace qox::codemod::connector_add_service_token {

namespace {

using projectdir::Dir;
using types::Present;

// Returns the value of an optional field. It first sets the field to a default T when the field is
// unset or holds no value, so callers can add entries to it directly.
template <class T>
T& Ensure(types::Opt<T>& o) {
  if (!o || !o->Val) o = types::SrcInfoPtr(T{});
  return *o->Val;
}

// Makes the subgraph variable target read from the environment variable source, creating
// EnvMapping when it is absent.
void AddEnvMapping(types::subgraph::Subgraph& doc, const std::string& target, const std::string& source) {
  types::subgraph::EnvSource src;
  src.FromEnv.Val = source;
  Ensure(doc.Definition.Val.EnvMapping).Set(target, std::move(src));
}

}  // namespace

// Uppercases the name and, while taken accepts the candidate, appends _1, _2 and so on to the
// uppercased base, never to the previous candidate. For example, if APP_PG and APP_PG_1 are taken,
// "app_pg" yields APP_PG_2.
std::string getNonConflictingName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  const std::string upper = strutil::UpperUnicode(name);
  std::string candidate = upper;
  for (int i = 1; taken(candidate); ++i) candidate = Sprintf("%s_%d", upper, i);
  return candidate;
}

Result<Change> Change::New(const std::string& localSupergraph, const std::vector<std::string>& supergraphs) {
  Change c;
  c.supergraphs_ = supergraphs;
  c.localSupergraph_ = localSupergraph;
  // Token generation is held in a member instead of being called directly; Apply calls it once for
  // each connector.
  c.GenerateToken = [] { return connector::GenerateTokenSecret(); };
  auto sg = ReadSupergraphDoc(localSupergraph);
  if (!sg) return Fail(sg.error());
  c.localSupergraphContent_ = std::move(*sg);
  // setConnectorLinks walks subgraphs_, so setSubgraphs must run first.
  if (Err err = c.setSubgraphs()) return Fail(err);
  if (Err err = c.setConnectorLinks()) return Fail(err);
  return c;
}

Err Change::setSubgraphs() {
  // Only the subgraphs of the local supergraph are loaded, and the first unreadable one aborts
  // New.
  for (const std::string& path : SubgraphPathsOf(localSupergraph_, localSupergraphContent_.Val)) {
    auto doc = ReadSubgraphDoc(path);
    if (!doc) return doc.error();
    subgraphs_.push_back({path, std::move(*doc)});
  }
  return nullptr;
}

Err Change::setConnectorLinks() {
  for (const SubgraphEntry& sg : subgraphs_) {
    auto md = subgraph::ConstructSubgraphMetadata(sg.path);
    if (!md) return Errorf("construct metadata for Subgraph %q: %w", sg.path, md.error());
    for (const auto& obj : md->Objects.Val) {
      if (obj.Val.Kind.Val != "DataConnectorLink") continue;
      // Each link keeps its source file (empty when the metadata gives none), the whole object and
      // the name of its subgraph. Apply later uses that name to pair the link with its subgraph.
      links_.push_back({obj.FilePath.value_or(""), obj, sg.content.Val.Definition.Val.Name.Val});
    }
  }
  return nullptr;
}

bool Change::NeedsChange() const {
  for (const ConnectorLinkEntry& l : links_) {
    const auto* def = Present(l.content.Val.Definition);
    const auto* headers = def ? Present(def->Headers) : nullptr;
    // A link with no definition or no headers counts as lacking Authorization. With no links at
    // all, nothing needs changing.
    if (!headers || !headers->Find("Authorization")) return true;
  }
  return false;
}

Result<std::vector<std::string>> Change::GetAllConnectorDirs() const {
  std::vector<std::string> out;
  for (const SubgraphEntry& sg : subgraphs_) {
    auto dirs = ConnectorDirsOf(sg.path, sg.content.Val);
    // The directories of all subgraphs are concatenated in subgraph order. The first failure is
    // reported with the connector root it tried.
    if (!dirs) return Fail(Errorf("read connector dir %q: %w", ConnectorRootOf(sg.path, sg.content.Val), dirs.error()));
    out.insert(out.end(), dirs->begin(), dirs->end());
  }
  return out;
}

std::vector<LinkChoice> Change::GetConnectorLinks() const {
  std::vector<LinkChoice> out;
  for (const ConnectorLinkEntry& l : links_) {
    const auto* def = Present(l.content.Val.Definition);
    const std::string* name = def ? Present(def->Name) : nullptr;
    // A link without a name is offered with an empty name.
    out.push_back({name ? *name : "", l.subgraphName});
  }
  return out;
}

std::vector<LinkChoice> Change::GetSuggestedConnectorLinks(const std::vector<LinkChoice>& chosen,
                                                           const std::string& connectorConfig) const {
  std::string connectorName;
  // Since the loop does not break, the last connector with this path sets the name; an unknown
  // path leaves the name empty.
  for (const ConnectorEntry& c : connectors_)
    if (c.path == connectorConfig) connectorName = c.content.Val.Definition.Val.Name.Val;
  std::vector<LinkChoice> first, rest;
  for (const LinkChoice& l : GetConnectorLinks()) {
    // Links already chosen are left out. Links named like the connector come first and the rest
    // keep their order, so connector "pg" with links mongo and pg gives pg, then mongo.
    if (std::find(chosen.begin(), chosen.end(), l) != chosen.end()) continue;
    (l.Name == connectorName ? first : rest).push_back(l);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

Err Change::AddLocalConnectorFile(const std::string& path) {
  auto [doc, err] = configdoc::ReadConnectorConfig(path);
  // A read error and an empty result both fail; the empty result is reported as "no document".
  if (err || !doc) return Errorf("read Connector config %q: %w", path, err ? err : NewError("no document"));
  connectors_.push_back({path, std::move(*doc)});
  return nullptr;
}

namespace {
SuggestedEnvFile Suggest(const types::Opt<std::string>& envFile, const std::string& config) {
  const std::string* named = envFile && envFile->Val ? envFile->Val.get() : nullptr;
  // When no env file is named (absent, null or empty), the result is the default, whose flag is
  // false.
  if (!named || named->empty()) return {};
  // A relative env file is resolved against the directory of the config that names it.
  return {JoinUnlessAbs(Dir(config), *named), true};
}
}  // namespace

SuggestedEnvFile Change::SuggestedConnectorEnvFile(const std::string& connectorConfig) const {
  for (const ConnectorEntry& c : connectors_)
    if (c.path == connectorConfig) return Suggest(c.content.Val.Definition.Val.EnvFile, c.path);
  return {};
}

SuggestedEnvFile Change::SuggestedSubgraphEnvFile(const std::string& subgraphConfig) const {
  for (const SubgraphEntry& s : subgraphs_)
    if (s.path == subgraphConfig) return Suggest(s.content.Val.Definition.Val.EnvFile, s.path);
  return {};
}

std::vector<std::string> Change::GetSubgraphConfigPaths() const {
  std::vector<std::string> out;
  for (const SubgraphEntry& s : subgraphs_) out.push_back(s.path);
  return out;
}

// The first subgraph with the name is returned.
const Change::SubgraphEntry* Change::findSubgraph(const std::string& name) const {
  for (const SubgraphEntry& s : subgraphs_)
    if (s.content.Val.Definition.Val.Name.Val == name) return &s;
  return nullptr;
}
Change::SubgraphEntry* Change::findSubgraph(const std::string& name) {
  return const_cast<SubgraphEntry*>(std::as_const(*this).findSubgraph(name));
}

std::map<std::string, bool> Change::subgraphSourceEnvs(const std::string& name) const {
  std::map<std::string, bool> out;
  const SubgraphEntry* last = nullptr;
  // Here the last subgraph with the name is used. The result holds the variable names its
  // EnvMapping already defines.
  for (const SubgraphEntry& s : subgraphs_)
    if (s.content.Val.Definition.Val.Name.Val == name) last = &s;
  if (!last) return out;
  if (const auto* m = Present(last->content.Val.Definition.Val.EnvMapping))
    for (const auto& [key, _] : *m) out[key] = true;
  return out;
}

Change::ConnectorLinkEntry* Change::findConnectorLink(const LinkChoice& choice) {
  for (ConnectorLinkEntry& l : links_) {
    const auto* def = Present(l.content.Val.Definition);
    const std::string* name = def ? Present(def->Name) : nullptr;
    // Both the link name and the subgraph name must match, so same-named links in different
    // subgraphs stay apart.
    if (name && *name == choice.Name && l.subgraphName == choice.SubgraphName) return &l;
  }
  return nullptr;
}

Err Change::Apply(const LinkMap& links, const std::map<std::string, std::string>& connectorEnvFiles,
                  const std::map<std::string, std::string>& subgraphEnvFiles) {
  const log::Logger& logger = *Logger;
  std::ostream& out = *Out;

  // Checking: every document is changed in memory before the first write.
  std::map<std::string, env::EnvMap> envs;
  // envs holds each env file's variables as they will be after Apply and is used for conflict
  // checks. envUpdates holds only the changes each file receives, in order.
  std::map<std::string, std::vector<env::EnvUpdate>> envUpdates;  // what each file gets, in order
  std::vector<std::string> envOrder;
  // Each distinct env file is read once, connector choices first; envOrder keeps that first-seen
  // order for writing.
  for (const auto* m : {&connectorEnvFiles, &subgraphEnvFiles}) {
    for (const auto& [_, file] : *m) {
      if (envs.count(file)) continue;
      auto vars = env::ReadEnv(file);
      if (!vars) return Errorf("read env file %q: %w", file, vars.error());
      envs[file] = std::move(*vars);
      envOrder.push_back(file);
    }
  }
  std::set<std::string> envToWrite;
  std::set<size_t> linksToWrite;
  std::set<std::string> subgraphsToWrite;
  for (ConnectorEntry& c : connectors_) {
    out << "\n";
    auto envFile = connectorEnvFiles.find(c.path);
    if (envFile == connectorEnvFiles.end())
      return Errorf("no env file chosen for %q; the token cannot be stored", RelToWd(c.path));
    env::EnvMap& connectorVars = envs[envFile->second];
    // The token is added to connectorVars below, so a second connector sharing the same env file
    // also hits this error.
    if (connectorVars.count(kTokenVar))
      return Errorf("environment variable %q already exists in %q", kTokenVar, envFile->second);
    auto token = GenerateToken();
    if (!token) return token.error();
    connectorVars[kTokenVar] = *token;
    envUpdates[envFile->second].push_back(env::EnvUpdate::Set(kTokenVar, *token));
    envToWrite.insert(envFile->second);
    logger.Info().Msgf("Adding environment variable %q to %q for local development ...", kTokenVar,
                       RelToWd(envFile->second));
    logger.Info().Msgf("Adding environment variable %q to environment variable mapping of Connector %q ...", kTokenVar,
                       RelToWd(c.path));
    // The connector maps kTokenVar from its own environment variable of the same name.
    auto& mapping = Ensure(c.content.Val.Definition.Val.EnvMapping);
    if (mapping.Find(kTokenVar)) return Errorf("mapping for %q already exists in config %q", kTokenVar, c.path);
    types::subgraph::EnvSource src;
    src.FromEnv.Val = kTokenVar;
    mapping.Set(kTokenVar, std::move(src));

    auto choice = links.find(c.path);
    // A connector with no chosen link, or whose link is not found, still gets the token but no
    // header.
    if (choice == links.end()) continue;  // every chosen config has a link; nothing to pair otherwise
    ConnectorLinkEntry* link = findConnectorLink(choice->second);
    if (!link) continue;
    std::map<std::string, bool> sourceEnvs = subgraphSourceEnvs(link->subgraphName);
    auto& def = Ensure(link->content.Val.Definition);
    auto& headers = Ensure(def.Headers);
    if (headers.Find("Authorization")) return Errorf("Authorization already configured in DataConnectorLink %q", link->path);
    // For example, subgraph "app" and link "pg" give APP_PG_AUTHORIZATION_HEADER. If the
    // subgraph's EnvMapping already defines that name, the result is
    // APP_PG_AUTHORIZATION_HEADER_1.
    const std::string linkVar = getNonConflictingName(
        Sprintf("%s_%s_AUTHORIZATION_HEADER", link->subgraphName, choice->second.Name),
        [&](const std::string& n) { return sourceEnvs.count(n) > 0; });
    metadata::EnvironmentValue value;
    value.ValueFromEnv = types::SrcInfoPtr(linkVar);
    headers.Set("Authorization", std::move(value));
    logger.Info().Msgf("Configuring DataConnectorLink %q to read Authorization header from environment variable %q ...",
                       choice->second.Name, linkVar);
    // The link is remembered by its index. The pointer difference is valid because links_ is not
    // resized during Apply.
    linksToWrite.insert(static_cast<size_t>(link - links_.data()));

    SubgraphEntry* sg = findSubgraph(link->subgraphName);
    auto sgEnv = sg ? subgraphEnvFiles.find(sg->path) : subgraphEnvFiles.end();
    if (!sg || sgEnv == subgraphEnvFiles.end())
      return Errorf("no env file chosen for %q; the token cannot be stored",
                    sg ? RelToWd(sg->path) : link->subgraphName);
    env::EnvMap& sgVars = envs[sgEnv->second];
    // The env-file variable avoids names already in the subgraph's env file, so it can differ from
    // linkVar. The header reads linkVar, and the mapping feeds linkVar from envVar.
    const std::string envVar =
        getNonConflictingName(linkVar, [&](const std::string& n) { return sgVars.count(n) > 0; });
    logger.Info().Msgf("Adding environment variable %q to %q for local development ...", envVar,
                       RelToWd(sgEnv->second));
    // The subgraph side holds the same token, prefixed with "Bearer ".
    sgVars[envVar] = Sprintf("Bearer %s", *token);
    envUpdates[sgEnv->second].push_back(env::EnvUpdate::Set(envVar, sgVars[envVar]));
    envToWrite.insert(sgEnv->second);
    logger.Info().Msgf("Adding environment variable %q to environment variable mapping of Subgraph %q ...", linkVar,
                       link->subgraphName);
    AddEnvMapping(sg->content.Val, linkVar, envVar);
    // The mapping is kept per subgraph name so that writeMappingForCloudSubgraphs can add the same
    // linkVar-to-envVar pair to same-named subgraphs elsewhere.
    cloudMappings_[link->subgraphName][linkVar] = envVar;
    subgraphsToWrite.insert(sg->path);
  }

  // Writing.
  for (const std::string& file : envOrder) {
    // Only env files that gained a variable are written, in the order they were read, each with
    // just its recorded updates. Any failure from here on leaves the earlier writes on disk.
    if (!envToWrite.count(file)) continue;
    if (Err err = env::UpdateEnvFile(file, envUpdates[file])) return Errorf("write env file %q: %w", file, err);
  }
  for (size_t i = 0; i < links_.size(); ++i) {
    if (!linksToWrite.count(i)) continue;
    const ConnectorLinkEntry& l = links_[i];
    const auto* def = Present(l.content.Val.Definition);
    // The link's file is read again, and only the Headers of the link with the matching name are
    // replaced before the file is written back.
    auto file = metadata::ReadVQDForRewrite(l.path);
    if (!file) return file.error();
    if (metadata::KavrelDocument* doc = file->FindLink(*Present(def->Name))) doc->Object.Definition.Val.Headers = def->Headers;
    if (Err err = metadata::EncodeYaml(*file, 2)) return err;
  }
  // Every connector config is written, since each one gained the token mapping.
  for (const ConnectorEntry& c : connectors_)
    if (Err err = WriteYaml(c.content, c.path)) return err;
  for (const SubgraphEntry& s : subgraphs_)
    if (subgraphsToWrite.count(s.path))
      if (Err err = WriteYaml(s.content, s.path)) return err;
  // Other supergraphs are handled last, after all local files are written.
  return writeMappingForCloudSubgraphs();
}

Err Change::writeMappingForCloudSubgraphs() {
  // done holds paths that must not be written here, so a subgraph shared by several supergraphs is
  // written at most once.
  std::set<std::string> done;
  for (const std::string& sgFile : supergraphs_) {
    auto sg = ReadSupergraphDoc(sgFile);
    if (!sg) return sg.error();
    for (const std::string& path : SubgraphPathsOf(sgFile, sg->Val)) {
      // Subgraphs of the local supergraph were already written by Apply, so they are marked done
      // and skipped.
      if (sgFile == localSupergraph_) done.insert(path);
      if (done.count(path)) continue;
      auto doc = ReadSubgraphDoc(path);
      if (!doc) return doc.error();
      // Every other subgraph is rewritten, but it gains mappings only when its name matches a
      // subgraph that got a header.
      auto pairs = cloudMappings_.find(doc->Val.Definition.Val.Name.Val);
      if (pairs != cloudMappings_.end())
        for (const auto& [target, source] : pairs->second) AddEnvMapping(doc->Val, target, source);
      if (Err err = WriteYaml(*doc, path)) return err;
      done.insert(path);
    }
  }
  return nullptr;
}

}  // namespace qox::codemod::connector_add_service_token
