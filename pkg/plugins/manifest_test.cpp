/*
 * Tests the manifest half of the plugin manager: name checks, validation messages, encode and
 * decode round trips, version order in PluginVersions, and scans of an index clone and of install
 * receipts in a temporary home. Manifests are built as YAML text, so each case changes a valid one
 * only by what it appends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/error/error.h"
#include "pkg/plugins/plugins.h"
#include "tests/support/harness.h"

namespace qox::plugins::manifest_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::TempDir;
using qox::testing::WriteAll;

const std::string kSha(64, 'a');

// extra follows the bin line, so text indented four spaces lands inside the single platform entry.
std::string Manifest(const std::string& name, const std::string& version, const std::string& extra = "") {
  return "name: " + name + "\nversion: " + version + "\nshortDescription: d\nplatforms:\n  - uri: file:///x\n    sha256: " +
         kSha + "\n    selector: linux-amd64\n    bin: x\n" + extra;
}

TEST(Manifest, Names) {
  // Device names are refused whatever their letter case, while COM10 and lpt pass; dots, slashes,
  // spaces and the empty name are refused too.
  for (const char* bad : {"con", "Lpt1", "NUL", "a.b", "", "../x", "a/b", "a b"}) EXPECT_FALSE(IsSafePluginName(bad)) << bad;
  for (const char* good : {"my_plugin-2", "hello", "COM10", "lpt"}) EXPECT_TRUE(IsSafePluginName(good)) << good;
  // Only the dashes after the seven-character prefix turn into underscores: kfv-postgres-x becomes
  // trelvo-kfv_postgres_x.
  EXPECT_EQ(PluginNameToBin("kfv-postgres-x"), "trelvo-kfv_postgres_x");
}

TEST(Manifest, Validation) {
  struct Case {
    std::string yaml, error;  // "" for valid
  } cases[] = {
      {Manifest("p", "1.0.0"), ""},
      {Manifest("p", "1.0.0", "    files:\n      - from: a\n        to: .\n"), ""},
      {Manifest("p", "1.0.0", "    files: []\n"),
       "platform ({URI:file:///x Sha256:" + kSha +
           " Files:[] Selector:linux-amd64 Bin:x}) is badly constructed: `files` is invalid: `files` has to be unspecified or non-empty"},
      {Manifest("p", "1.0.0", "    files:\n      - from: a\n"),
       "platform ({URI:file:///x Sha256:" + kSha +
           " Files:[{From:a To:}] Selector:linux-amd64 Bin:x}) is badly constructed: `files` is invalid: `to` field has to be set"},
      {"name: p\nversion: 1.0.0\nshortDescription: d\nplatforms:\n  - uri: u\n    sha256: " + std::string(64, 'A') +
           "\n    bin: x\n",
       "platform ({URI:u Sha256:" + std::string(64, 'A') + " Files:[] Selector: Bin:x}) is badly constructed: `sha256` value " +
           std::string(64, 'A') + " is not valid, must match pattern ^[a-f0-9]{64}$"},
      {Manifest("con", "1.0.0"), "the plugin name \"con\" is not allowed, must match \"^[\\\\w-]+$\""},
      {Manifest("p", "../x"), "the plugin version \"../x\" is not allowed as a directory name"},
      {Manifest("p", "a/b"), "the plugin version \"a/b\" is not allowed as a directory name"},
      {Manifest("p", "\"..\""), "the plugin version \"..\" is not allowed as a directory name"},
      {Manifest("p", "\"a\\tb\""), "the plugin version \"a\\tb\" is not allowed as a directory name"},
      {"name: p\nversion: 1\nshortDescription: \"a\\nb\"\nplatforms: [{uri: u}]\n", "should not have line breaks in short description"},
      {"name: p\nshortDescription: d\nplatforms: [{uri: u}]\n", "should have a version specified"},
      {"name: p\nversion: 1\nshortDescription: d\n", "should have a platform specified"},
  };
  // Each case must decode, so every expected failure comes from ValidatePlugin and not from the
  // YAML parser.
  for (const auto& c : cases) {
    auto p = DecodePlugin(c.yaml);
    ASSERT_TRUE(p) << c.yaml << p.error().Message();
    Err e = p->ValidatePlugin();
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.yaml;
  }
  // Empty text, and a name that is a list, fail at decode time already.
  EXPECT_FALSE(DecodePlugin(""));
  EXPECT_FALSE(DecodePlugin("name: [a]\n"));
}

TEST(Manifest, ReceiptRoundTripKeepsAbsentFiles) {
  auto p = DecodePlugin(Manifest("p", "v1.0.0") + "homepage: https://h\nhidden: true\n");
  ASSERT_TRUE(p);
  auto text = EncodePlugin(*p);
  ASSERT_TRUE(text);
  // Only set fields are written, in a fixed order, and the platform gets no files key; decoding
  // again gives an equal and valid Plugin.
  EXPECT_EQ(*text, "name: p\nversion: v1.0.0\nshortDescription: d\nhomepage: https://h\nhidden: true\nplatforms:\n"
                   "  - uri: file:///x\n    sha256: " + kSha + "\n    selector: linux-amd64\n    bin: x\n");
  auto back = DecodePlugin(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
  EXPECT_FALSE(back->ValidatePlugin());
}

TEST(Manifest, Versions) {
  Plugin latest;
  latest.Version = "latest";
  latest.ParseVersion();
  // latest is not a semver version and parses as 0.0.0-dev, which sorts below 0.0.1.
  EXPECT_EQ(latest.ParsedVersion.String(), "0.0.0-dev");
  Plugin release;
  release.Version = "0.0.1";
  release.ParseVersion();
  EXPECT_LT(latest.ParsedVersion, release.ParsedVersion);

  PluginVersions pv;
  for (const char* v : {"v1.2.0", "1.2.0", "latest", "1.10.0", "1.2.0-rc.1"}) {
    Plugin p;
    p.Name = "x";
    p.Version = v;
    p.ParseVersion();
    Err e = pv.Append(p);
    // v1.2.0 came first, so 1.2.0, the same version, is the duplicate that is refused.
    if (std::string(v) == "1.2.0") EXPECT_EQ(e.Message(), "found duplicate versions for plugin x - 1.2.0");
    else EXPECT_FALSE(e) << v;
  }
  std::vector<std::string> order;
  for (const auto& v : pv.Index) order.push_back(v.Original());
  // Index is in semver order, not insertion order: the pre-release comes before its release, and
  // 1.10.0 after 1.2.0. Original() gives the parsed text, which is 0.0.0-dev for latest.
  EXPECT_EQ(order, (std::vector<std::string>{"0.0.0-dev", "1.2.0-rc.1", "v1.2.0", "1.10.0"}));
  EXPECT_EQ(pv.Newest().Version, "1.10.0");
  // A partial 1.2 finds v1.2.0 rather than its pre-release; a version absent from the index finds
  // nothing.
  EXPECT_EQ(Search(pv.Index, *semver::Version::Parse("1.2"))->Original(), "v1.2.0");
  EXPECT_FALSE(Search(pv.Index, *semver::Version::Parse("2.0.0")));
}

TEST(Manifest, IndexScanAndReceipts) {
  TempDir home;
  auto c = New((home.path() / "plugins").string());
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->Prepare());
  fs::path idx = c->Paths.IndexPluginsPath();

  // No clone: listing fails resolving the directory, a lookup is not-found.
  EXPECT_TRUE(c->ListPlugins().error().Message().starts_with("lstat " + idx.string() + ": no such file"));
  auto missing = c->LoadPluginByName("x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));

  // The listing below keeps only a.yaml for x: b.yaml repeats its version, c.YAML, d.yml and the
  // .txt file are not taken as manifests, and the link e.yaml adds nothing. y is found two levels
  // down, and the broken and invalid files are skipped without failing the listing.
  WriteAll(idx / "x" / "a.yaml", Manifest("x", "v1.2.0"));
  WriteAll(idx / "x" / "b.yaml", Manifest("x", "1.2.0"));  // the same version: skipped
  WriteAll(idx / "x" / "c.YAML", Manifest("x", "3.0.0"));
  WriteAll(idx / "x" / "d.yml", Manifest("x", "4.0.0"));
  WriteAll(idx / "elsewhere.txt", Manifest("x", "5.0.0"));
  fs::create_symlink(idx / "x" / "a.yaml", idx / "x" / "e.yaml");
  WriteAll(idx / "sub" / "deeper" / "y.yaml", Manifest("y", "0.1.0"));
  WriteAll(idx / "broken.yaml", "name: [\n");
  WriteAll(idx / "invalid.yaml", Manifest("z", "1.0.0", "    files: []\n"));

  auto all = c->ListPlugins();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  ASSERT_EQ(all->at("x").Index.size(), 1u);
  EXPECT_EQ(all->at("x").Newest().Version, "v1.2.0");
  EXPECT_EQ(all->at("y").Newest().Version, "0.1.0");
  EXPECT_EQ(c->LoadPluginByName("y")->Newest().Name, "y");
  // z's only manifest failed validation, so z counts as not existing; an unsafe name gets its own
  // message.
  EXPECT_TRUE(IsNotExist(c->LoadPluginByName("z").error()));
  EXPECT_EQ(c->LoadPluginByName("../x").error().Message(), "plugin name \"../x\" not allowed");

  // Receipts: keyed by the name inside; one bad receipt fails the listing.
  EXPECT_TRUE(c->ListInstalledPlugins()->empty());
  const Plugin& y = all->at("y").Newest();
  // The receipt is written under the name other, yet it is listed as y; v0.1.0 does not count as
  // the installed 0.1.0.
  ASSERT_FALSE(c->StoreManifest(y, c->Paths.PluginInstallReceiptPath("other")));
  EXPECT_EQ(*c->ListInstalledPlugins(), (std::map<std::string, std::string>{{"y", "0.1.0"}}));
  EXPECT_TRUE(*c->CheckIfPluginInstalled("y", "0.1.0"));
  EXPECT_FALSE(*c->CheckIfPluginInstalled("y", "v0.1.0"));
  // A receipt with only a name fails validation, and the message names the receipt's path.
  WriteAll(fs::path(c->Paths.InstallReceiptsPath()) / "bad.yaml", "name: bad\n");
  auto bad = c->ListInstalledPlugins();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("failed to parse plugin install receipt " + c->Paths.InstallReceiptsPath() +
                                                "/bad.yaml: plugin manifest validation error: "))
      << bad.error().Message();
}

}  // namespace
}  // namespace qox::plugins::manifest_test
