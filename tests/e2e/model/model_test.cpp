// The model, command, relationship and connector-link commands on the built
// binary: the embedded tool writes the metadata and reports on standard
// output, the command adds its hint on standard error, and what the tool
// wrote is what a local build sends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/types/record.h"
#include "pkg/yaml/node.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"

namespace qox::testing::model_test {
namespace {

namespace fs = std::filesystem;

// Runs the built qox binary in a sandbox seeded with a copy of the testdata project, and checks
// each run's exit status, standard output, standard error and the metadata directory. SetUp copies
// the project before any run, and Files snapshots the metadata directory so that a test can
// compare it before and after a run to show nothing changed. The last test feeds the written files
// to a local build against a fake control plane and matches each document against what was sent.
const fs::path kModelTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/model/testdata";
// Checked with ends_with, so other lines may come before it on standard error; with --context the
// hint gains that flag.
const std::string kBuildHint = "HINT Build the Supergraph for local Engine: qox supergraph build local\n";

class MetadataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kModelTestdata / "project", box.work(), fs::copy_options::recursive);
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    // Only the top level of the directory is read; the std::map orders files by name, so two
    // snapshots compare equal only if every name and content matches.
    for (const auto& e : fs::directory_iterator(box.At("app/metadata"))) out[e.path().filename().string()] = ReadAll(e.path());
    return out;
  }
  Sandbox box;
};

TEST_F(MetadataCommands, ModelAddWritesTheGoldenFilesThenSkipsThem) {
  RunResult r = box.Run({"model", "add", "mydb", "*", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadAll(kModelTestdata / "golden/add_model.report"));
  EXPECT_TRUE(r.err.ends_with(kBuildHint)) << r.err;
  for (const char* f : {"Album.vqd", "Artist.vqd", "mydb-types.vqd"})
    EXPECT_EQ(ReadAll(box.At("app/metadata") / f), ReadAll(kModelTestdata / "golden" / f)) << f;

  // The snapshot after the first add: the second add must leave every file byte for byte as it
  // was.
  auto before = Files();
  RunResult again = box.Run({"model", "add", "mydb", "*", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "Skipped collection \"Album\": tracked by Model \"Album\"\n"
            "Skipped collection \"Artist\": tracked by Model \"Artist\"\n");
  EXPECT_EQ(Files(), before);
}

// A link whose schema offers count collections, each over an object type of
// its own.
std::string LinkOfManyCollections(int count) {
  const std::string link = ReadAll(kModelTestdata / "project/app/metadata/mydb.vqd");
  // Both markers must be present, object_types before functions: the text between them, the
  // original types and collections, is dropped and replaced.
  const size_t types = link.find("      object_types:\n"), functions = link.find("      functions:\n");
  std::string objects = "      object_types:\n", collections = "      collections:\n";
  for (int i = 0; i < count; ++i) {
    // For count 2 this gives Item1000 and Item1001, each with an object type holding one Int field
    // Id and a collection of that type.
    std::string name = "Item" + std::to_string(1000 + i);
    objects += "        " + name + ":\n          fields:\n            Id: {type: {type: named, name: Int}}\n";
    collections += "        - name: " + name + "\n          arguments: {}\n          type: " + name +
                   "\n          uniqueness_constraints: {}\n          foreign_keys: {}\n";
  }
  return link.substr(0, types) + objects + collections + link.substr(functions);
}

// Ended while its files are being put in place, on a disk slow enough that
// this outlasts qox's grace for a child (300 links of 15 ms): the tool told
// qox that its commit is under way, qox lets it finish, and every model is
// written, with no staged file left.
TEST_F(MetadataCommands, ModelAddEndedDuringTheCommitFinishesIt) {
  constexpr int kModels = 300;
  box.WriteFile("app/metadata/mydb.vqd", LinkOfManyCollections(kModels));
  // With 300 models this is about 4.5 s of renames.
  box.env["TRELVO_QOX_TEST_SLOW_RENAME"] = "15";
  auto models = [&] {
    int n = 0;
    // Counts only the generated Item files; the bool adds as 0 or 1.
    for (const auto& e : fs::directory_iterator(box.At("app/metadata"))) n += e.path().filename().string().starts_with("Item");
    return n;
  };
  bool sent = false;
  RunResult r = box.RunWhile({"model", "add", "mydb", "*", "--subgraph", "app/subgraph.yaml"}, [&](pid_t qox) {
    // The first file in place: the commit has begun.
    if (!PollFor([&] { return models() > 0; })) return;
    sent = kill(qox, SIGTERM) == 0;
  });
  ASSERT_TRUE(sent) << r.err;
  // The run still reports failure after being ended, although the commit it let finish wrote all
  // 300 models.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(models(), kModels);
  int staged = 0;
  // Staged files are looked for anywhere under the work directory, not only in metadata.
  for (const auto& e : fs::recursive_directory_iterator(box.work()))
    staged += e.path().filename().string().find(".staged-") != std::string::npos;
  EXPECT_EQ(staged, 0);
}

TEST_F(MetadataCommands, ALiteralPatternThatSelectsNothingFailsWithoutHint) {
  // With literal matching "Al*" is an exact collection name, which the link does not have.
  RunResult r = box.Run({"model", "add", "mydb", "Al*", "--pattern", "literal", "--subgraph", "app/subgraph.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Messages(r.err).find("error adding model: exit status 1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("HINT"), std::string::npos) << r.err;
  // The metadata directory still holds only the one file it started with.
  EXPECT_EQ(Files().size(), 1u);
}

// The shared types file, which the tool appends to after writing Album's
// own file, cannot be written: the run fails with no file written.
TEST_F(MetadataCommands, AFileThatCannotBeWrittenStopsTheAddBeforeAnyFileIsWritten) {
  box.WriteFile("app/metadata/mydb-types.vqd", "");
  // The empty file made read-only for its owner: the snapshot below already includes it.
  fs::permissions(box.At("app/metadata/mydb-types.vqd"), fs::perms::owner_read);
  auto before = Files();
  RunResult r = box.Run({"model", "add", "mydb", "*", "--subgraph", "app/subgraph.yaml"});
  EXPECT_EQ(r.status, 1);
  // The tool's report goes to standard output, so its error is looked for there.
  EXPECT_NE(r.out.find("mydb-types.vqd: permission denied"), std::string::npos) << r.out;
  EXPECT_EQ(Files(), before);
}

TEST_F(MetadataCommands, CommandLinesRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Each expected text need only appear somewhere in standard error; the escaped quotes match
  // quoted names as the parser reports them.
  for (const Case& c : std::vector<Case>{
           {{"model", "add", "mydb"}, "Expected 2 arguments \\\"connector-link-name\\\" and \\\"collection-name\\\""},
           {{"model", "update"}, "Expected 1 argument \\\"model-name\\\""},
           {{"command", "add", "a", "b", "c"}, "Expected 2 arguments \\\"connector-link-name\\\" and \\\"procedure/function-name\\\""},
           {{"model", "update", "Album", "--pattern", "Glob"}, "Invalid pattern. Accepted values are `glob` or `literal`"},
           {{"relationship", "add", "mydb", "Album", "--fk-name", "x"}, "fk-collection"},
           {{"model", "add", "mydb", "*", "--context", "x", "--ci"}, "context"},
           {{"model", "add", "mydb", "*", "--ci"}, "--subgraph"},
       }) {
    std::string line;
    // A readable form of the command, used only in failure messages.
    for (const auto& a : c.args) line += " " + a;
    RunResult r = box.Run(c.args);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.out, "") << line;
  }
  // No refused command wrote any file.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(MetadataCommands, RelationshipsCommandsAndTheContextHint) {
  // Relationships come from foreign keys between tracked collections, so the models are added
  // first.
  ASSERT_EQ(box.Run({"model", "add", "mydb", "*", "--subgraph", "app/subgraph.yaml"}).status, 0);
  RunResult r = box.Run({"relationship", "add", "mydb", "Album", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Added Relationship \"artist\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Added Relationship \"albums\""), std::string::npos) << r.out;

  // Both contexts name the same subgraph, relative to the .trelvo directory; default is the
  // current one.
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      subgraph: ../app/subgraph.yaml\n    staging:\n      subgraph: ../app/subgraph.yaml\n");
  // No --subgraph: the staging context supplies it, and the hint repeats the context flag.
  RunResult cmd = box.Run({"command", "add", "mydb", "*", "--context", "staging"});
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_NE(cmd.out.find("(function \"artist_count\")"), std::string::npos);
  EXPECT_NE(cmd.out.find("(procedure \"insert_album\")"), std::string::npos);
  EXPECT_TRUE(cmd.err.ends_with("HINT Build the Supergraph for local Engine: qox supergraph build local --context staging\n"))
      << cmd.err;
  // The context's subgraph taken implicitly: the hint has no flag.
  RunResult update = box.Run({"command", "update", "*"});
  ASSERT_EQ(update.status, 0) << update.err;
  // Commands just added match the link, so update reports each as up to date, in this order.
  EXPECT_EQ(update.out, "Command \"ArtistCount\" is up to date\nCommand \"InsertAlbum\" is up to date\n");
  EXPECT_TRUE(update.err.ends_with(kBuildHint)) << update.err;
}

// The documents as plain JSON values.
std::vector<nlohmann::json> Documents(const fs::path& file) {
  std::vector<nlohmann::json> out;
  yaml::Stream s = yaml::ParseStream(ReadAll(file));
  for (const auto& doc : s.Documents) {
    // Each YAML document is read into a record value, written as JSON and parsed again, so
    // comparison is by structure, not by key order or formatting.
    types::Value v;
    EXPECT_EQ(types::ReadYAML(doc, v), nullptr);
    auto json = types::WriteJSON(v);
    EXPECT_TRUE(json.has_value());
    out.push_back(nlohmann::json::parse(*json));
  }
  return out;
}

TEST_F(MetadataCommands, AddResourcesThenALocalBuildSendsEveryDocumentAsWritten) {
  // The supergraph lists only the one subgraph the add wrote into.
  box.WriteFile("supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n");
  RunResult r = box.Run({"connector-link", "add-resources", "mydb", "--subgraph", "app/subgraph.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with(kBuildHint)) << r.err;

  FakeControlPlane cp;
  // A canned answer, so the build can finish without a real control plane.
  cp.OnData("GenerateMetadataArtifacts", ArtifactsAnswer("e30=", "e30=", "e30=", {}));
  cp.Start();
  box.env.merge(cp.Env());
  box.env["TRELVO_QOX_PAT"] = "build-token-1234";
  RunResult build = box.Run({"supergraph", "build", "local", "--supergraph", "supergraph.yaml", "--no-prompt"});
  ASSERT_EQ(build.status, 0) << build.err;
  auto reqs = cp.Requests("GenerateMetadataArtifacts");
  ASSERT_EQ(reqs.size(), 1u);
  // The metadata arrives as a JSON string inside the request variables; the objects of every
  // subgraph are gathered into one list.
  nlohmann::json md = nlohmann::json::parse(reqs[0].variables["metadata_raw_json"].get<std::string>());
  std::vector<nlohmann::json> sent;
  for (const auto& sg : md["subgraphs"])
    for (const auto& o : sg["objects"]) sent.push_back(o);

  size_t checked = 0;
  for (const auto& [name, text] : Files()) {
    // The connector link was in the project before the add, so only the written files are checked.
    if (name == "mydb.vqd") continue;
    for (const auto& doc : Documents(box.At("app/metadata") / name)) {
      ++checked;
      // Each written document must be among those sent; extra sent objects are not a failure.
      EXPECT_NE(std::find(sent.begin(), sent.end(), doc), sent.end()) << name << ": " << doc.dump();
    }
  }
  // A lower bound, so a run that wrote or read no documents cannot pass with nothing checked.
  EXPECT_GE(checked, 20u);
}

}  // namespace
}  // namespace qox::testing::model_test
