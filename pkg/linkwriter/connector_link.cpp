/*
 * Adds a DataConnectorLink to a subgraph and refreshes a link's stored schema. Adding writes a new
 * link file, puts the host and token variables into an env file, and then rewrites the subgraph
 * config with env mappings for the variables written and an optional connectors entry. Each file
 * is noted in the caller's UndoLog before it is made or changed. Refreshing locks the project,
 * finds the link, resolves its URL and headers from env values, fetches /schema and /capabilities,
 * and rewrites only the schema of matching documents when the result differs.
 */
#include "pkg/linkwriter/connector_link.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>

#include "pkg/env/env.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/httpclient/answer.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/httpclient/httpclient.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/settings/settings.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/json_text.h"
#include "pkg/types/present.h"
#include "pkg/types/record.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/yaml.h"

namespace qox::linkwriter {

// writeEnvVar wraps this with %w so AddConnectorLink can find it with Is and add the hint to
// update the variables by hand.
const Err ErrEnvVarsAlreadyExist = NewError("environment variable(s) already exist");

namespace {

using metadata::DataConnectorLink;
using metadata::EnvironmentValue;
using metadata::SchemaAndCapabilitiesV01;

using projectdir::Dir;

std::string Rel(std::string_view path) { return qox::fsutil::GetRelFilePath(path).first; }

using types::Present;

// The subgraph config's envFile, or "" when it names none.
std::string EnvFileOf(const configdoc::SubgraphDoc& doc) {
  const std::string* f = Present(doc.Val.Definition.Val.EnvFile);
  return f ? *f : std::string();
}

// ---- creating a link ----

Err validateAddConnectorLink(const metadata::V2Subgraph& md, const std::string& name) {
  // Only objects of kind DataConnectorLink with a present definition name are compared.
  for (const auto& obj : md.Objects.Val) {
    if (obj.Val.Kind.Val != "DataConnectorLink") continue;
    const auto* def = Present(obj.Val.Definition);
    const std::string* objName = def ? Present(def->Name) : nullptr;
    if (objName && *objName == name) return Errorf("DataConnectorLink with the name %q already exists", name);
  }
  return nullptr;
}

Err validateConfigureHost(const std::string& host, const std::string& targetEnvFile, const configdoc::SubgraphDoc& doc) {
  // A host needs an env file to go into. It fails only when neither the config's envFile nor a
  // target env file is set.
  if (!host.empty() && EnvFileOf(doc).empty() && targetEnvFile.empty()) {
    return Errorf("Subgraph %q does not specify an envFile. Provide one via %q flag", doc.Val.Definition.Val.Name.Val,
                  "--target-env-file");
  }
  return nullptr;
}

std::function<Err(std::ostream&)> connectorLinkWriter(const std::string& name, const std::string& subgraphName,
                                                      const types::List<metadata::DataConnectorArgumentPreset>& presets) {
  // The lambda captures by copy, so the returned function does not depend on its arguments staying
  // alive.
  return [=](std::ostream& w) -> Err {
    auto text = types::MarshalYAML(metadata::NewDataConnectorLink(name, subgraphName, presets));
    if (!text) return text.error();
    w << *text;
    return nullptr;
  };
}

Err writeConnectorLink(const std::string& name, std::ostream& w, const std::string& subgraphName,
                       const types::List<metadata::DataConnectorArgumentPreset>& presets) {
  if (Err e = connectorLinkWriter(name, subgraphName, presets)(w)) return Errorf("write DataConnectorLink: %w", e);
  return nullptr;
}

// Writes the variables for host and token into envFile unless one of them is
// defined there already; returns the names written, each mapped to itself.
Result<std::map<std::string, std::string>> writeEnvVar(const std::string& envFile, const std::string& host,
                                                      const std::string& linkName, const std::string& subgraphName,
                                                      const std::string& token) {
  // The env file is read before anything is written, so a file that cannot be read is left
  // untouched.
  auto vars = env::ReadEnv(envFile);
  if (!vars) return Fail(Errorf("unable to read env vars from file %q: %w", Rel(envFile), vars.error()));
  ConnectorEnvVarNames names = ConnectorEnvVars(linkName, subgraphName);

  std::vector<std::string> wanted;
  // The host goes into both the read and the write URL variable.
  if (!host.empty()) wanted.insert(wanted.end(), {names.ReadURL, names.WriteURL});
  if (!token.empty()) wanted.push_back(names.AuthorizationHeader);
  std::string existing;
  for (const std::string& n : wanted) {
    if (!vars->contains(n)) continue;
    // The names that exist already are joined by ", ", so that one message lists all of them.
    existing += (existing.empty() ? "" : ", ") + Quote(n);
  }
  // If any wanted variable exists, nothing is written at all.
  if (!existing.empty()) return Fail(Errorf("%w in %q - %s", ErrEnvVarsAlreadyExist, Rel(envFile), existing));

  std::vector<env::EnvUpdate> updates;
  if (!host.empty()) {
    updates.push_back(env::EnvUpdate::Set(names.ReadURL, host));
    updates.push_back(env::EnvUpdate::Set(names.WriteURL, host));
  }
  // The token is stored as "Bearer <token>".
  if (!token.empty()) updates.push_back(env::EnvUpdate::Set(names.AuthorizationHeader, Sprintf("Bearer %s", token)));
  if (Err e = env::UpdateEnvFile(envFile, updates)) return Fail(Errorf("write env var: %w", e));

  std::map<std::string, std::string> written;
  // Each name maps to itself. The caller adds mapping entries whose FromEnv reads the variable of
  // the same name.
  for (const std::string& n : wanted) written[n] = n;
  return written;
}

}  // namespace

std::string DefaultConnectorLinkPath(const std::string& dir, const std::string& name) {
  // For dir "sg" and name "pg", this gives "sg/metadata/pg.vqd".
  return fsutil::JoinClean(fsutil::JoinClean(dir, "metadata"), Sprintf("%s.vqd", name));
}

Err AddConnectorLink(AddConnectorLinkOpts opts) {
  const std::string subgraphPath = opts.SubgraphConfig.FilePath.value_or("");
  const std::string subgraphDir = Dir(subgraphPath);
  auto& def = opts.SubgraphConfig.Val.Definition.Val;

  // When the config names an envFile and that is preferred, it replaces any target env file given.
  if (opts.PreferConfigEnvFile && !EnvFileOf(opts.SubgraphConfig).empty()) {
    opts.TargetEnvFile = subgraph::GetSubgraphEnvFilePath(opts.SubgraphConfig);
  }

  const std::string linkPath =
      DefaultConnectorLinkPath(fsutil::JoinClean(subgraphDir, def.Generator.Val.RootPath.Val), opts.Name);
  const std::string linkDir = Dir(linkPath);
  // What is about to change is noted first, for the caller's undo.
  fsutil::UndoLog* undo = opts.Undo;
  // The directory is noted before MkdirAll, so one made here can be taken back. An undo error is
  // reported like a mkdir error.
  if (Err e = undo ? undo->KeepDir(linkDir) : nullptr) {
    return Errorf("Error creating directory %s: %q", linkDir, e.Message());
  }
  if (Err e = qox::fsutil::MkdirAll(linkDir, 0755)) return Errorf("Error creating directory %s: %q", linkDir, e.Message());

  auto md = subgraph::ConstructSubgraphMetadata(subgraphPath);
  if (!md) return Errorf("Failed to read metadata for Subgraph %q: %w", opts.SubgraphName, md.error());

  struct stat st {};
  // lstat also finds a dangling symlink at the path. Any errno other than ENOENT, such as a
  // permission error, stops the run too.
  if (::lstat(linkPath.c_str(), &st) == 0) return Errorf("File %q already exists", Rel(linkPath));
  if (errno != ENOENT) return Errorf("Unable to check for file %q: %w", Rel(linkPath), PathErr("lstat", linkPath, errno));

  if (Err e = validateAddConnectorLink(*md, opts.Name)) return e;
  if (Err e = validateConfigureHost(opts.Host, opts.TargetEnvFile, opts.SubgraphConfig)) return e;

  // The document is complete before the file gets its name: a failed encode
  // or write leaves no link file behind.
  std::ostringstream doc;
  if (Err e = writeConnectorLink(opts.Name, doc, opts.SubgraphName, opts.ArgumentPresets)) {
    return Errorf("Failed to add DataConnectorLink: %w", e);
  }
  // Made exclusively, and only then this run's to take back: a file of the
  // same name made meanwhile is someone else's.
  if (Err e = qox::fsutil::WriteNewFileAtomic(linkPath, doc.view(), 0644)) {
    // EEXIST means the file was made between the lstat check and this write, and it gets the same
    // message as that check.
    if (const auto* pe = As<PathError>(e); pe && pe->Errno() == EEXIST) {
      return Errorf("File %q already exists", Rel(linkPath));
    }
    return Errorf("Error creating file %q: %w", linkPath, e);
  }
  if (undo) undo->Made(linkPath);
  opts.Logger.Info().Msg(qox::messages::FileCreatedMsg(linkPath));

  std::string envFile = opts.TargetEnvFile;
  // With no target, the subgraph's own env file path is used.
  if (envFile.empty()) envFile = subgraph::GetSubgraphEnvFilePath(opts.SubgraphConfig);
  std::map<std::string, std::string> written;
  // An env file that cannot be read is not written either (writeEnvVar
  // reads it first).
  if (undo) (void)undo->KeepFile(envFile);
  // Env file failures are only logged. The run goes on with an empty written map, so no mapping
  // entries are added.
  auto wrote = writeEnvVar(envFile, opts.Host, opts.Name, opts.SubgraphName, opts.ConnectorToken);
  if (!wrote) {
    // Only the already-exists case gets the hint to set the variables by hand.
    if (Is(wrote.error(), ErrEnvVarsAlreadyExist)) {
      opts.Logger.Error().Msgf("Failed to add the connector URLs to %q: %s. Update the environment variables manually",
                               Rel(envFile), wrote.error().Message());
    } else {
      opts.Logger.Error().Msgf("Failed to add the connector URLs to %q: %s", Rel(envFile), wrote.error().Message());
    }
  } else {
    written = std::move(*wrote);
    opts.Logger.Info().Msgf("Connector URLs added to env file %q successfully", Rel(envFile));
  }

  if (auto* mapping = Present(def.EnvMapping)) {
    for (const auto& [name, from] : written) {
      // A name that is already mapped ends the run. The link file and env variables written above
      // stay, and the undo log records them.
      if (mapping->Find(name)) {
        return Errorf("unable to add env var mapping to subgraph because the env var %q already exists", name);
      }
      mapping->Set(name, types::subgraph::EnvSource{.FromEnv = types::SrcInfoVal(from)});
    }
  } else {
    types::subgraph::EnvMapping fresh;
    // Entries is set even when written is empty, so an empty mapping is still added to the config.
    fresh.Entries.emplace();
    for (const auto& [name, from] : written) {
      fresh.Set(name, types::subgraph::EnvSource{.FromEnv = types::SrcInfoVal(from)});
    }
    def.EnvMapping = types::SrcInfoPtr(std::move(fresh));
  }

  if (!opts.ConnectorPath.empty()) {
    // The connector path is stored relative to the subgraph's directory. Backslashes become '/',
    // so "..\\conn" is written as "../conn".
    auto rel = qox::fsutil::RelPath(subgraphDir, opts.ConnectorPath);
    if (!rel) {
      return Errorf("unable to calculate relative path from %q to %q: %w", subgraphDir, opts.ConnectorPath,
                    rel.error());
    }
    std::string path = *rel;
    std::replace(path.begin(), path.end(), '\\', '/');
    types::subgraph::SubgraphConnector entry;
    entry.Path.Val = std::move(path);
    entry.ConnectorLinkName = types::SrcInfoPtr(opts.Name);
    // The connectors list is created when the config has none.
    if (!Present(def.Connectors)) def.Connectors = types::SrcInfoPtr(types::List<types::subgraph::SubgraphConnector>{});
    Present(def.Connectors)->Add(std::move(entry));
  }

  // The config is rewritten in place, never created.
  if (::stat(subgraphPath.c_str(), &st) != 0) {
    return Errorf("unable to open %q: %w", subgraphPath, PathErr("open", subgraphPath, errno));
  }
  // The config is noted for undo only after stat shows that it exists.
  if (Err e = undo ? undo->KeepFile(subgraphPath) : nullptr) return Errorf("unable to write subgraph: %w", e);
  if (Err e = types::subgraph::WriteSubgraph(subgraphPath, opts.SubgraphConfig)) {
    return Errorf("unable to write subgraph: %w", e);
  }
  return nullptr;
}

// ---- refreshing a link's schema ----

namespace {

// An EnvironmentValue's text: "value" when present, else the variable named
// by "valueFromEnv" (which must be defined, empty or not).
Result<std::string> resolveValue(const EnvironmentValue& v, const env::EnvMap& vars) {
  // When both "value" and "valueFromEnv" are present, "value" wins. A variable defined as empty
  // resolves to "".
  if (const std::string* value = Present(v.Value)) return *value;
  if (const std::string* key = Present(v.ValueFromEnv)) {
    auto it = vars.find(*key);
    if (it == vars.end()) return Fail(Errorf("No env var provided for key %q", *key));
    return it->second;
  }
  return Fail(NewError("One of \"value\" or \"valueFromEnv\" must be specified in ConnectorManifest"));
}

// Sends GET url+path with the link's headers; the decoded body of a 200.
template <class T>
Result<T> fetchConnectorJSON(const std::string& url, std::string_view what, const httpclient::Headers& headers,
                             const UpdateConnectorLinkOpts& opts) {
  // Each request gets its own timeout. cancel runs as soon as Do returns, because the answer, body
  // included, has been read by then.
  auto [ctx, cancel] = runctx::WithTimeout(opts.Context, opts.RequestTimeout);
  httpclient::Request req{.method = "GET", .url = url, .headers = headers};
  auto resp = opts.HTTPClient->Do(std::move(req), ctx);
  cancel();
  if (!resp) {
    // The answer came but its body could not be read whole (it broke off or
    // went past the size limit).
    if (const auto* broken = As<httpclient::BodyError>(resp.error())) {
      return Fail(Errorf("Error reading %s resp body: %w", what, broken->ReadError()));
    }
    return Fail(Errorf("Error fetching %s: %w", what, resp.error()));
  }
  // Any status other than 200 fails, with a message worded for the schema or for the capabilities.
  if (resp->status != 200) {
    if (what == "schema") return Fail(Errorf("Failed to fetch schema with status code: %d", resp->status));
    return Fail(Errorf("Fetching capabilities failed with status code %d", resp->status));
  }
  // A large schema is decoded part by part: its whole DOM would take
  // several times the answer's size beside the records.
  T out{};
  if (Err e = types::ReadJSONText(resp->body, out)) {
    // When the body is not JSON at all, such as an HTML page, the error describes the body instead
    // of the decode error.
    if (!httpclient::IsJSON(resp->body)) {
      return Fail(Errorf("Error parsing fetched %s: unexpected answer to GET %s from the connector: not JSON (%s)",
                         what, url, httpclient::DescribeBody(*resp)));
    }
    return Fail(Errorf("Error parsing fetched %s: %w", what, e));
  }
  return out;
}

Result<SchemaAndCapabilitiesV01> getSchemaFromURL(const DataConnectorLink& link, const env::EnvMap& vars,
                                                  const UpdateConnectorLinkOpts& opts) {
  const metadata::DataConnectorURLV1& urls = link.Definition.Val.URL.Val;
  std::string url;
  // A single URL is used when present; with separate read and write URLs, the write URL is used.
  if (const EnvironmentValue* single = Present(urls.SingleURL)) {
    auto v = resolveValue(*single, vars);
    if (!v) return Fail(v.error());
    url = std::move(*v);
  } else if (const metadata::ReadWriteUrls* rw = Present(urls.ReadWriteUrls)) {
    auto v = resolveValue(rw->Write.Val, vars);
    if (!v) return Fail(v.error());
    url = std::move(*v);
  } else {
    return Fail(Errorf("No URL specified in the DataConnectorLink %q in Subgraph config %q.", opts.Name,
                       opts.SubgraphConfig.FilePath.value_or("")));
  }

  const std::string localPrefix = "http://" + settings::LocalDevHost() + ":";
  if (!opts.Port.empty() && url.starts_with(localPrefix)) url = localPrefix + opts.Port;

  // Link headers are resolved and set under CanonicalHeader's form of their names. One that cannot
  // be resolved fails the fetch, and its message names the header.
  httpclient::Headers headers = {{"Content-Type", "application/json"}};
  if (const auto* linkHeaders = Present(link.Definition.Val.Headers)) {
    for (const auto& [name, value] : *linkHeaders) {
      auto v = resolveValue(value, vars);
      if (!v) return Fail(Errorf("Header %q does not have a value: %s", name, v.error().Message()));
      httpclient::SetHeader(headers, qox::httpclient::CanonicalHeader(name), std::move(*v));
    }
  }
  if (!opts.HTTPClient) return Fail(NewError("Error creating schema request: no HTTP client"));

  SchemaAndCapabilitiesV01 out;
  // The version is set here, so the comparison with the stored snapshot covers it as well.
  out.Version.Val = std::string(metadata::kSnapshotVersion);
  auto schema = fetchConnectorJSON<metadata::SchemaResponse>(url + "/schema", "schema", headers, opts);
  if (!schema) return Fail(schema.error());
  out.Schema.Val = std::move(*schema);
  // The schema is fetched first. A failed capabilities fetch discards it.
  auto caps = fetchConnectorJSON<metadata::CapabilitiesResponse>(url + "/capabilities", "capabilities", headers, opts);
  if (!caps) return Fail(caps.error());
  out.Capabilities.Val = std::move(*caps);
  return out;
}

bool isSchemaSame(const SchemaAndCapabilitiesV01& a, const SchemaAndCapabilitiesV01& b) {
  return metadata::SnapshotsEqual(a, b);
}

}  // namespace

std::optional<types::SrcInfo<metadata::V2SubgraphObject>> FindDataConnectorLink(metadata::V2Subgraph& md,
                                                                                const std::string& name) {
  for (auto& obj : md.Objects.Val) {
    if (obj.Val.Kind.Val != "DataConnectorLink") continue;
    const auto* def = Present(obj.Val.Definition);
    const std::string* objName = def ? Present(def->Name) : nullptr;
    // The object is moved out, so md's entry is left moved-from.
    if (objName && *objName == name) return std::move(obj);
  }
  return std::nullopt;
}

Result<std::optional<types::SrcInfo<metadata::V2SubgraphObject>>> GetDataConnectorLink(
    const std::string& name, const configdoc::SubgraphDoc& subgraphConfig) {
  const std::string path = subgraphConfig.FilePath.value_or("");
  auto md = subgraph::ConstructSubgraphMetadata(path);
  // A failed read is an error, while a link that is not there is an empty optional.
  if (!md) return Fail(Errorf("read metadata for Subgraph config %q: %w", Rel(path), md.error()));
  return FindDataConnectorLink(*md, name);
}

Err UpdateConnectorLink(const UpdateConnectorLinkOpts& opts) {
  const std::string subgraphPath = opts.SubgraphConfig.FilePath.value_or("");
  // The project is this run's before the link is read: another run changing
  // it fails this one at once.
  if (Err err = fsutil::LockForChange(subgraphPath)) return err;
  std::string linkFile;
  std::optional<SchemaAndCapabilitiesV01> fetched;
  {
    // What was read to find the link and fetch its schema goes before the
    // file is rewritten: a large schema is not held more often than needed.
    auto found = GetDataConnectorLink(opts.Name, opts.SubgraphConfig);
    if (!found) return Errorf("failed to find DataConnectorLink: %w", found.error());
    if (!*found) {
      return Errorf("Unable to find DataConnectorLink %q in Subgraph config %q", opts.Name, Rel(subgraphPath));
    }
    // The link's own file, not the subgraph config, is what gets rewritten.
    linkFile = (**found).FilePath.value_or("");
    auto link = types::Cast<DataConnectorLink>((**found).Val);
    found->reset();
    if (!link) return Errorf("unable to convert to DataConnectorLink: %w", link.error());

    // The subgraph's env file, the extra env files and the given variables are merged before the
    // URL and headers are resolved.
    auto vars = env::MergeEnv(subgraph::GetSubgraphEnvFilePath(opts.SubgraphConfig), opts.EnvFiles, opts.EnvVars);
    if (!vars) return Errorf("unable to retrieve env var for Subgraph config %q: %w", Rel(subgraphPath), vars.error());

    auto got = getSchemaFromURL(*link, *vars, opts);
    if (!got) {
      return Errorf("Unable to retrieve schema for DataConnectorLink %q in Subgraph config %q: %w", opts.Name,
                    Rel(subgraphPath), got.error());
    }
    // When the fetched snapshot equals the stored one, the run returns without touching the file.
    if (isSchemaSame(link->Definition.Val.Schema.Val, *got)) {
      opts.Logger.Info().Msg("DataConnectorLink schema already upto date");
      return nullptr;
    }
    fetched = std::move(*got);
  }

  // Only the "schema" of the link's document(s) changes: every other
  // document, key and comment of the file is written back as it was.
  auto file = metadata::ReadVQDForRewrite(linkFile);
  if (!file) return file.error();
  std::vector<metadata::KavrelDocument*> targets;
  for (metadata::KavrelDocument& d : file->Documents) {
    const std::string* name = Present(d.Object.Definition.Val.Name);
    // Every document of kind DataConnectorLink with this name is updated, not only the first.
    if (d.Object.Kind.Val != "DataConnectorLink" || !name || *name != opts.Name) continue;
    targets.push_back(&d);
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    auto& schema = targets[i]->Object.Definition.Val.Schema;
    // Every target but the last gets a copy, and the last one takes the fetched value by move, so
    // a single target causes no copy.
    schema = i + 1 < targets.size() ? types::SrcInfoPtr(*fetched) : types::SrcInfoPtr(std::move(*fetched));
  }
  fetched.reset();
  return metadata::EncodeYaml(std::move(*file), 2);
}

}  // namespace qox::linkwriter
