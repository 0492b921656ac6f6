/*
 * Builds a connector in the cloud. Build checks that the subgraph exists and tars the connector's
 * context directory, leaving out .qoxignore matches. It uploads the archive when the control plane
 * returns an upload URL, deploys with one environment configuration per region, and returns the
 * build ID and authorization header. GetBuildDetailsWithRetry then polls that deployment until it
 * succeeds or fails, and PrintBuildOutput renders the details as JSON, YAML or a table. The tar
 * walk opens each directory and file relative to its parent's descriptor and never follows a link
 * at its name, so links, fifos and devices must be ignored or the build fails.
 */
#include "pkg/connector/build.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include "pkg/configdoc/connector.h"
#include "pkg/connector/build_internal.h"
#include "pkg/connector/env.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe.h"
#include "pkg/gql/maybe_codec.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/ignorefile/ignorefile.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/table/tables.h"
#include "pkg/tarutil/tarutil.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::connector {

namespace {

// Read from the connector config's directory, while its patterns are matched against paths
// relative to the context directory.
constexpr const char* kIgnoreFile = ".qoxignore";

// ---- the build context ----

// A directory opened without following a link at its name.
class Dir {
 public:
  // On failure the object keeps err_ and a null dir_, so Error() must be checked before Fd() or
  // Names(); Visit does this first.
  Dir(int parent, const std::string& name, const std::string& path) : path_(path) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      err_ = PathErr("open", path, errno);
      return;
    }
    // On success fdopendir takes over fd and the destructor's closedir releases it; only the
    // failure path closes fd directly.
    dir_ = ::fdopendir(fd);
    if (!dir_) {
      err_ = PathErr("open", path, errno);
      ::close(fd);
    }
  }
  ~Dir() {
    if (dir_) ::closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  const Err& Error() const { return err_; }
  int Fd() const { return ::dirfd(dir_); }
  // The entry names in byte order.
  Result<std::vector<std::string>> Names() {
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // a nonzero value after the loop means failure.
    errno = 0;
    while (dirent* e = ::readdir(dir_)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) return Fail(PathErr("readdirent", path_, errno));
    // Sorting makes the walk order independent of the file system's own order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
  DIR* dir_ = nullptr;
  Err err_;
};

// The whole content of a regular file, never through a link at its name;
// fifos and devices are not opened for reading at all.
Result<std::string> readRegular(int dirFd, const std::string& name, const std::string& path) {
  // O_NONBLOCK keeps the open of a fifo from waiting for a writer; the fstat check below then
  // rejects it before any read.
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  std::string out;
  struct stat st {};
  Err err;
  // fstat on the open descriptor checks the very file that will be read, not whatever the name
  // points to later.
  if (::fstat(fd, &st) != 0) {
    err = PathErr("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = Errorf("read %s: not a regular file", path);
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is retried rather than treated as an error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = PathErr("read", path, errno);
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (err) return Fail(err);
  return out;
}

// Collects archive entries depth-first, in sorted name order within each directory.
struct Walk {
  const ignorefile::PatternMatcher* Matcher = nullptr;
  const log::Logger* Logger = nullptr;
  std::vector<tarutil::File> Files;

  // Walks the directory dir (at path, relative name rel: "" for the root).
  Err Visit(Dir& dir, const std::string& path, const std::string& rel) {
    if (dir.Error()) return Errorf("unable to retrieve files in build directory: %w", dir.Error());
    auto names = dir.Names();
    if (!names) return Errorf("unable to retrieve files in build directory: %w", names.error());
    for (const std::string& name : *names) {
      const std::string full = path + "/" + name;
      const std::string relName = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      // AT_SYMLINK_NOFOLLOW reports a link as a link, so a link to a directory is not descended
      // and falls through to the regular-file check.
      if (::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Errorf("unable to retrieve files in build directory: %w", PathErr("lstat", full, errno));
      }
      // Directories are never matched themselves. Each one is opened and walked, and its files are
      // dropped by the parent match, so an unreadable directory fails the walk even when ignored.
      if (S_ISDIR(st.st_mode)) {
        Dir sub(dir.Fd(), name, full);
        if (Err err = Visit(sub, full, relName)) return err;
        continue;
      }
      // relName is slash-separated and relative to the context root, e.g. "src/main.py" for full
      // path "<context>/src/main.py".
      auto excluded = Matcher->MatchesOrParentMatches(relName);
      if (!excluded) return Errorf("error matching %s: %w", kIgnoreFile, excluded.error());
      if (*excluded) {
        Logger->Debug().Msgf("ignoring %s", full);
        continue;
      }
      // Anything not excluded that is not a regular file, such as a link or socket, stops the
      // whole walk.
      if (!S_ISREG(st.st_mode)) {
        return Errorf("unable to retrieve files in build directory: %q is not a regular file, exclude it in %s",
                      relName, kIgnoreFile);
      }
      auto content = readRegular(dir.Fd(), name, full);
      if (!content) return Errorf("error opening file %s: %w", full, content.error());
      // Name is the base name while Path carries the relative path. Mode keeps only permission and
      // special bits, and the modification time is cut to whole seconds.
      tarutil::FileInfo info{
          .Name = name,
          .Size = static_cast<int64_t>(content->size()),
          .Mode = static_cast<unsigned>(st.st_mode & 07777),
          .ModTime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)),
      };
      Files.push_back({.Path = relName, .Header = info, .Content = std::move(*content)});
    }
    return nullptr;
  }
};

// A missing ignore file means no patterns; any other read error, or an unreadable pattern, fails
// the build.
Result<std::shared_ptr<ignorefile::PatternMatcher>> getIgnorePatternMatchers(const std::string& connectorDir) {
  std::vector<std::string> patterns;
  auto text = fsutil::ReadDocument(fsutil::JoinClean(connectorDir, kIgnoreFile));
  if (text) {
    auto read = ignorefile::ReadAll(*text);
    if (!read) return Fail(Errorf("error reading %s: %w", kIgnoreFile, read.error()));
    patterns = std::move(*read);
  } else if (!IsNotExist(text.error())) {
    return Fail(Errorf("error reading %s: %w", kIgnoreFile, text.error()));
  }
  auto pm = ignorefile::PatternMatcher::New(patterns);
  if (!pm) return Fail(Errorf("unable to create pattern matcher: %w", pm.error()));
  return pm;
}

// Lower-case hex, two characters per digest byte with the high nibble first (0x3f gives "3f"), so
// SHA-256 yields 64 characters.
std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// ---- the control plane ----

Err validateIfSubgraphExists(const BuildOpts& opts) {
  // The API error is sanitized with the project name before being quoted into the message.
  auto [resp, err] = gql::DescribeSubgraph(opts.Context, *opts.Client, opts.ProjectName, opts.SubgraphName);
  if (err) {
    return Errorf("error fetching Subgraph %s for Project %s: %q", opts.SubgraphName, opts.ProjectName,
                  messages::SanitizeApiErr(err, opts.ProjectName).Message());
  }
  // An empty subgraph list from the query means the subgraph does not exist in that project.
  if (resp.Qox_subgraph.empty()) {
    return Errorf("Subgraph %q not found in Project %q", opts.SubgraphName, opts.ProjectName);
  }
  return nullptr;
}

Err uploadTarball(const httpclient::HttpClient& client, const std::string& url, const std::string& data,
                  const log::Logger& logger) {
  logger.Debug().Msgf("uploading tarball to: %s", url);
  // The URL must be absolute; this is checked before any request is made.
  if (!httpclient::URLOrigin(url)) {
    return Errorf("error creating tar upload request: %w", Errorf("parse %q: not an absolute URL", url));
  }
  // Not bound to the run: an interrupt ends the process instead.
  auto resp = client.Do({.method = "PUT", .url = url, .body = data}, runctx::Context());
  if (!resp) return Errorf("unable to perform tar upload: %w", resp.error());
  // Only status 200 counts as success; any other code, including other 2xx codes, fails the
  // upload.
  if (resp->status != 200) {
    return Errorf("upload not successful- status: %s", httpclient::StatusText(resp->status, resp->statusText));
  }
  return nullptr;
}

// The text under key of a JSON object, or none when it is missing or not text.
const std::string* textAt(const gql::JSONObject& o, std::string_view key) {
  const types::Value* v = o.Find(key);
  return v ? v->AsString() : nullptr;
}

// ---- printing ----

struct Output {
  types::Opt<std::string> AuthHeader;
  types::Opt<std::string> BuildID;
  types::Opt<metadata::DataConnectorURLV1> BuildURL;

  // These names are the keys written in JSON and YAML output.
  static constexpr auto Fields() {
    using R = Output;
    return std::tuple{
        types::Field{"authorization_header", &R::AuthHeader},
        types::Field{"build_id", &R::BuildID},
        types::Field{"build_url", &R::BuildURL},
    };
  }
};

// Copies the read and write URLs into the metadata URL document shape used for output.
metadata::DataConnectorURLV1 urlDocument(const BuildURLs& urls) {
  metadata::ReadWriteUrls rw;
  rw.Read.Val.Value = types::SrcInfoPtr(urls.Read);
  rw.Write.Val.Value = types::SrcInfoPtr(urls.Write);
  metadata::DataConnectorURLV1 out;
  out.ReadWriteUrls = types::SrcInfoPtr(std::move(rw));
  return out;
}

// Rows appear only for values that are present, and an empty auth header adds no row.
void writeToTableCreate(std::ostream& w, const BuildDetails& details, const std::string& authHeader) {
  std::vector<table::Row> rows;
  if (details.BuildID) rows.push_back({"ConnectorBuild Id", details.BuildID->String()});
  if (details.BuildURL) {
    rows.push_back({"ConnectorBuild Read URL", details.BuildURL->Read});
    rows.push_back({"ConnectorBuild Write URL", details.BuildURL->Write});
  }
  if (!authHeader.empty()) rows.push_back({"Authorization Header", authHeader});
  table::RenderColoredTable(w, {}, rows);
}

}  // namespace

// ---- package steps ----

Err checkPackageSize(int64_t size) {
  // Strictly greater: an archive of exactly kMaxPackageSize bytes passes.
  if (size > kMaxPackageSize) return Errorf("package exceeded size limit of %d bytes", kMaxPackageSize);
  return nullptr;
}

Result<BuildContextTar> createBuildContextTar(const std::string& connectorConfigPath, const std::string& context,
                                              const log::Logger& logger) {
  // "." yields the connector config's own directory, while context is resolved relative to that
  // same directory.
  const std::string connectorDir = configdoc::GetAbsContextDirPathFromConnectorConfig(connectorConfigPath, ".");
  const std::string contextDir = configdoc::GetAbsContextDirPathFromConnectorConfig(connectorConfigPath, context);
  auto matcher = getIgnorePatternMatchers(connectorDir);
  if (!matcher) return Fail(matcher.error());

  Walk walk{.Matcher = matcher->get(), .Logger = &logger};
  Dir root(AT_FDCWD, contextDir, contextDir);
  if (Err err = walk.Visit(root, contextDir, "")) return Fail(err);

  auto archive = tarutil::Create(walk.Files);
  if (!archive) return Fail(Errorf("unable to create tarball: %w", archive.error()));
  // The size is checked only after the whole archive has been built in memory.
  if (Err err = checkPackageSize(archive->Size)) return Fail(err);
  BuildContextTar out;
  // This hash is what Build sends when asking for the upload URL.
  out.SHA256 = sha256Hex(archive->Data);
  out.Data = std::move(archive->Data);
  return out;
}

types::connector::Connector getCloudConnectorConfig(const types::connector::Connector& doc,
                                                    const log::Logger& logger) {
  // Works on a copy, so the caller's document keeps its full env mapping.
  types::connector::Connector out = doc;
  auto& mapping = out.Definition.Val.EnvMapping;
  if (!mapping || !mapping->Val) return out;
  types::connector::EnvMapping kept;
  kept.Entries.emplace();
  for (const auto& [target, source] : *mapping->Val) {
    // Targets listed in kReservedEnvNames are dropped. Every other entry is rebuilt from its
    // FromEnv value alone, so any other fields of a source are not carried over.
    if (std::ranges::find(kReservedEnvNames, target) != std::end(kReservedEnvNames)) {
      logger.Debug().Msgf("Ignoring environment variable %q that maps to %q as it is not supported for cloud build.",
                          source.FromEnv.Val, target);
      continue;
    }
    types::connector::EnvSource s;
    s.FromEnv.Val = source.FromEnv.Val;
    kept.Set(target, std::move(s));
  }
  // The mapping is replaced by the rebuilt one even when nothing was dropped.
  mapping = types::SrcInfoPtr(std::move(kept));
  return out;
}

Result<std::vector<gql::Connector_DeploymentConfiguration>> GetDeploymentConfiguration(
    const std::string& connectorConfigPath, const std::map<std::string, std::string>& envVars,
    const std::vector<std::string>& envFiles, const log::Logger& logger, const types::connector::Connector& doc,
    const uuid::UUID& fileID) {
  const auto& def = doc.Definition.Val;
  // Mapping maps target names to source variables, so the kServiceTokenEnv entry gives the source
  // variable that feeds the service token.
  const std::map<std::string, std::string> mapping = types::connector::Mapping(def.EnvMapping);
  auto token = mapping.find(kServiceTokenEnv);
  env::EnvMap defaults;
  // Seeds an empty default for that source variable before the environment is gathered.
  if (token != mapping.end()) defaults[token->second] = "";

  auto envs = GetConnectorEnvs(connectorConfigPath, defaults, envVars, envFiles, logger, def);
  if (!envs) return Fail(Errorf("read env vars: %w", envs.error()));
  if (token != mapping.end()) {
    // Base is looked up by the target name. When the token is absent or empty it is set to the
    // empty string.
    auto it = envs->Base.find(kServiceTokenEnv);
    if (it == envs->Base.end() || it->second.empty()) {
      logger.Info().Msgf(
          "The connector %q can be secured by setting a secret to the environment variable %q which maps to %q. "
          "Since no secret was provided, we will generate a random secret to secure the connector.",
          def.Name.Val, token->second, kServiceTokenEnv);
      logger.Debug().Msgf("Defaulting to empty string for environment variable %q.", token->second);
      envs->Base[kServiceTokenEnv] = "";
    }
  }

  // Every configuration carries the same uploaded file ID. Region and mode pass through
  // SomeOrNone, with "" used in the single-configuration case.
  auto configuration = [&](const env::EnvMap& vars, const std::string& region, const std::string& mode) {
    gql::JSONObject env;
    env.Entries.emplace();
    for (const auto& [name, value] : vars) env.Set(name, types::Value(value));
    gql::Connector_DeploymentConfiguration c;
    c.Build_context_file_id = fileID;
    c.Environment_variables = gql::Some(std::move(env));
    c.Region = gql::SomeOrNone(region);
    c.Mode = gql::SomeOrNone(mode);
    return c;
  };

  std::vector<gql::Connector_DeploymentConfiguration> out;
  // With a region configuration there is one entry per region in envs->Regions, and region values
  // override Base. For example, Base {A=1,B=2} and region Env {B=3} give {A=1,B=3}. A region
  // missing from the configuration gets mode "" through operator[].
  if (def.RegionConfiguration && def.RegionConfiguration->Val) {
    std::map<std::string, std::string> modes;
    for (const auto& r : *def.RegionConfiguration->Val) modes[r.Val.Region.Val] = r.Val.Mode.Val;
    for (const RegionEnv& r : envs->Regions) {
      env::EnvMap vars = envs->Base;
      for (const auto& [k, v] : r.Env) vars[k] = v;
      out.push_back(configuration(vars, r.Name, modes[r.Name]));
    }
    return out;
  }
  // Without a region configuration exactly one configuration is sent, built from Base.
  out.push_back(configuration(envs->Base, "", ""));
  return out;
}

// ---- the build ----

Result<BuildResult> Build(const BuildOpts& opts) {
  // Checked first so nothing is archived or uploaded for a subgraph that does not exist.
  if (Err err = validateIfSubgraphExists(opts)) return Fail(err);
  const types::connector::Connector& doc = *opts.Connector;

  auto tar = createBuildContextTar(opts.ConnectorConfigPath, doc.Definition.Val.Context.Val, opts.Logger);
  if (!tar) return Fail(Errorf("Unable to tar build context dir: %w", tar.error()));

  auto [slot, err] = gql::GetFileUploadURLV2(opts.Context, *opts.Client, tar->SHA256, opts.ProjectName);
  if (err) return Fail(Errorf("Failed to get upload URL for connector build: %w", messages::SanitizeApiErr(err, "")));
  const auto& answer = slot.Connector_getFileUploadURL_v2;
  // The upload happens only when an upload URL is returned; either way the returned File_id is
  // used for the deployment.
  if (auto [url, ok] = answer.Upload_url.Unwrap(); ok) {
    if (Err upErr = uploadTarball(*opts.HttpClient, url, tar->Data, opts.Logger)) {
      return Fail(Errorf("Failed to upload build context: %w", upErr));
    }
  }

  // The cloud copy supplies the environment, name and source for the deployment.
  const types::connector::Connector cloud = getCloudConnectorConfig(doc, opts.Logger);
  auto configs = GetDeploymentConfiguration(opts.ConnectorConfigPath, opts.EnvVars, opts.EnvFiles, opts.Logger, cloud,
                                            answer.File_id);
  if (!configs) return Fail(Errorf("Failed to get environment variables for connector build: %w", configs.error()));

  const auto& def = cloud.Definition.Val;
  auto [deployed, deployErr] = gql::DeployConnectorV3(opts.Context, *opts.Client, opts.ProjectName, opts.SubgraphName,
                                                      def.Name.Val, def.Source.Val,
                                                      gql::Slice<gql::Connector_DeploymentConfiguration>(*configs));
  if (deployErr) return Fail(Errorf("Failed to build Connector: %w", messages::SanitizeApiErr(deployErr, "")));
  const auto& out = deployed.Connector_deploy_v3;
  // The deployment ID must parse as a UUID, since it becomes the build ID used for polling.
  auto id = uuid::UUID::Parse(out.Deployment_id);
  if (!id) {
    return Fail(Errorf("Failed to build Connector: the ConnectorBuild ID %q returned is not a UUID: %w",
                       out.Deployment_id, id.error()));
  }
  const std::string* header = textAt(out.Headers, "Authorization");
  // A missing or non-text Authorization header gives an empty string, which the printers then
  // leave out.
  return BuildResult{.BuildID = *id, .AuthHeader = header ? *header : ""};
}

Result<BuildDetails> GetBuildDetailsWithRetry(const runctx::Context& ctx, const gql::Client& client,
                                              const log::Logger& logger, const uuid::UUID& buildID,
                                              const PollWait& wait) {
  const std::string id = buildID.String();
  // Loops until a terminal status or an error; the loop itself has no attempt limit.
  for (;;) {
    auto [resp, err] = gql::GetConnectorDeployment(ctx, client, buildID);
    if (err) return Fail(Errorf("Error checking ConnectorBuild status with ID %s: %w", id, messages::SanitizeApiErr(err, "")));
    auto [dep, found] = resp.Connector_deployment_by_pk.Unwrap();
    if (!found) return Fail(Errorf("No ConnectorBuild associated with ID %s.", id));
    const std::string& status = dep.Status.String();
    // Statuses are compared through their string forms.
    if (status == gql::Connector_connector_platform_deployment_status_enumDeployFailed.String()) {
      Err failed = Errorf("Failed to deploy ConnectorBuild with ID %q", id);
      if (auto [message, ok] = dep.Message.Unwrap(); ok) return Fail(Errorf("%s: %s", failed.Message(), message));
      return Fail(failed);
    }
    if (status == gql::Connector_connector_platform_deployment_status_enumDeploySuccess.String()) {
      BuildURLs urls;
      if (auto [map, ok] = dep.Urls.Unwrap(); ok) {
        // A URL object takes precedence and must have both "read" and "write" as text. Otherwise a
        // single Url is used for both, and with neither the build fails.
        for (auto [key, dst] : {std::pair<const char*, std::string*>{"read", &urls.Read}, {"write", &urls.Write}}) {
          const std::string* text = textAt(map, key);
          if (!text) return Fail(Errorf("Connector %s URL not returned as text for ConnectorBuild with ID %q", key, id));
          *dst = *text;
        }
      } else if (auto [url, hasURL] = dep.Url.Unwrap(); hasURL) {
        urls = {url, url};
      } else {
        return Fail(Errorf("Connector URL not returned for ConnectorBuild with ID %q", id));
      }
      BuildDetails out{.BuildID = buildID, .BuildURL = urls, .BuildCreationTime = dep.Created_at};
      auto [schema, hasSchema] = dep.Schema.Unwrap();
      // An absent schema becomes an empty object, and the check below makes sure Schema always has
      // Entries set.
      out.Schema = hasSchema ? schema : gql::JSONObject();
      if (!out.Schema.IsSet()) out.Schema.Entries.emplace();
      return out;
    }
    logger.Debug().Msgf("ConnectorBuild status is %s. checking again in %s.", status, "5s");
    // A supplied wait function is called instead of sleeping the thread.
    if (wait) {
      wait(kBuildPollInterval);
    } else {
      std::this_thread::sleep_for(kBuildPollInterval);
    }
  }
}

Err PrintBuildOutput(const output::Format& format, std::ostream& w, const BuildDetails& details,
                     const log::Logger& logger, const std::string& authHeader) {
  // AnyCase gives the format kind without regard to the letter case it was given in.
  const output::Kind f = format.AnyCase();
  if (f == output::Kind::Json || f == output::Kind::Yaml) {
    Output out;
    if (!authHeader.empty()) out.AuthHeader = types::SrcInfoPtr(authHeader);
    if (details.BuildID) out.BuildID = types::SrcInfoPtr(details.BuildID->String());
    if (details.BuildURL) out.BuildURL = types::SrcInfoPtr(urlDocument(*details.BuildURL));
    if (f == output::Kind::Json) {
      auto text = types::WriteJSON(out, {.Indent = "  "});
      if (!text) return Errorf("Failed to render JSON output: %w", text.error());
      w << *text << "\n";
    } else {
      // YAML is written with an indent of 4.
      auto text = types::MarshalYAML(out, 4);
      if (!text) return Errorf("Failed to render yaml output: %w", text.error());
      w << *text << "\n";
    }
    w.flush();
    return nullptr;
  }
  // Any format other than JSON, YAML or table logs a warning and falls back to the table.
  if (f != output::Kind::Table) logger.Warn().Msg("Invalid output format, defaulting to table");
  writeToTableCreate(w, details, authHeader);
  return nullptr;
}

}  // namespace qox::connector
