/*
 * Tests the subgraph config helpers against files written into fresh temporary directories. The
 * cases cover ConstructSubgraphMetadata's messages, a read with version checks off, the env file a
 * change goes to, and a WriteSubgraph round trip. InDir moves the process's working directory so
 * that messages show short relative paths. Doc writes a config and reads it back as the document
 * the other functions take.
 */
#include "pkg/subgraph/subgraph.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pkg/env/envfile.h"
#include "pkg/error/error.h"
#include "pkg/types/metadata/documents.h"
#include "tests/support/harness.h"

namespace qox::subgraph::subgraph_test {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Runs in dir so that messages show paths relative to it.
class InDir {
 public:
  // The working directory is process-wide, so it is saved before the switch and restored by the
  // destructor, also when an ASSERT returns early.
  explicit InDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Smallest valid v2 config, with one include path "metadata" that each case fills or leaves
// missing.
constexpr const char* kConfig =
    "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths:\n    - metadata\n";

TEST(ConstructSubgraphMetadata, Messages) {
  struct Case {
    std::string name;
    std::string config;  // "" for no file
    std::function<void(const fs::path&)> files;
    std::string want;
  };
  // The first three cases share one message because every config failure collapses into it; only
  // the later stages name the file.
  Case cases[] = {
      {"missing config", "", {}, "Subgraph config file not found"},
      {"bad yaml", "kind: [", {}, "Subgraph config file not found"},
      {"v1 config", "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n", {}, "Subgraph config file not found"},
      {"no include paths", "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n", {},
       "At least 1 includePaths must be specified for subgraph \"app\" in file \"app/subgraph.yaml\""},
      {"missing include path", kConfig, {},
       "Failed reading include paths for subgraph \"app/subgraph.yaml\": Path \"app/metadata\" does not exist"},
      {"bad document", kConfig, [](const fs::path& d) { WriteAll(d / "metadata/x.vqd", "kind: [\n"); },
       "Failed reading include paths for subgraph \"app/subgraph.yaml\": Error decoding VQD file "
       "\"app/metadata/x.vqd\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Declared after root so it is destroyed first: the working directory is restored before the
    // temporary directory is removed.
    InDir in(root.path());
    fs::path app = root.path() / "app";
    fs::create_directories(app);
    if (!c.config.empty()) WriteAll(app / "subgraph.yaml", c.config);
    if (c.files) c.files(app);
    auto sg = ConstructSubgraphMetadata("app/subgraph.yaml");
    ASSERT_FALSE(sg);
    // Only a prefix is compared, because for "bad document" the YAML decoder's own message
    // follows.
    EXPECT_EQ(sg.error().Message().substr(0, c.want.size()), c.want);
  }
}

TEST(ConstructSubgraphMetadata, ReadsWithChecksOffAndKeepsTheNamePosition) {
  TempDir root;
  WriteAll(root.path() / "subgraph.yaml",
           "kind: Subgraph\nversion: v1\ndefinition:\n  # the name\n  name: app\n  includePaths:\n    - m\n");
  // One file holding three documents gives three objects in order; the empty ".vqd" file adds none
  // and "x.yaml" is skipped, which makes the count of 3 below.
  WriteAll(root.path() / "m/.vqd", "kind: Model\n---\nkind: Command\n---\nkind: Type\n");
  WriteAll(root.path() / "m/empty.vqd", "");
  WriteAll(root.path() / "m/x.yaml", "kind: Skipped\n");
  // The v1 config is accepted only while checks are off; they are switched back on right after, so
  // later tests run with checks on.
  interror::DisableVersionChecks();
  auto sg = ConstructSubgraphMetadata((root.path() / "subgraph.yaml").string());
  interror::EnableVersionChecks();
  ASSERT_TRUE(sg) << sg.error().Message();
  EXPECT_EQ(sg->Name.Val, "app");
  EXPECT_EQ(sg->Name.Line, 5);
  EXPECT_EQ(sg->Name.HeadComment, "# the name");
  EXPECT_FALSE(sg->Name.FilePath);
  ASSERT_EQ(sg->Objects.Val.size(), 3u);
  EXPECT_EQ(sg->Objects.Val[2].Val.Kind.Val, "Type");
  // Each object keeps the path of the ".vqd" file it came from.
  EXPECT_EQ(sg->Objects.Val[0].FilePath, (root.path() / "m/.vqd").string());
}

// Writes text to path and reads it back as a document, failing the test on a read error.
SubgraphDoc Doc(const std::string& path, const std::string& text) {
  WriteAll(path, text);
  auto [doc, err] = GetSubgraphConfig(path);
  EXPECT_FALSE(err) << err.Message();
  return *doc;
}

TEST(CreateOrUpdateSubgraphEnv, Targets) {
  TempDir root;
  std::string path = (root.path() / "app/subgraph.yaml").string();

  // No target and no envFile.
  SubgraphDoc bare = Doc(path, kConfig);
  // With neither a target nor an envFile there is nothing to update, and no file is written.
  Err err = CreateOrUpdateSubgraphEnv({{"A", "1"}}, "", bare);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Unable to determine env file to update Env vars. Use \"target-env-file\" flag to provide the path to env "
            "file");

  // A missing target is created with only the given variables.
  std::string target = (root.path() / "new.env").string();
  ASSERT_FALSE(CreateOrUpdateSubgraphEnv({{"A", "1"}, {"B", "two words"}}, target, bare));
  // A value with a space is quoted, keys come in map order, and the new file ends without a
  // newline.
  EXPECT_EQ(ReadAll(target), "A=1\nB=\"two words\"");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set back at once. The expected mode is 0644
  // less the umask: 022 gives 0644, and 077 gives 0600.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));

  // The config's own env file: given variables set on their lines, the rest
  // of its text kept.
  SubgraphDoc withEnv = Doc(path, std::string(kConfig) + "  envFile: .env.app\n");
  // ".env.app" resolves against the config's directory "app", not the working directory.
  EXPECT_EQ(GetSubgraphEnvFilePath(withEnv), (root.path() / "app/.env.app").string());
  WriteAll(root.path() / "app/.env.app", "KEEP=x\nA=old\n");
  ASSERT_FALSE(CreateOrUpdateSubgraphEnv({{"A", "new"}}, "", withEnv));
  // Other lines stay as they were, A is replaced on its own line with its new value quoted, and
  // the trailing newline is kept.
  EXPECT_EQ(ReadAll(root.path() / "app/.env.app"), "KEEP=x\nA=\"new\"\n");

  // An env file that exists but cannot be read as one.
  WriteAll(root.path() / "app/.env.app", "BAD NAME\n");
  // An unparsable line makes the read fail with something other than not-exist, so the update
  // stops and the file is left untouched.
  err = CreateOrUpdateSubgraphEnv({{"A", "1"}}, "", withEnv);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("Error fetching environment variables of subgraph app: Error parsing env file", 0), 0u)
      << err.Message();
  EXPECT_EQ(ReadAll(root.path() / "app/.env.app"), "BAD NAME\n");
}

TEST(WriteSubgraph, FourSpacesAndCommentsSurvive) {
  TempDir root;
  std::string path = (root.path() / "subgraph.yaml").string();
  SubgraphDoc doc = Doc(path,
                        "# the subgraph\n"
                        "kind: Subgraph\n"
                        "version: v2 # current\n"
                        "definition:\n"
                        "  name: app\n"
                        "  generator:\n"
                        "    rootPath: .\n"
                        "  includePaths:\n"
                        "    - metadata\n"
                        "  envMapping:\n"
                        "    APP_URL:\n"
                        "      fromEnv: URL\n");
  // A config read with two-space indentation is written back with four spaces at every level,
  // keeping its head and line comments.
  ASSERT_FALSE(WriteSubgraph(path, doc.Val));
  const std::string golden =
      "# the subgraph\n"
      "kind: Subgraph\n"
      "version: v2 # current\n"
      "definition:\n"
      "    name: app\n"
      "    generator:\n"
      "        rootPath: .\n"
      "    includePaths:\n"
      "        - metadata\n"
      "    envMapping:\n"
      "        APP_URL:\n"
      "            fromEnv: URL\n";
  EXPECT_EQ(ReadAll(path), golden);
  // Reading the output and writing it again gives the same text, so the format holds steady over
  // repeated writes.
  SubgraphDoc back = Doc(path, golden);
  EXPECT_EQ(back.Val.Version.LineComment, "# current");
  EXPECT_EQ(back.Val.Definition.Val.Name.Val, "app");
  ASSERT_FALSE(WriteSubgraph(path, back.Val));
  EXPECT_EQ(ReadAll(path), golden);

  // The parent directory does not exist, so the write fails; only the wrapper's prefix is checked.
  Err err = WriteSubgraph((root.path() / "missing/subgraph.yaml").string(), doc.Val);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("unable to write subgraph config: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace qox::subgraph::subgraph_test
