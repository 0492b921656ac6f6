/*
 * Points a subgraph's DataConnectorLink at a finished cloud build and fills the env vars the link
 * reads. UpdateTargets casts the build's schema and the link object, then builds the new link
 * definition: the schema when asked, the build's read/write URLs unless the URL comes from env
 * vars, and the header's literal value. getSubgraphURLEnvVars turns the link's env-var names into
 * the subgraph's source names. Those vars are computed before any write, so a link with both or
 * neither URL form fails with nothing written. The .vqd file is rewritten only when the definition
 * changed, and the env file is merged only when some variable survived the mapping.
 */
#include "pkg/connector/build_targets.h"

#include "pkg/gql/codec.h"
#include "pkg/printf/printf.h"
#include "pkg/subgraph/subgraph.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/record.h"

namespace qox::connector {

namespace {

using metadata::DataConnectorLink;
using metadata::DataConnectorLinkV1;
using metadata::EnvironmentValue;

// Null when the optional is absent or holds no value; otherwise a pointer into o, valid only while
// o lives.
template <class T>
const T* present(const types::Opt<T>& o) {
  return o && o->Val ? o->Val.get() : nullptr;
}

// The env var a value is taken from, or none.
const std::string* fromEnv(const EnvironmentValue& v) { return present(v.ValueFromEnv); }

const std::string& linkName(const DataConnectorLinkV1& link) { return link.Name.Val; }

// Writes the new definition into every link document of that name in the
// file; the other documents are written back as they were.
Err rewriteLink(const std::string& path, const DataConnectorLinkV1& link) {
  auto file = metadata::ReadVQDForRewrite(path);
  if (!file) return file.error();
  auto def = types::Cast<metadata::KavrelSubgraphObjectDefinition>(link);
  if (!def) return Errorf("unable to convert to DataConnectorLink: %w", def.error());
  // A document matches only by kind and name, and one without a name is skipped. Every match gets
  // the same new definition.
  for (metadata::KavrelDocument& d : file->Documents) {
    const std::string* name = present(d.Object.Definition.Val.Name);
    if (d.Object.Kind.Val != "DataConnectorLink" || !name || *name != linkName(link)) continue;
    d.Object.Definition.Val = *def;
  }
  // The whole file is encoded again with four-space indentation, which is why a rewritten link
  // comes back re-indented by four.
  return metadata::EncodeYaml(*file, 4);
}

}  // namespace

// A mixed pair, e.g. read from env but write literal, counts as not from env, so UpdateTargets
// replaces the whole URL with the build's literal pair.
bool isURLFromEnv(const metadata::DataConnectorURLV1& url) {
  if (const EnvironmentValue* single = present(url.SingleURL)) return fromEnv(*single) != nullptr;
  if (const metadata::ReadWriteUrls* rw = present(url.ReadWriteUrls)) {
    return fromEnv(rw->Read.Val) && fromEnv(rw->Write.Val);
  }
  return false;
}

Result<std::map<std::string, std::string>> getSubgraphURLEnvVars(const DataConnectorLinkV1& link,
                                                                 const BuildTargetOpts& opts) {
  const metadata::DataConnectorURLV1& url = link.URL.Val;
  const EnvironmentValue* single = present(url.SingleURL);
  const metadata::ReadWriteUrls* rw = present(url.ReadWriteUrls);
  // Exactly one of the two forms must be present: both or neither fails.
  if ((single != nullptr) == (rw != nullptr)) {
    return Fail(NewError("DataConnectorLink URL field should have either Single URL or ReadWrite URLs"));
  }
  // With no URLs in the details, both values are empty strings.
  const BuildURLs urls = opts.Details.BuildURL.value_or(BuildURLs{});
  std::map<std::string, std::string> vars;  // by the names in the metadata
  if (single) {
    // A build has no single URL: the read URL serves (it equals the write
    // URL when the control plane returned one URL).
    if (const std::string* name = fromEnv(*single)) vars[*name] = urls.Read;
  } else if (fromEnv(rw->Read.Val) && fromEnv(rw->Write.Val)) {
    vars[*fromEnv(rw->Read.Val)] = urls.Read;
    vars[*fromEnv(rw->Write.Val)] = urls.Write;
  }
  // Only an Authorization header taken from env adds a variable; a literal header contributes
  // nothing here.
  if (const auto* headers = present(link.Headers)) {
    if (const EnvironmentValue* auth = headers->Find("Authorization")) {
      if (const std::string* name = fromEnv(*auth)) vars[*name] = opts.AuthHeader;
    }
  }
  // Only what the subgraph maps, under the names it maps them from.
  const std::map<std::string, std::string> mapping =
      types::subgraph::Mapping(opts.SubgraphConfig.Val.Definition.Val.EnvMapping);
  std::map<std::string, std::string> out;
  for (const auto& [target, value] : vars) {
    auto it = mapping.find(target);
    if (it != mapping.end() && !it->second.empty()) out[it->second] = value;
  }
  return out;
}

Err UpdateTargets(const BuildTargetOpts& opts) {
  // Both casts run before anything is written, so a schema or link the metadata types reject fails
  // early.
  auto schema = types::Cast<metadata::SchemaAndCapabilitiesV01>(opts.Details.Schema);
  if (!schema) return Errorf("unable to convert to DataConnectorLink: %w", schema.error());
  auto old = types::Cast<DataConnectorLink>(opts.KavrelConnectorLinkObj.Val);
  if (!old) return Errorf("unable to convert to DataConnectorLink: %w", old.error());

  DataConnectorLinkV1 link = old->Definition.Val;
  if (opts.UpdateConnectorLinkSchema) link.Schema.Val = std::move(*schema);
  // Unless both sides come from env, the URL becomes the build's literal read/write pair.
  if (!isURLFromEnv(link.URL.Val)) {
    const BuildURLs urls = opts.Details.BuildURL.value_or(BuildURLs{});
    metadata::ReadWriteUrls rw;
    rw.Read.Val.Value = types::SrcInfoPtr(urls.Read);
    rw.Write.Val.Value = types::SrcInfoPtr(urls.Write);
    // Reset first so that a former single URL does not remain beside the new pair.
    link.URL.Val = metadata::DataConnectorURLV1{};
    link.URL.Val.ReadWriteUrls = types::SrcInfoPtr(std::move(rw));
  }
  if (auto* headers = link.Headers && link.Headers->Val ? link.Headers->Val.get() : nullptr) {
    // Only a literal Authorization value is replaced. One read from env stays and gets its value
    // through the env file, and other headers are left alone.
    if (EnvironmentValue* auth = headers->Find("Authorization"); auth && present(auth->Value)) {
      *auth = EnvironmentValue{};
      auth->Value = types::SrcInfoPtr(opts.AuthHeader);
    }
  }

  auto vars = getSubgraphURLEnvVars(link, opts);
  if (!vars) return vars.error();

  // When nothing changed the file is not touched at all, so its comments and layout stay byte for
  // byte.
  if (types::Equal(link, old->Definition.Val)) {
    opts.Logger.Info().Msgf("DataConnectorLink %q already upto date", linkName(link));
  } else {
    // An absent FilePath becomes an empty path.
    if (Err err = rewriteLink(opts.KavrelConnectorLinkObj.FilePath.value_or(""), link)) return err;
    opts.Logger.Info().Msgf("Updated DataConnectorLink %q", linkName(link));
  }

  if (!vars->empty()) {
    if (Err err = subgraph::CreateOrUpdateSubgraphEnv(*vars, opts.TargetEnvFilePath, opts.SubgraphConfig)) return err;
    opts.Logger.Info().Msgf("Updated env file for Subgraph %q", opts.SubgraphConfig.Val.Definition.Val.Name.Val);
  }
  return nullptr;
}

}  // namespace qox::connector
