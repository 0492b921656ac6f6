/*
 * Tests for the connector package code. They resolve hub connector references against a fake
 * control plane's version list, download package archives from a fake storage server without
 * credentials, and read archives into their document files and metadata. They also store archives
 * into a connector directory under an undo log, and prepare or install the CLI plugin that a
 * metadata file names. The helpers below wrap bytes in an unnamed file, read a file back through
 * its descriptor, and list a directory tree in sorted order. Several tests steer the code through
 * process environment variables for the storage URL and the download limit, then unset them.
 */
#include "pkg/connector/package_definition.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "pkg/fsutil/undo.h"
#include "pkg/gql/client.h"
#include "pkg/httpclient/httpc.h"
#include "pkg/plugins/plugins.h"
#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::connector::package_definition_test {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::FakeControlPlane;
using testing::ReadAll;

// A package's bytes in an unnamed file, as a download leaves them.
fetch::File Archive(const std::string& bytes) {
  auto f = fetch::File::Create("", UINT64_MAX);
  EXPECT_TRUE(f) << f.error().Message();
  // Append returns an error value that is falsy on success, so this checks that every byte went
  // into the file.
  EXPECT_FALSE(f->Append(bytes));
  return std::move(*f);
}

// Reads the whole file from offset 0 with pread, which leaves the descriptor's own offset alone; a
// short read fails the expectation.
std::string Content(const fetch::File& f) {
  std::string out(f.size(), '\0');
  EXPECT_EQ(::pread(f.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// A missing directory gives an empty list, so a test can expect an empty tree whether or not the
// code ever created the directory. Paths are relative and sorted so that comparisons do not depend
// on iteration order.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HubConnector, ParseAndResolve) {
  FakeControlPlane cp;
  // The list mixes versions with and without a leading "v", holds another connector's version, and
  // includes a prerelease, so matching, normalising and prerelease handling are all exercised.
  cp.OnData("GetAllAvailableConnectors", R"({"connector_hub_registry_connector_version":[)"
                                         R"({"name":"postgres","namespace":"trelvo","version":"1.4.2"},)"
                                         R"({"name":"postgres","namespace":"trelvo","version":"v1.3.0"},)"
                                         R"({"name":"mongodb","namespace":"trelvo","version":"v9.0.0"},)"
                                         R"({"name":"postgres","namespace":"trelvo","version":"1.4.1"},)"
                                         R"({"name":"postgres","namespace":"trelvo","version":"2.0.0-rc.1"}]})");
  cp.Start();
  auto http = httpclient::PrepareZyvHttpClient("pat", "", false, 10, log::Logger());
  ASSERT_TRUE(http);
  gql::Client client(cp.URL() + "/v1/graphql", "POST", *http);

  // A want that starts with "v" marks a success, because every resolved version comes back with a
  // leading "v" (1.4.2 is listed and v1.4.2 is returned) and none of the error messages in the
  // table start with "v".
  struct Case {
    std::string text;
    std::string want;  // the resolved version, else the error message
  };
  const std::string hubURL = settings::ConnectorHubURL();
  // With no version, or with a partial one such as "1" or "1.4", the newest 1.x (v1.4.2) wins over
  // the listed 2.0.0-rc.1. Spaces around each part are trimmed, and "Postgres" finds nothing, so
  // names are matched exactly.
  Case cases[] = {
      {"trelvo/postgres", "v1.4.2"},
      {"trelvo/postgres:1", "v1.4.2"},
      {" trelvo / postgres : v1.3.0 ", "v1.3.0"},
      {"trelvo/postgres:1.4", "v1.4.2"},
      {"trelvo/postgres:2.0.0-rc.1", "v2.0.0-rc.1"},
      {"trelvo/postgres:3", "unable to find connector version: no matching version found for \"3\""},
      {"trelvo/postgres:1:2", ErrInvalidHubConnector.Message()},
      {"trelvo", ErrInvalidHubConnector.Message()},
      {"a/b/c", ErrInvalidHubConnector.Message()},
      {"trelvo/postgres:", "unable to parse semver : Invalid Semantic Version: \"\""},
      {"", "hub connector provided was empty"},
      {"trelvo/Postgres",
       "unable to find connector version: connector has no available versions. See " + hubURL +
           " for list of available connectors"},
  };
  for (const auto& c : cases) {
    auto hub = GetParsedHubConnector(runctx::Background(), c.text, client);
    if (c.want.starts_with("v")) {
      ASSERT_TRUE(hub) << c.text << ": " << hub.error().Message();
      EXPECT_EQ(hub->Version, c.want) << c.text;
      EXPECT_EQ(hub->Namespace, "trelvo");
      EXPECT_EQ(hub->Name, "postgres");
    } else {
      ASSERT_FALSE(hub) << c.text;
      EXPECT_EQ(hub.error().Message(), c.want) << c.text;
    }
  }
  // ParseHubConnector on its own rejects a bare word, and the error matches the sentinel by
  // identity through Is, not only by its text.
  EXPECT_TRUE(Is(ParseHubConnector("a").error(), ErrInvalidHubConnector));
  EXPECT_EQ(ErrInvalidHubConnector.Message(),
            "--hub-connector should be of the form namespace/name or namespace/name:version");

  // A listed text that is not a version breaks the search.
  auto bad = FindLatestMatchingSemVer("", {"1.0.0", "latest"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "unable to parse semver latest in versions list: Invalid Semantic Version: \"latest\"");
  // Of equal versions the first listed stays; build metadata is dropped.
  EXPECT_EQ(*FindLatestMatchingSemVer("", {"1.0.0+b1", "v1.0.0"}), "v1.0.0");

  // With the control plane answering 500, the failure is wrapped by both the fetch step and the
  // list step. Only that prefix is checked, because the rest of the message carries the transport
  // detail.
  cp.On("GetAllAvailableConnectors", CannedResponse::Status(500, "down"));
  auto down = GetParsedHubConnector(runctx::Background(), "trelvo/postgres", client);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Message().starts_with("unable to fetch connector versions: error fetching connector list: "))
      << down.error().Message();
}

// The fake storage records each request's path and Authorization header, serves bytes only under
// /v1.4.2/, and answers 404 for anything else.
TEST(Package, DownloadWithoutCredentials) {
  testing::FakeServer storage;
  std::vector<std::string> auth;
  std::vector<std::string> paths;
  storage.server().Get(R"(/.*)", [&](const httplib::Request& r, httplib::Response& w) {
    paths.push_back(r.path);
    auth.push_back(r.get_header_value("Authorization"));
    if (r.path.find("/v1.4.2/") == std::string::npos) {
      w.status = 404;
      return;
    }
    w.set_content("tgz-bytes", "application/octet-stream");
  });
  storage.Start();
  // GetConnectorDefinition reads the storage location from this variable on each call, so the test
  // can point it at the fake server.
  ASSERT_EQ(setenv("TRELVO_QOX_PACKAGE_STORAGE_URL", storage.url().c_str(), 1), 0);
  // The client is built with empty credentials. The recorded headers below show that no
  // Authorization header reaches storage, since a missing header reads as "".
  auto client = httpclient::BearerTokenClient("", "", false, 10, log::Logger());
  ASSERT_TRUE(client);
  auto ok = GetConnectorDefinition("trelvo", "postgres", "v1.4.2", **client, log::Logger(), runctx::Background());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(Content(*ok), "tgz-bytes");
  auto missing = GetConnectorDefinition("trelvo", "postgres", "v9.9.9", **client, log::Logger(), runctx::Background());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "unable to retrieve connector definition - http status: 404 Not Found");
  // A package larger than the download limit is refused.
  ASSERT_EQ(setenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE", "8", 1), 0);
  auto large = GetConnectorDefinition("trelvo", "postgres", "v1.4.2", **client, log::Logger(), runctx::Background());
  unsetenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE");
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().Message(),
            "the download is larger than the size limit of 8 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)");
  unsetenv("TRELVO_QOX_PACKAGE_STORAGE_URL");
  // Three requests arrived, the refused one included, so the size limit is applied to the response
  // and not before the request is sent.
  ASSERT_EQ(paths.size(), 3u);
  // Packages are addressed as bucket/packages/namespace/name/version/package.tgz.
  EXPECT_EQ(paths[0], std::string("/") + settings::kConnectorDefinitionBucket + "/packages/trelvo/postgres/v1.4.2/package.tgz");
  EXPECT_EQ(auth, (std::vector<std::string>{"", "", ""}));
}

// Fetching, reading and the metadata, each failure in the caller's words for
// its step.
TEST(Package, FetchHubPackageWordsTheFailedStep) {
  // v1 is a valid package with metadata and one source file, v3 is not gzip, and v4 holds
  // unparseable metadata YAML. v2 is absent, so the server answers 404 for it.
  const std::map<std::string, std::string> packages = {
      {"v1", testing::MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml",
                                  .content = "documentationPage: https://d\n"},
                                 {.name = "src/a.txt", .content = "a"}})},
      {"v3", "not an archive"},
      {"v4", testing::MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml", .content = "[x\n"}})},
  };
  testing::FakeServer storage;
  // The route captures the version segment (v followed by one digit) to look up the package
  // served.
  storage.server().Get(R"(/.*/(v\d)/package.tgz)", [&](const httplib::Request& r, httplib::Response& w) {
    auto it = packages.find(r.matches[1].str());
    if (it == packages.end()) {
      w.status = 404;
      return;
    }
    w.set_content(it->second, "application/octet-stream");
  });
  storage.Start();
  ASSERT_EQ(setenv("TRELVO_QOX_PACKAGE_STORAGE_URL", storage.url().c_str(), 1), 0);
  auto client = httpclient::BearerTokenClient("", "", false, 10, log::Logger());
  ASSERT_TRUE(client);
  // Each format string gets the failed step's error through %w, so the message prefix shows which
  // step failed.
  auto fetchVersion = [&](const std::string& version) {
    return FetchHubPackage(HubConnector{.Namespace = "trelvo", .Name = "pg", .Version = version}, **client,
                           log::Logger(), runctx::Background(),
                           {.Fetch = "fetch: %w", .Read = "read: %w", .Metadata = "metadata: %w"});
  };

  auto ok = fetchVersion("v1");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Metadata.DocumentationPage.value_or(""), "https://d");
  ASSERT_EQ(ok->Files.size(), 1u);  // the documents only
  EXPECT_EQ(ok->Files[0].Content, "documentationPage: https://d\n");
  // The returned Archive still holds the downloaded bytes unchanged, next to the parsed documents.
  EXPECT_EQ(Content(ok->Archive), packages.at("v1"));

  struct Case {
    std::string version, prefix;
  } cases[] = {
      {"v2", "fetch: unable to retrieve connector definition - http status: 404 Not Found"},
      {"v3", "read: "},
      {"v4", "metadata: parse connector metadata yaml: "},
  };
  for (const auto& c : cases) {
    auto failed = fetchVersion(c.version);
    ASSERT_FALSE(failed) << c.version;
    EXPECT_TRUE(failed.error().Message().starts_with(c.prefix)) << c.version << ": " << failed.error().Message();
  }
  unsetenv("TRELVO_QOX_PACKAGE_STORAGE_URL");
}

TEST(Package, MetadataRenameAndStore) {
  // The metadata path is given with a "./" prefix and a backslash, yet GetConnectorMetadata still
  // finds it.
  std::vector<tarutil::File> files = {
      {.Path = "./.trelvo-connector\\connector-metadata.yaml",
       .Content = "packagingDefinition:\n  type: ManagedDockerBuild\ndocumentationPage: https://d\n"},
      {.Path = ".trelvo-connector/.dockerignore", .Content = "node_modules\n"},
      {.Path = "src/index.ts", .Content = "export {}\n"},
  };
  auto def = GetConnectorMetadata(files);
  ASSERT_TRUE(def) << def.error().Message();
  EXPECT_EQ(def->PackagingDefinition.Type, "ManagedDockerBuild");
  EXPECT_EQ(def->DocumentationPage, "https://d");
  // A file list with no metadata file is not an error; it gives a definition with no documentation
  // page.
  auto empty = GetConnectorMetadata({files[2]});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->DocumentationPage);
  // A cliPlugin that holds only a type of x is refused as a YAML parse error.
  auto broken = GetConnectorMetadata({{.Path = kConnectorMetadataPath, .Content = "cliPlugin: {type: x}\n"}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("parse connector metadata yaml: ")) << broken.error().Message();

  // renameFiles moves .trelvo-connector/.dockerignore to Dockerfile.dockerignore in place and
  // leaves other paths as they are.
  renameFiles(files);
  EXPECT_EQ(files[1].Path, ".trelvo-connector/Dockerfile.dockerignore");
  EXPECT_EQ(files[2].Path, "src/index.ts");

  testing::TempDir tmp;
  fs::path dir = tmp.path() / "app" / "connector" / "mydb";
  // The archive adds a directory entry so that storing must create src before writing
  // src/index.ts.
  const std::string tgz = testing::MakeTarGz({
      {.name = "./.trelvo-connector\\connector-metadata.yaml", .content = "packagingDefinition:\n  type: ManagedDockerBuild\n"},
      {.name = ".trelvo-connector/.dockerignore", .content = "node_modules\n"},
      {.name = "src", .mode = 0755, .type = testing::ArchiveEntry::Type::Dir},
      {.name = "src/index.ts", .content = "export {}\n"},
  });
  auto documents = ReadPackage(Archive(tgz));
  ASSERT_TRUE(documents) << documents.error().Message();
  ASSERT_EQ(documents->size(), 2u);  // the metadata and the ignore file, not the sources
  EXPECT_EQ((*documents)[1].Content, "node_modules\n");
  EXPECT_EQ(GetConnectorMetadata(*documents)->PackagingDefinition.Type, "ManagedDockerBuild");
  fsutil::UndoLog kept;
  // storePackageDefinition returns a falsy Err on success. Commit then keeps what the undo log
  // recorded.
  ASSERT_FALSE(storePackageDefinition(dir.string(), Archive(tgz), log::Logger(), kept));
  kept.Commit();
  EXPECT_EQ(ReadAll(dir / ".trelvo-connector/Dockerfile.dockerignore"), "node_modules\n");
  EXPECT_EQ(ReadAll(dir / "src/index.ts"), "export {}\n");
  // The ignore file exists only under its renamed path.
  EXPECT_FALSE(fs::exists(dir / ".trelvo-connector/.dockerignore"));

  // Members that leave the directory are written nowhere, and the undo
  // given takes back what was written before them.
  for (std::string evil : {"../x", "/x", "a/../../x", ".."}) {
    fs::path target = tmp.path() / "out";
    fs::create_directories(target);
    // The harmless member "ok" comes first, so it has already been written when the bad member is
    // refused, and the undo must remove it.
    const std::string bad = testing::MakeTarGz({{.name = "ok", .content = "1"}, {.name = evil, .content = "2"}});
    // %q quotes the member name as it appears in the archive.
    const std::string refused = Sprintf("refusing to write %q outside the connector directory", evil);
    auto read = ReadPackage(Archive(bad));
    ASSERT_FALSE(read) << evil;
    EXPECT_EQ(read.error().Message(), refused);
    fsutil::UndoLog undo;
    Err err = storePackageDefinition((target / "c").string(), Archive(bad), log::Logger(), undo);
    ASSERT_TRUE(err) << evil;
    EXPECT_EQ(err.Message(), refused);
    // Undo succeeds, and the empty tree shows that neither "ok" nor the connector directory c is
    // left behind.
    EXPECT_FALSE(undo.Undo());
    EXPECT_EQ(Tree(target), std::vector<std::string>{}) << evil;
    EXPECT_FALSE(fs::exists("/x")) << evil;
    fs::remove_all(target);
  }
  // A link in the directory is never written through.
  fs::path linked = tmp.path() / "linked";
  fs::create_directories(linked);
  fs::create_symlink(tmp.path() / "victim", linked / "f");
  fsutil::UndoLog undo;
  ASSERT_TRUE(storePackageDefinition(linked.string(), Archive(testing::MakeTarGz({{.name = "f", .content = "x"}})),
                                     log::Logger(), undo));
  EXPECT_FALSE(fs::exists(tmp.path() / "victim"));
}

// Reading a package checks every member before anything is written: links
// and devices, the size of the members from their headers (a sparse member
// claiming 8 GiB in a package of a few hundred bytes).
TEST(Package, ReadPackageRefusesBombsAndLinks) {
  // With a 65536-byte limit, the 8 GiB sparse header and the 70000 zero bytes both go over it when
  // unpacked, even though both archives are tiny.
  ASSERT_EQ(setenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE", "65536", 1), 0);
  const std::string tooLarge =
      "the archive unpacks to more than the size limit of 65536 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)";
  using Type = testing::ArchiveEntry::Type;
  struct Case {
    std::string label, archive, error;
  } cases[] = {
      {"sparse member", testing::MakeTarGz({{.name = "a", .content = "x"}, {.name = "big", .content = "x", .type = Type::Sparse, .size = 8ULL << 30}}),
       tooLarge},
      {"zeros", testing::MakeTarGz({{.name = "zeros", .content = std::string(70000, '\0')}}), tooLarge},
      {"symbolic link", testing::MakeTarGz({{.name = "l", .content = "/etc/passwd", .type = Type::Symlink}}),
       "Unknown file type for file l"},
      {"device", testing::MakeTarGz({{.name = "null", .type = Type::CharDevice}}), "Unknown file type for file null"},
      {"not gzip", "plain text, not a package", "gzip: invalid header"},
  };
  // Each bad archive fails with the same message from ReadPackage and from storePackageDefinition.
  // The undo succeeds and leaves the temporary directory empty, so nothing was written before the
  // check.
  for (const auto& c : cases) {
    auto read = ReadPackage(Archive(c.archive));
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error().Message(), c.error) << c.label;
    testing::TempDir tmp;
    fsutil::UndoLog undo;
    Err err = storePackageDefinition((tmp.path() / "c").string(), Archive(c.archive), log::Logger(), undo);
    ASSERT_TRUE(err) << c.label;
    EXPECT_EQ(err.Message(), c.error) << c.label;
    EXPECT_FALSE(undo.Undo()) << c.label;
    EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{}) << c.label;
  }
  unsetenv("TRELVO_QOX_MAX_DOWNLOAD_SIZE");
}

TEST(Package, PrepareReadsMetadataAndSkipsDockerPlugins) {
  testing::TempDir tmp;
  // The plugin manager is rooted inside the temporary directory, so plugin installs land under
  // tmp/plugins.
  auto manager = plugins::New((tmp.path() / "plugins").string());
  ASSERT_TRUE(manager);
  fs::path dir = tmp.path() / "mydb";

  // The connector directory does not exist yet, so the error names the missing metadata file.
  auto [none, missing] = PreparePreReqsAndReadConnectorMetadata(dir.string(), "mydb", "trelvo/postgres:v1", *manager, log::Logger());
  EXPECT_EQ(missing.Message(),
            "connector \"mydb\" does not have the definition file \".trelvo-connector/connector-metadata.yaml\"");
  // A directory at the metadata path gives the invalid-definition error rather than the
  // missing-file one.
  fs::create_directories(dir / kConnectorMetadataPath);
  auto [dirDef, isDir] = PreparePreReqsAndReadConnectorMetadata(dir.string(), "mydb", "s", *manager, log::Logger());
  EXPECT_EQ(isDir.Message(), "connector \"mydb\" does not have a valid defnition file");
  fs::remove(dir / kConnectorMetadataPath);

  // A Docker CLI plugin is parsed and returned without error, and no plugin store is created, so
  // nothing is installed for it.
  std::ofstream(dir / kConnectorMetadataPath) << "cliPlugin:\n  type: Docker\n  dockerImage: img\n";
  auto [docker, ok] = PreparePreReqsAndReadConnectorMetadata(dir.string(), "mydb", "s", *manager, log::Logger());
  EXPECT_FALSE(ok) << ok.Message();
  ASSERT_TRUE(docker.CliPlugin && docker.CliPlugin->DockerCliPluginDefinition);
  EXPECT_FALSE(fs::exists(tmp.path() / "plugins" / "store"));

  // An invalid binary plugin version is reported, and the metadata is still returned next to the
  // error.
  std::ofstream(dir / kConnectorMetadataPath, std::ios::trunc) << "cliPlugin:\n  name: p\n  version: one\n";
  auto [binary, badVersion] = PreparePreReqsAndReadConnectorMetadata(dir.string(), "mydb", "s", *manager, log::Logger());
  EXPECT_EQ(badVersion.Message(), "plugin version one is invalid:Invalid Semantic Version: \"one\"");
  ASSERT_TRUE(binary.CliPlugin && binary.CliPlugin->BinaryCliPluginDefinition);

  // Broken YAML comes back wrapped by the metadata step.
  std::ofstream(dir / kConnectorMetadataPath, std::ios::trunc) << "commands: [\n";
  auto [partial, parseErr] = PreparePreReqsAndReadConnectorMetadata(dir.string(), "mydb", "s", *manager, log::Logger());
  EXPECT_TRUE(parseErr.Message().starts_with("error parsing connector metadata definition: ")) << parseErr.Message();
}

// A binary plugin is installed from the index once; later runs find it
// installed.
TEST(Package, BinaryPluginInstalledOnce) {
  testing::TempDir tmp;
  auto manager = plugins::New((tmp.path() / "plugins").string());
  ASSERT_TRUE(manager);
  manager->Repo.DisableCloneOrUpdate = true;  // the index is the directory below
  ASSERT_FALSE(manager->Prepare());
  // The plugin archive holds one executable script, which the index entry below maps to its bin
  // name.
  std::string tgz = testing::MakeTarGz({{.name = "bin/kfv-pg", .content = "#!/bin/sh\necho kfv-pg\n", .mode = 0755}});
  fs::path archive = tmp.path() / "kfv-pg.tgz";
  std::ofstream(archive, std::ios::binary) << tgz;
  fs::create_directories(tmp.path() / "plugins/index/plugins");
  std::ofstream(tmp.path() / "plugins/index/plugins/kfv-postgres.yaml")
      << "name: kfv-postgres\nversion: v0.7.0\nshortDescription: d\nplatforms:\n  - uri: file://" << archive.string()
      << "\n    sha256: " << testing::Sha256Hex(tgz) << "\n    files:\n      - from: bin/kfv-pg\n        to: .\n"
      << "    selector: " << plugins::PlatformSelector() << "\n    bin: kfv-pg\n";

  pkgdef::ConnectorMetadataDefinition def;
  def.CliPlugin = pkgdef::CliPluginDefinition{.BinaryCliPluginDefinition = pkgdef::BinaryCliPluginDefinition{
                                                  .Name = "kfv-postgres", .Version = "v0.7.0"}};
  // The first call installs the plugin into store/name/version, where the bin file appears.
  ASSERT_FALSE(ensurePluginIfApplicableInstalled(*manager, "trelvo/postgres:v1.4.2", log::Logger(), def));
  EXPECT_TRUE(fs::exists(tmp.path() / "plugins/store/kfv-postgres/v0.7.0/kfv-pg"));
  EXPECT_FALSE(ensurePluginIfApplicableInstalled(*manager, "trelvo/postgres:v1.4.2", log::Logger(), def));

  // A version that the index does not list fails the install. The wrapped error still matches
  // ErrVersionNotAvailable through Is.
  def.CliPlugin->BinaryCliPluginDefinition->Version = "v9.9.9";
  Err missing = ensurePluginIfApplicableInstalled(*manager, "s", log::Logger(), def);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing.Message().starts_with("fetching plugin failed: ")) << missing.Message();
  EXPECT_TRUE(Is(missing, plugins::ErrVersionNotAvailable)) << missing.Message();
}

}  // namespace
}  // namespace qox::connector::package_definition_test
