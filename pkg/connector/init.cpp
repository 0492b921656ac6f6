/*
 * Sets up a connector from the hub. Init checks its inputs, takes the project lock, resolves and
 * fetches the package, and only then writes, in this order: the env file, the package files, three
 * generated files, the parent Compose include and the subgraph's link. Each helper above Init
 * builds one of those pieces. writeEnv picks unique env names and returns the mapping that both
 * connectorConfigText and dockerComposeText read. composeWithInclude produces the edited parent
 * text, first for an early check and again for the real write. One UndoLog is shared by every
 * writing step: a failure after the first write, or an interrupt, is taken back through it, and
 * Commit keeps the result.
 */
#include "pkg/connector/init.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>

#include "pkg/env/envfile.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/undo.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/log/log.h"
#include "pkg/redact/redact.h"
#include "pkg/messages/messages.h"
#include "pkg/process/process.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/connector/connector.h"
#include "pkg/types/trelvo/trelvo.h"
#include "pkg/types/yaml.h"
#include "pkg/yaml/edit.h"
#include "pkg/yaml/node.h"

namespace qox::connector {

namespace {

// qoxIgnoreText compares this with each package file's cleaned path; when the package has this
// file, its content heads the generated .qoxignore.
constexpr const char* kDockerIgnoreFile = ".trelvo-connector/Dockerfile.dockerignore";

// Used for the telemetry endpoint, the Compose extra_hosts entry and the link's host, so all three
// name the same host.
std::string LocalDevHost() { return settings::LocalDevHost(); }

// The entries of dir: none when it does not exist.
Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // A directory that does not exist counts as empty, so Init accepts a connector directory it has
  // yet to create; any other open error fails the call.
  if (!d) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return Fail(Errorf("open %s: %s", dir, std::strerror(errno)));
  }
  std::vector<std::string> names;
  // Every entry except "." and ".." counts, hidden files included, so a single dotfile is enough
  // for Init to refuse the directory.
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

yaml::Node Str(const std::string& s) { return yaml::Node::Scalar(s); }

// Keys keep the order of entries, which is what fixes the key order of the generated Compose file.
yaml::Node Map(std::vector<std::pair<std::string, yaml::Node>> entries) {
  yaml::Node m = yaml::Node::Mapping();
  for (auto& [k, v] : entries) {
    m.Content.push_back(Str(k));
    m.Content.push_back(std::move(v));
  }
  return m;
}

// The env file name of a connector variable: free in taken, "_1", "_2", ...
// appended until it is.
std::string UniqueEnvName(const std::string& base, const std::set<std::string>& taken) {
  // Upper-cases base first. On a clash the suffix goes onto the original base and the whole is
  // upper-cased again. For example, base app_mydb_CONNECTION_URI with APP_MYDB_CONNECTION_URI
  // taken gives APP_MYDB_CONNECTION_URI_1, then _2 if that is taken too; the loop ends at the
  // first free name.
  std::string name = strutil::UpperUnicode(base);
  for (int i = 1; taken.contains(name); ++i) name = strutil::UpperUnicode(Sprintf("%s_%d", base, i));
  return name;
}

}  // namespace

Result<std::string> GenerateTokenSecret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return Fail(NewError("unable to generate a connector service token: the random source failed"));
  }
  // 16 bytes are five full 3-byte groups plus one byte, so EVP_EncodeBlock writes 24 characters
  // ending in "==" and then a NUL. The 32-byte buffer holds both, and n counts the characters
  // without the NUL.
  unsigned char b64[32] = {};
  int n = EVP_EncodeBlock(b64, bytes, sizeof bytes);
  std::string token(reinterpret_cast<const char*>(b64), static_cast<size_t>(n));
  // Swaps the two Base64 characters that are not URL-safe; the '=' padding stays.
  for (char& c : token) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  // It goes into env files and the connector's configuration: never a log line.
  redact::RegisterSecret(token);
  return token;
}

std::string GetConnectorServiceName(const std::string& subgraphName, const std::string& connectorName) {
  // Without a subgraph the name keeps its case (MyDb stays MyDb); with one, the joined name is
  // lower-cased, so App and MyDb give app_mydb.
  if (subgraphName.empty()) return connectorName;
  return strutil::Lower(Sprintf("%s_%s", subgraphName, connectorName));
}

Err ValidatePort(const std::string& port) {
  // The limit of five characters keeps stoi within int range. Leading zeros pass while the whole
  // fits in five digits: "099999" fails on length, but "08081" reads as 8081.
  bool ok = !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) {
    int n = std::stoi(port);
    ok = n >= 1 && n <= 65535;
  }
  if (!ok) return Errorf("Invalid port %q: expected a number from 1 to 65535", port);
  return nullptr;
}

std::string getPathFromSubgraph(const configdoc::SubgraphDoc& subgraph, const std::string& name) {
  // Appending "/.." and cleaning drops the file name, leaving the directory that holds the
  // subgraph's file; the generator's root path is taken relative to that directory.
  std::string dir = fsutil::CleanPath(subgraph.FilePath.value_or("") + "/..");
  std::string root = subgraph.Val.Definition.Val.Generator.Val.RootPath.Val;
  return fsutil::JoinClean(fsutil::JoinClean(fsutil::JoinClean(dir, root), "connector"), name);
}

std::map<std::string, std::string> reservedEnvVars(const std::string& subgraphName, const std::string& connectorName,
                                                   const std::string& port, const std::string& token,
                                                   const pkgdef::ConnectorMetadataDefinition& metadata) {
  // The service name is computed by the same function Init uses for the Compose service key, so
  // both get the same value.
  std::map<std::string, std::string> vars = {
      {"OTEL_EXPORTER_OTLP_ENDPOINT", "http://" + LocalDevHost() + ":4317"},
      {"OTEL_SERVICE_NAME", GetConnectorServiceName(subgraphName, connectorName)},
      {"TRELVO_SERVICE_TOKEN_SECRET", token},
  };
  // Only native-toolchain packages get the port variable, and only when a port was given; the
  // default port is never written here.
  if (metadata.NativeToolchainDefinition && !port.empty()) vars["TRELVO_CONNECTOR_PORT"] = port;
  return vars;
}

Result<std::map<std::string, std::string>> writeEnv(const std::string& envFile, const std::string& subgraphName,
                                                    const std::string& connectorName, const std::string& port,
                                                    const std::string& token,
                                                    const pkgdef::ConnectorMetadataDefinition& metadata,
                                                    const std::map<std::string, std::string>& answers) {
  // Reading comes before anything is written. A file that cannot be read, including one that does
  // not exist (the tests expect this), fails without writing.
  auto vars = env::ReadEnv(envFile);
  if (!vars) return Fail(Errorf("unable to read env file %q: %w", envFile, vars.error()));

  std::map<std::string, std::string> connectorVars;
  for (const auto& v : metadata.SupportedEnvironmentVariables) {
    const auto& def = v.Val;
    // A non-empty default is written as is, and a required variable with no usable default gets an
    // empty value. An optional variable without a default is left out unless it is answered.
    if (def.DefaultValue && !def.DefaultValue->empty()) connectorVars[def.Name] = *def.DefaultValue;
    else if (def.Required.value_or(false)) connectorVars[def.Name] = "";
  }
  // Answers replace defaults and may add variables the package does not list; only the reserved
  // variables applied next override them.
  for (const auto& [name, value] : answers) connectorVars[name] = value;
  // Init's own values come last: neither a package's default nor an answer
  // replaces them.
  for (auto& [name, value] : reservedEnvVars(subgraphName, connectorName, port, token, metadata)) {
    connectorVars[name] = std::move(value);
  }

  // taken starts with every name already in the file and grows with each new name. Two connector
  // variables whose bases upper-case alike therefore still get distinct names.
  std::set<std::string> taken;
  for (const auto& [name, _] : *vars) taken.insert(name);
  std::map<std::string, std::string> mapping;
  std::vector<env::EnvUpdate> updates;
  for (const auto& [name, value] : connectorVars) {
    // The base keeps the case of its parts and UniqueEnvName upper-cases it, so app, mydb and
    // CONNECTION_URI give APP_MYDB_CONNECTION_URI.
    std::string base = subgraphName.empty() ? Sprintf("%s_%s", connectorName, name)
                                            : Sprintf("%s_%s_%s", subgraphName, connectorName, name);
    std::string envName = UniqueEnvName(base, taken);
    taken.insert(envName);
    updates.push_back(env::EnvUpdate::Set(envName, value));
    // mapping is connector variable -> env file variable. The connector config and the Compose
    // environment are both built from it.
    mapping[name] = envName;
  }
  // All names are chosen before this single write, so the file is updated in one call or not at
  // all by this function.
  if (Err err = env::UpdateEnvFile(envFile, updates)) {
    return Fail(Errorf("unable to write env file %q: %w", envFile, err));
  }
  return mapping;
}

Result<std::string> connectorConfigText(const std::string& name, const std::string& subgraphName,
                                        const HubConnector& hub, const std::map<std::string, std::string>& mapping) {
  // An empty subgraph name becomes an absent subgraph rather than an empty one.
  auto doc = types::connector::NewConnector(
      name, subgraphName.empty() ? std::nullopt : std::optional<std::string>(subgraphName), hub, mapping);
  return types::MarshalYAML(doc);
}

Result<std::string> dockerComposeText(const std::string& serviceName, const pkgdef::ConnectorMetadataDefinition& metadata,
                                      const std::map<std::string, std::string>& mapping, const std::string& port) {
  std::vector<std::pair<std::string, yaml::Node>> build = {{"context", Str(".")}};
  // A prebuilt image is built from an inline Dockerfile that starts from the package's image and
  // copies the connector directory to /etc/connector. Other packages use the Dockerfile they ship
  // under .trelvo-connector.
  if (metadata.PackagingDefinition.Type == pkgdef::PrebuiltDockerImage) {
    build.emplace_back("dockerfile_inline",
                       Str(Sprintf("FROM %s\nCOPY ./ /etc/connector", metadata.PackagingDefinition.DockerImage.value_or(""))));
  } else {
    build.emplace_back("dockerfile", Str(".trelvo-connector/Dockerfile"));
  }

  // develop stays an empty mapping, written as {}, unless the package gives watch rules; those
  // rules are encoded as given.
  yaml::Node develop = yaml::Node::Mapping();
  if (!metadata.DockerComposeWatch.empty()) {
    yaml::Node watch;
    if (Err err = types::WriteYAMLValue(metadata.DockerComposeWatch, watch)) return Fail(err);
    develop = Map({{"watch", std::move(watch)}});
  }

  std::vector<std::pair<std::string, std::string>> environment;
  for (const auto& [name, envName] : mapping) {
    // The port variable stays out of the container environment. Every other entry points at its
    // env file variable as $NAME, for Compose to substitute.
    if (!name.ends_with("TRELVO_CONNECTOR_PORT")) environment.emplace_back(name, "$" + envName);
  }
  // mapping iterates in byte order; this re-sorts the entries by yaml::NaturalLess, and
  // stable_sort keeps byte order among names that compare equal.
  std::stable_sort(environment.begin(), environment.end(),
                   [](const auto& a, const auto& b) { return yaml::NaturalLess(a.first, b.first); });

  std::vector<std::pair<std::string, yaml::Node>> service = {{"build", Map(std::move(build))},
                                                             {"develop", std::move(develop)}};
  // No environment key at all when there is nothing to pass, which is the case when no env file
  // was given.
  if (!environment.empty()) {
    std::vector<std::pair<std::string, yaml::Node>> entries;
    for (auto& [k, v] : environment) entries.emplace_back(k, Str(v));
    service.emplace_back("environment", Map(std::move(entries)));
  }
  service.emplace_back("extra_hosts", yaml::Node::Sequence({Str(LocalDevHost() + "=host-gateway")}));
  // Target 8080 is tagged !!int so it is written as a number; the published port stays a string
  // and comes out quoted, as in published: "8081".
  service.emplace_back("ports", yaml::Node::Sequence({Map({{"mode", Str("ingress")},
                                                           {"target", yaml::Node::Scalar("8080", "!!int")},
                                                           {"published", Str(port)},
                                                           {"protocol", Str("tcp")}})}));
  yaml::Node doc = Map({{"services", Map({{serviceName, Map(std::move(service))}})}});
  return types::MarshalYAML(doc);
}

std::string qoxIgnoreText(const std::vector<tarutil::File>& files) {
  std::string text;
  for (const auto& f : files) {
    // Only the first file whose cleaned path matches is used.
    if (fsutil::CleanPath(f.Path) == kDockerIgnoreFile) {
      text = f.Content;
      break;
    }
  }
  // Adds a missing final newline so the two fixed patterns start on lines of their own. An empty
  // or absent ignore file yields just those two lines.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text + ".env*\ncompose.yaml\n";
}

Result<std::string> composeWithInclude(const std::string& connectorDir, const std::string& parentComposeFile) {
  auto text = fsutil::ReadDocument(parentComposeFile);
  if (!text) return Fail(Errorf("open docker compose %q: %w", parentComposeFile, text.error()));
  // The include path is relative to the parent file's directory, with backslashes turned into
  // slashes. For example, parent /p/compose.yaml and connector /p/app/connector/mydb give
  // app/connector/mydb/compose.yaml.
  std::string base = fsutil::CleanPath(parentComposeFile + "/..");
  std::string target = fsutil::JoinClean(connectorDir, "compose.yaml");
  auto rel = fsutil::RelPath(base, target);
  if (!rel) return Fail(Errorf("unable to calculate path to %q from %q", target, base));
  std::string path = *rel;
  std::replace(path.begin(), path.end(), '\\', '/');
  // The entry goes into the text as it stands: comments, blank lines,
  // quoting, styles and the order of keys stay as the user wrote them.
  auto edited = yaml::AppendToList(*text, "include", Map({{"path", Str(path)}}));
  if (edited) return edited;
  // Each kind of edit error gets its own message: an include that is not a list, one reached
  // through a merge key, or an edit the encoder cannot make. Anything else is reported as a
  // failure to decode.
  if (Is(edited.error(), yaml::ErrNotList)) {
    return Fail(Errorf("invalid docker compose 'include' in file %q", parentComposeFile));
  }
  if (Is(edited.error(), yaml::ErrMerged)) {
    return Fail(Errorf("docker compose %q gets its 'include' through a merge key \"<<\", which a new 'include' "
                       "key would hide: add an include of %q to the file by hand",
                       parentComposeFile, path));
  }
  if (Is(edited.error(), yaml::ErrCannotEdit)) {
    return Fail(Errorf("encode docker compose %q: %w", parentComposeFile, edited.error()));
  }
  return Fail(Errorf("decode docker compose %q: %w", parentComposeFile, edited.error()));
}

Err includeDockerCompose(const std::string& connectorDir, const std::string& parentComposeFile) {
  auto text = composeWithInclude(connectorDir, parentComposeFile);
  if (!text) return text.error();
  // The whole text is built before this write, so any failed read or edit leaves the parent file
  // untouched.
  if (Err err = fsutil::WriteFileAtomic(parentComposeFile, *text, 0644)) {
    return Errorf("encode docker compose %q: %w", parentComposeFile, err);
  }
  return nullptr;
}

types::List<metadata::DataConnectorArgumentPreset> getArgumentPresets(const HubConnector& hub) {
  types::List<metadata::DataConnectorArgumentPreset> presets;
  // Only one hub connector, matched by namespace and name, gets a preset; every other connector
  // gets an empty list.
  if (hub.Namespace != "trelvo" || hub.Name != "kfv-drelmapi") return presets;
  metadata::DataConnectorArgumentPreset p;
  p.Argument = types::SrcInfoVal(std::string("headers"));
  auto& headers = p.Value.Val.HTTPHeaders.Val;
  headers.Forward = types::SrcInfoVal(types::List<std::string>::Of({"x-trelvo-oauth2-services"}));
  // Emplacing the empty additional entries and the list's items makes both present rather than
  // absent; the preset then marshals with additional: {}.
  headers.Additional.Val.Entries.emplace();
  presets.Items.emplace();
  presets.Items->push_back(types::SrcInfoVal(std::move(p)));
  return presets;
}

Result<InitResult> Init(const InitOpts& opts) {
  const log::Logger& logger = opts.Logger;
  // An empty port is not checked here; result.Port falls back to the default below.
  if (!opts.Port.empty()) {
    if (Err err = ValidatePort(opts.Port)) return Fail(err);
  }
  std::string dir;
  if (!opts.Dir.empty()) {
    // An absolute --dir is only cleaned and a relative one is joined to the working directory.
    // Without --dir, the path comes from the subgraph and the connector name.
    if (opts.Dir.front() == '/') {
      dir = fsutil::CleanPath(opts.Dir);
    } else {
      auto wd = fsutil::Getwd();
      if (!wd) return Fail(Errorf("Invalid Output Directory %q: %w", opts.Dir, wd.error()));
      dir = fsutil::JoinClean(*wd, opts.Dir);
    }
  } else if (opts.Subgraph) {
    dir = getPathFromSubgraph(*opts.Subgraph, opts.Name);
  } else {
    return Fail(NewError("neither a directory nor a subgraph was given"));
  }
  const std::string subgraphName = opts.Subgraph ? opts.Subgraph->Val.Definition.Val.Name.Val : "";

  InitResult result;
  result.DockerComposeFile = fsutil::JoinClean(dir, "compose.yaml");
  result.ConnectorConfigFile = fsutil::JoinClean(dir, types::connector::kFileName);
  // result.Port is what the Compose file publishes and what the link's host uses. reservedEnvVars
  // gets opts.Port instead, so the port variable is written only when a port was given.
  result.Port = opts.Port.empty() ? kDefaultConnectorPort : opts.Port;

  // One run at a time changes the project: the lock is held from before the
  // directory is looked at until the files are kept or taken back.
  fsutil::UndoLog undo;
  if (Err err = undo.Lock(fsutil::LockRootFor(dir, types::trelvo::kProjectFileName))) return Fail(err);

  auto entries = ListDir(dir);
  if (!entries) return Fail(Errorf("read %q: %w", dir, entries.error()));
  // A directory that does not exist reaches this check as empty and passes.
  if (!entries->empty()) return Fail(Errorf("directory %q is not empty", fsutil::RelativeToWorkingDir(dir)));
  // The parent Compose file must take the include: it is read and edited
  // (not yet written) before anything is fetched or written.
  auto includeFailed = [&](const Err& err) {
    return Errorf("unable to include compose file to %q: %w", opts.AddToComposeFile, err);
  };
  if (!opts.AddToComposeFile.empty()) {
    // The edited text is discarded: this only proves the edit can be made before anything is
    // fetched. The edit is built again and written once the connector files exist.
    auto edited = composeWithInclude(dir, opts.AddToComposeFile);
    if (!edited) return Fail(includeFailed(edited.error()));
  }

  auto hub = GetParsedHubConnector(opts.Context, opts.HubConnector, *opts.Client);
  if (!hub) return Fail(Errorf("unable to resolve %q: %w", opts.HubConnector, hub.error()));
  // The three format strings wrap, in turn, the fetch, tar-extraction and metadata errors of
  // FetchHubPackage.
  auto package = FetchHubPackage(*hub, *opts.HTTPClient, logger, opts.Context,
                                 {.Fetch = "fetch Connector definition: %w",
                                  .Read = "extract tar: %w",
                                  .Metadata = "get connector metadata: %w"});
  if (!package) return Fail(package.error());
  const pkgdef::ConnectorMetadataDefinition& metadata = package->Metadata;
  if (metadata.PackagingDefinition.Type == pkgdef::PrebuiltDockerImage) {
    const std::string image = metadata.PackagingDefinition.DockerImage.value_or("");
    if (image.empty()) {
      return Fail(Errorf("connector %q has packaging type %q without a dockerImage", hub->String(),
                         metadata.PackagingDefinition.Type));
    }
    // The image goes into the Compose file's inline Dockerfile: one line of
    // an image reference, or a package could add instructions to it.
    if (Err err = ValidateDockerImage(image)) {
      return Fail(Errorf("connector %q has an invalid dockerImage: %w", hub->String(), err));
    }
  }

  for (const auto& v : metadata.SupportedEnvironmentVariables) result.SupportedEnvVars.push_back(v.Val);
  result.HasNativeToolchain = metadata.NativeToolchainDefinition.has_value();
  result.DocumentationPage = metadata.DocumentationPage.value_or("");
  renameFiles(package->Files);

  // Made before the first write, so a failure here has nothing to undo.
  auto token = GenerateTokenSecret();
  if (!token) return Fail(token.error());

  // From the first write on, a failure (or an interrupt) takes back what
  // this run wrote, so that the same command can simply be run again.
  auto undone = [&](const Err& err) -> Result<InitResult> {
    undo.UndoSaying(logger, opts.Context, "init");
    return Fail(err);
  };

  std::map<std::string, std::string> mapping;
  // Without a target env file, nothing is written and mapping stays empty. The connector config
  // then maps no variables and the Compose file gets no environment.
  if (!opts.TargetEnvFile.empty()) {
    // An env file that cannot be read is not written either (writeEnv reads it first).
    (void)undo.KeepFile(opts.TargetEnvFile);
    auto m = writeEnv(opts.TargetEnvFile, subgraphName, opts.Name, opts.Port, *token, metadata,
                      opts.EnvVars.value_or(std::map<std::string, std::string>{}));
    // The first write: its failure left the file as it was.
    if (!m) return Fail(Errorf("failed to write env: %w", m.error()));
    mapping = std::move(*m);
  }

  // The package files, then the generated files over them.
  Err writeErr = [&]() -> Err {
    if (Err err = storePackageDefinition(dir, package->Archive, logger, undo)) {
      return Errorf("store Connector definition: %w", err);
    }
    logger.Info().Msg(messages::DirCreatedMsg(dir));
    // Turns a text builder into a stream writer. The text is built only when WriteFiles calls it,
    // and a builder error is returned before anything reaches out.
    auto textWriter = [](std::function<Result<std::string>()> make) {
      return [make = std::move(make)](std::ostream& out) -> Err {
        auto text = make();
        if (!text) return text.error();
        out << *text;
        return nullptr;
      };
    };
    // These writers capture mapping, result.Port and package by reference and are written after
    // the package files, over any package file with the same name.
    std::vector<fsutil::File> generated = {
        {types::connector::kFileName,
         textWriter([&] { return connectorConfigText(opts.Name, subgraphName, *hub, mapping); })},
        {"compose.yaml", textWriter([&] {
           return dockerComposeText(GetConnectorServiceName(subgraphName, opts.Name), metadata, mapping, result.Port);
         })},
        {".qoxignore", textWriter([&]() -> Result<std::string> { return qoxIgnoreText(package->Files); })},
    };
    if (Err err = fsutil::WriteFiles(generated, dir, logger)) return Errorf("failed to write files: %w", err);
    return nullptr;
  }();
  if (writeErr) return undone(Errorf("store Connector definition: %w", writeErr));
#ifdef QOX_TEST_HOOKS
  if (detail::afterConnectorFiles) detail::afterConnectorFiles(opts.Context);
#endif

  // Repeats the edit checked before the fetch, this time writing it, once the connector's own
  // files exist.
  if (!opts.AddToComposeFile.empty()) {
    (void)undo.KeepFile(opts.AddToComposeFile);  // unreadable: not written either
    if (Err err = includeDockerCompose(dir, opts.AddToComposeFile)) return undone(includeFailed(err));
  }

  // The link is made only inside a subgraph and unless NoLink is set. It gets the undo log, so its
  // writes are taken back along with the rest.
  if (!subgraphName.empty() && !opts.NoLink) {
    linkwriter::AddConnectorLinkOpts link;
    link.Name = opts.Name;
    link.Logger = logger;
    link.SubgraphConfig = *opts.Subgraph;
    link.SubgraphName = subgraphName;
    // The host uses result.Port, the same port the Compose file publishes.
    link.Host = "http://" + LocalDevHost() + ":" + result.Port;
    link.TargetEnvFile = opts.TargetEnvFile;
    link.ConnectorPath = result.ConnectorConfigFile;
    link.ConnectorToken = *token;
    link.PreferConfigEnvFile = opts.PreferConfigEnvFile;
    link.ArgumentPresets = getArgumentPresets(*hub);
    link.Undo = &undo;
    if (Err err = linkwriter::AddConnectorLink(std::move(link))) {
      return undone(Errorf("unable to initialize ConnectorLink: %w", err));
    }
  }
  // An interrupt that came while the files were written takes them back too.
  if (opts.Context.Done() || process::Interrupted()) {
    // The context's own error is preferred; a process interrupt alone reports runctx::Canceled.
    return undone(opts.Context.Done() ? opts.Context.Error() : runctx::Canceled);
  }
  // After Commit nothing written by this run is taken back.
  undo.Commit();
  return result;
}

}  // namespace qox::connector
