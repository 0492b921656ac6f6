/*
 * Resolves a hub connector text to a published version and downloads its package archive into a
 * temporary file. It reads the archive once to check every member and keep the few documents it
 * needs, then later unpacks it into a connector directory on a second pass over the same archive.
 * OpenPackage, InsidePath and StoredPath serve both passes, so the checks made while reading are
 * made again while writing. The metadata, read from the package or from a connector directory,
 * decides whether a binary command-line plugin is installed.
 */
#include "pkg/connector/package_definition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <re2/re2.h>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/messages/messages.h"
#include "pkg/plugins/plugins.h"
#include "pkg/semver/semver.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/tarutil/reader.h"
#include "pkg/types/yaml.h"

namespace qox::connector {

const Err ErrInvalidHubConnector =
    NewError(Sprintf("--%s should be of the form namespace/name or namespace/name:version", "hub-connector"));
const Err ErrNoDatasourceToIntrospect = NewError("Connector does not have a datasource to introspect");

namespace {

// A member path as the package metadata is looked for: cleaned, "/" only.
std::string MemberPath(std::string path) {
  // Backslashes become slashes before cleaning, so a "..\" segment reaches InsidePath in the same
  // form as "../".
  for (char& c : path)
    if (c == '\\') c = '/';
  return fsutil::CleanPath(path);
}

// The member path of a member that stays inside the package directory.
Result<std::string> InsidePath(const std::string& name) {
  std::string member = MemberPath(name);
  // Refuses an empty path, an absolute path, the directory itself, its parent and anything
  // starting with "../". The error quotes the name as it stands in the archive.
  if (member.empty() || member.front() == '/' || member == "." || member == ".." || member.starts_with("../")) {
    return Fail(Errorf("refusing to write %q outside the connector directory", name));
  }
  return member;
}

// The path a member is stored under (the Docker ignore file is renamed).
std::string StoredPath(const std::string& member) {
  // Only this exact path is renamed; every other member keeps its path.
  return member == ".trelvo-connector/.dockerignore" ? ".trelvo-connector/Dockerfile.dockerignore" : member;
}

// The members ReadPackage reads whole.
bool IsDocument(const std::string& member) {
  return member == kConnectorMetadataPath || member == ".trelvo-connector/.dockerignore" ||
         member == ".trelvo-connector/Dockerfile.dockerignore";
}

// Opens the package archive, a gzip stream (libarchive would also read a bare
// tar), with the download limits.
Result<std::unique_ptr<tarutil::Reader>> OpenPackage(const fetch::File& archive) {
  unsigned char magic[2] = {0, 0};
  // Fewer than 10 bytes cannot hold a gzip header. pread at offset 0 reads the magic bytes 1f 8b
  // without moving the file offset.
  if (archive.size() < 10) return Fail(NewError("unexpected EOF"));
  if (::pread(archive.fd(), magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return Fail(NewError("gzip: invalid header"));
  }
  auto limits = fetch::DownloadLimits();
  if (!limits) return Fail(limits.error());
  // The download size limit also bounds what the members unpack to.
  return tarutil::Reader::Open(archive.fd(), tarutil::Format::TarGz, {.bytes = limits->size});
}

}  // namespace

Result<HubConnector> ParseHubConnector(const std::string& text) {
  if (text.empty()) return Fail(NewError("hub connector provided was empty"));
  HubConnector hub;
  std::string head = text;
  // Exactly one colon is allowed: "ns/name:1.2.0" gives Version "1.2.0" and head "ns/name", while
  // "a:b:c" fails. Without a colon, Version stays empty.
  if (text.find(':') != std::string::npos) {
    auto parts = strutil::Split(text, ':');
    if (parts.size() != 2) return Fail(ErrInvalidHubConnector);
    hub.Version = strutil::TrimSpace(parts[1]);
    if (auto v = semver::Version::Parse(hub.Version); !v) {
      return Fail(Errorf("unable to parse semver %s: %w", hub.Version, v.error()));
    }
    head = std::string(parts[0]);
  }
  auto parts = strutil::Split(head, '/');
  // The head must contain exactly one slash: "ns/name" gives Namespace "ns" and Name "name".
  if (parts.size() != 2) return Fail(ErrInvalidHubConnector);
  hub.Namespace = strutil::TrimSpace(parts[0]);
  hub.Name = strutil::TrimSpace(parts[1]);
  return hub;
}

Result<std::string> FindLatestMatchingSemVer(const std::string& requested, const std::vector<std::string>& listed) {
  if (listed.empty()) {
    return Fail(Errorf("connector has no available versions. See %s for list of available connectors",
                       settings::ConnectorHubURL()));
  }
  std::string text = strutil::TrimSpace(requested);
  // Missing parts are padded with wildcards: "" gives "x.x.x", "1" gives "1.x.x" and "v1.2" gives
  // "v1.2.x". Four or more parts are passed on unpadded.
  if (text.empty()) text = "x";
  auto parts = strutil::Split(text, '.');
  while (parts.size() < 3) parts.push_back("x");
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "." : "") + std::string(parts[i]);
  text = std::move(joined);
  auto constraint = semver::Constraint::Parse(text);
  if (!constraint) return Fail(Errorf("unable to parse semver constraint %s: %w", text, constraint.error()));

  std::optional<semver::Version> best;
  for (const std::string& s : listed) {
    auto v = semver::Version::Parse(s);
    // One unparsable listed version fails the whole lookup, even when another version would match.
    if (!v) return Fail(Errorf("unable to parse semver %s in versions list: %w", s, v.error()));
    if (constraint->Check(*v) && (!best || *v > *best)) best = *v;
  }
  if (!best) return Fail(Errorf("no matching version found for %q", requested));
  // Rebuilt from its parts with a "v" prefix, so a listed "1.2.0" comes back as "v1.2.0"; build
  // metadata is not kept.
  std::string out = Sprintf("v%d.%d.%d", best->Major(), best->Minor(), best->Patch());
  // A pre-release names another package than its release: keep it.
  if (!best->Prerelease().empty()) out += "-" + best->Prerelease();
  return out;
}

Result<std::vector<std::string>> getAllHubVersions(const runctx::Context& ctx, const std::string& ns,
                                                   const std::string& name, const gql::Client& client) {
  auto [resp, err] = gql::GetAllAvailableConnectors(ctx, client);
  if (err) return Fail(Errorf("error fetching connector list: %w", messages::SanitizeApiErr(err, "")));
  std::vector<std::string> versions;
  // The whole connector list is fetched and then filtered here by exact namespace and name. No
  // match gives an empty list, which FindLatestMatchingSemVer then reports.
  for (const auto& c : resp.GetConnector_hub_registry_connector_version()) {
    if (c.Namespace == ns && c.Name == name) versions.push_back(c.Version);
  }
  return versions;
}

Result<HubConnector> GetParsedHubConnector(const runctx::Context& ctx, const std::string& text,
                                           const gql::Client& client) {
  auto hub = ParseHubConnector(text);
  if (!hub) return Fail(hub.error());
  auto versions = getAllHubVersions(ctx, hub->Namespace, hub->Name, client);
  if (!versions) return Fail(Errorf("unable to fetch connector versions: %w", versions.error()));
  auto version = FindLatestMatchingSemVer(hub->Version, *versions);
  if (!version) return Fail(Errorf("unable to find connector version: %w", version.error()));
  // The requested text is replaced by the resolved version, e.g. "1" by "v1.4.0" when that is the
  // greatest 1.x.x listed.
  hub->Version = *version;
  return hub;
}

std::string PackageURL(const std::string& ns, const std::string& name, const std::string& version) {
  return Sprintf("%s/%s/packages/%s/%s/%s/package.tgz", settings::PackageStorageURL(),
                 settings::kConnectorDefinitionBucket, ns, name, version);
}

Result<fetch::File> GetConnectorDefinition(const std::string& ns, const std::string& name, const std::string& version,
                                           const httpclient::HttpClient& client, const log::Logger& logger,
                                           const runctx::Context& ctx) {
  std::string url = PackageURL(ns, name, version);
  logger.Debug().Msgf("Fetching connector definition from: %s", url);
  auto limits = fetch::DownloadLimits();
  if (!limits) return Fail(limits.error());
  auto file = fetch::File::Create("", limits->size);
  if (!file) return Fail(file.error());
  // The body goes into the temporary file chunk by chunk through the append callback.
  auto resp = fetch::Get(client, url, ctx, *limits, [&](std::string_view bytes) { return file->Append(bytes); });
  if (!resp) return Fail(resp.error());
  // The status is checked only after the body has been received; the file is a local here, so it
  // goes away with the failed Result.
  if (resp->status != 200) {
    return Fail(Errorf("unable to retrieve connector definition - http status: %s", resp->statusText));
  }
  return std::move(*file);
}

Result<std::vector<tarutil::File>> ReadPackage(const fetch::File& archive) {
  auto docLimit = fsutil::MaxDocumentSize();
  if (!docLimit) return Fail(docLimit.error());
  auto r = OpenPackage(archive);
  if (!r) return Fail(r.error());
  std::vector<tarutil::File> documents;
  for (;;) {
    // An empty value from Next marks the end of the archive; an error from Next ends the read.
    auto e = (*r)->Next();
    if (!e) return Fail(e.error());
    if (!*e) return documents;
    const tarutil::Entry& entry = **e;
    // Directories are skipped; links, devices and any other type fail the whole package.
    if (entry.type == tarutil::Entry::Type::Dir) continue;
    if (entry.type != tarutil::Entry::Type::File) return Fail(Errorf("Unknown file type for file %s", entry.name));
    // Every member is checked, not only the documents, so a package with one bad path is rejected
    // here before anything is stored.
    auto member = InsidePath(entry.name);
    if (!member) return Fail(member.error());
    if (!IsDocument(*member)) continue;
    // Only documents are read, each up to the document size limit; the content of other members is
    // not read here.
    auto content = (*r)->ReadAll(*docLimit);
    if (!content) return Fail(content.error());
    // The path is kept as it stands in the archive, not cleaned; GetConnectorMetadata cleans it
    // again when matching.
    documents.push_back(tarutil::File{.Path = entry.name, .Header = std::nullopt, .Content = std::move(*content)});
  }
}

Result<pkgdef::ConnectorMetadataDefinition> GetConnectorMetadata(const std::vector<tarutil::File>& files) {
  pkgdef::ConnectorMetadataDefinition def;
  for (const auto& f : files) {
    // The first member whose cleaned path is the metadata path is decoded. Without one, the
    // default definition is returned, not an error.
    if (MemberPath(f.Path) != kConnectorMetadataPath) continue;
    if (Err err = types::UnmarshalYAML(f.Content, def)) return Fail(Errorf("parse connector metadata yaml: %w", err));
    return def;
  }
  return def;
}

Result<HubPackage> FetchHubPackage(const HubConnector& hub, const httpclient::HttpClient& client,
                                   const log::Logger& logger, const runctx::Context& ctx,
                                   const HubPackageFailures& failures) {
  auto archive = GetConnectorDefinition(hub.Namespace, hub.Name, hub.Version, client, logger, ctx);
  // Fetch and the other two fields are format strings whose one %w receives the error of that
  // step.
  if (!archive) return Fail(Errorf(failures.Fetch, archive.error()));
  auto files = ReadPackage(*archive);
  if (!files) return Fail(Errorf(failures.Read, files.error()));
  auto metadata = GetConnectorMetadata(*files);
  if (!metadata) return Fail(Errorf(failures.Metadata, metadata.error()));
  return HubPackage{.Archive = std::move(*archive), .Files = std::move(*files), .Metadata = std::move(*metadata)};
}

Err ValidateDockerImage(const std::string& image) {
  // The grammar of docker's own reference parser (digests: sha256 only).
  static const RE2 re = [] {
    const std::string label = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
    const std::string host = "(?:" + label + "(?:\\." + label + ")*|\\[[a-fA-F0-9:]+\\])(?::[0-9]+)?";
    const std::string component = "[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*";
    const std::string name = "((?:" + host + "/)?" + component + "(?:/" + component + ")*)";
    // The first capture group is the name without tag or digest, and its length is checked next:
    // "org/app:v1" captures "org/app".
    return RE2(name + "(?::\\w[\\w.-]{0,127})?(?:@sha256:[a-f0-9]{64})?");
  }();
  constexpr size_t kMaxNameLength = 255;
  std::string name;
  if (!RE2::FullMatch(image, re, &name) || name.size() > kMaxNameLength) {
    return Errorf("%q is not a docker image reference", image);
  }
  return nullptr;
}

void renameFiles(std::vector<tarutil::File>& files) {
  for (auto& f : files) {
    std::string member = MemberPath(f.Path);
    // Only the Docker ignore file changes: its Path is replaced by the stored name, and other
    // members keep their original text.
    if (StoredPath(member) != member) f.Path = StoredPath(member);
  }
}

Err storePackageDefinition(const std::string& dir, const fetch::File& archive, const log::Logger& logger,
                           fsutil::UndoLog& undo) {
  logger.Debug().Msg("storing package definition");
  const std::string root = fsutil::CleanPath(dir);
  // What this run makes below root the command's undo takes back.
  if (Err err = undo.KeepDir(root)) return err;
  // The archive is read again from its start, and each member is checked again because this pass
  // writes.
  auto r = OpenPackage(archive);
  if (!r) return r.error();
  for (;;) {
    auto e = (*r)->Next();
    if (!e) return e.error();
    if (!*e) break;
    const tarutil::Entry& entry = **e;
    if (entry.type == tarutil::Entry::Type::Dir) continue;
    if (entry.type != tarutil::Entry::Type::File) return Errorf("Unknown file type for file %s", entry.name);
    auto member = InsidePath(entry.name);
    if (!member) return member.error();
    std::string target = fsutil::JoinClean(root, StoredPath(*member));
    // Parent directories are created for each file, since directory entries are skipped and need
    // not come first, or at all.
    if (Err err = fsutil::MkdirAll(fsutil::CleanPath(target + "/.."), 0755)) return err;
    logger.Debug().Msgf("writing %s", target);
    auto fd = fsutil::CreateNoFollow(target, 0644);
    if (!fd) return fd.error();
    Err err = (*r)->CopyTo(*fd, target);
    // A close failure is reported only when the copy succeeded, so the first error is the one
    // returned.
    if (Err closed = fsutil::CloseWritten(*fd, target); closed && !err) err = closed;
    if (err) return err;
    logger.Debug().Msg(messages::FileCreatedMsg(target));
  }
  return nullptr;
}

std::pair<pkgdef::ConnectorMetadataDefinition, Err> PreparePreReqsAndReadConnectorMetadata(
    const std::string& dir, const std::string& connectorName, const std::string& connectorSource,
    const plugins::Config& pluginManager, const log::Logger& logger) {
  pkgdef::ConnectorMetadataDefinition def;
  std::string path = fsutil::JoinClean(dir, kConnectorMetadataPath);
  struct stat st {};
  // stat tells a missing file (ENOENT, or ENOTDIR when part of the path is a file) apart from
  // other failures, which are wrapped with the path.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {def, Errorf("connector %q does not have the definition file %q", connectorName, kConnectorMetadataPath)};
    }
    return {def, Errorf("error reading connector metadata definition: %w", PathErr("stat", path, errno))};
  }
  // A directory at the metadata path is refused before any read.
  if (S_ISDIR(st.st_mode)) return {def, Errorf("connector %q does not have a valid defnition file", connectorName)};
  auto text = fsutil::ReadDocument(path);
  if (!text) return {def, Errorf("error reading connector metadata definition: %w", text.error())};
  if (Err err = types::UnmarshalYAML(*text, def)) {
    return {def, Errorf("error parsing connector metadata definition: %w", err)};
  }
  // The decoded definition is returned together with the plugin result, so the caller still gets
  // it when the install fails.
  return {def, ensurePluginIfApplicableInstalled(pluginManager, connectorSource, logger, def)};
}

Err ensurePluginIfApplicableInstalled(const plugins::Config& pluginManager, const std::string& connectorSource,
                                      const log::Logger& logger, const pkgdef::ConnectorMetadataDefinition& metadata) {
  // No cliPlugin, or one without a binary definition, needs no install.
  if (!metadata.CliPlugin || !metadata.CliPlugin->BinaryCliPluginDefinition) {
    logger.Debug().Msgf("No binary plugin specified for connector %s", connectorSource);
    return nullptr;
  }
  const auto& plugin = *metadata.CliPlugin->BinaryCliPluginDefinition;
  auto version = semver::Version::Parse(plugin.Version);
  // The version is parsed before the index update, so a bad version fails before the plugin
  // repository is touched.
  if (!version) return Errorf("plugin version %s is invalid:%w", plugin.Version, version.error());
  // A failed index update is only logged; the lookup goes on with the index as it stands.
  if (Err err = pluginManager.Repo.EnsureUpdated()) logger.Warn().Err(err).Msg("error updating plugin index");
  auto manifest = pluginManager.GetPlugin(plugin.Name, plugins::FetchOpts{.Version = *version});
  if (!manifest) {
    // GetPlugin reporting the plugin as already installed counts as success; any other error ends
    // the call here.
    if (!Is(manifest.error(), plugins::ErrPluginAlreadyInstalled)) {
      return Errorf("fetching plugin failed: %w", manifest.error());
    }
    logger.Debug().Msgf("plugin already installed for connector %s. proceeding to execution", connectorSource);
  } else if (Err err = pluginManager.Install(*manifest)) {
    return Errorf("installing plugin failed: %w", err);
  }
  // Logged on both the install path and the already-installed path.
  logger.Debug().Msgf("plugin installation successful for connector %s", connectorSource);
  return nullptr;
}

}  // namespace qox::connector
