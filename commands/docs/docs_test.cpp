/*
 * Tests the docs command: its flags and run parts reach the options, each output form writes one
 * page per visible command and none for hidden ones, mdx and rest pages carry their front matter,
 * links and examples, and each page is replaced through a temporary file renamed over it. Runs
 * happen in-process in a sandbox with the update notification switched off. The rename test sets
 * the fsutil::detail::beforeRename hook so it can inspect every temporary file just before that
 * file replaces its page.
 */
#include "commands/docs/docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "pkg/fsutil/atomicfile.h"
#include "tests/support/in_process.h"

namespace qox::commands::docs::docs_test {
namespace {

using namespace qox::testing;

// A fake runF takes the place of runDocs, so no pages are written and the captured options show
// the defaults ("mdx", "docs") or the flag values.
TEST(DocsCmd, Flags) {
  struct Case {
    std::vector<std::string> args;
    std::string type, directory;
  };
  for (const Case& c :
       {Case{{"docs"}, "mdx", "docs"}, Case{{"docs", "--type", "man", "--directory", "out/man"}, "man", "out/man"}}) {
    DocsOptions got;
    CallResult r = CallWith(
        {"docs"},
        [&](qox::context::ExecutionContext& ec) {
          // A null root copy is enough here because the fake runF never reads Tree.
          return NewCmdDocs(ec, nullptr, [&](const DocsOptions& o) {
            got = o;
            return Err();
          });
        },
        c.args);
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(got.Type, c.type);
    EXPECT_EQ(got.Directory, c.directory);
    // Op is the operation name the run parts carry: program, command and the RunE suffix.
    EXPECT_EQ(got.Run.Op, "command: qox docs.RunE");
    EXPECT_TRUE(got.Run.Logger);
  }
}

// File names in dir without their extension.
std::set<std::string> Pages(const fs::path& dir, const std::string& ext) {
  std::set<std::string> names;
  // Not recursive, and the extension must match exactly, so "qox.mdx" counts for ".mdx" but a file
  // in a subdirectory does not.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ext) names.insert(e.path().stem().string());
  }
  return names;
}

class Docs : public ::testing::Test {
 protected:
  // Keeps the update notification off the error stream, so the message check can compare the whole
  // text.
  void SetUp() override { box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false"; }
  Sandbox box;
};

TEST_F(Docs, MdxPagesOfTheVisibleCommands) {
  CallResult r = Call(box, {"docs"});
  ASSERT_FALSE(r.error) << r.err;
  // The only message names the form and the directory, each in brackets.
  EXPECT_EQ(Messages(r.err), "[mdx] docs generated in [docs]\n");
  std::set<std::string> pages = Pages(box.At("docs"), ".mdx");
  for (const char* page : {"qox", "qox_context", "qox_context_get", "qox_context_set-current-context", "qox_doctor",
                           "qox_console", "qox_run", "qox_version"}) {
    EXPECT_TRUE(pages.contains(page)) << page;
  }
  // Hidden commands get no page and no link.
  for (const char* page : {"qox_docs", "qox_internal", "qox_completion", "qox_help"}) {
    EXPECT_FALSE(pages.contains(page)) << page;
  }
  std::string root = box.ReadFile("docs/qox.mdx");
  EXPECT_TRUE(
      root.starts_with("---\nsidebar_label: qox\nsidebar_position: 1\n"
                       "description: QOX Command Line Interface using the QOX CLI\n"
                       "keywords:\n  - trelvo\n  - QOX\n  - docs\n  - CLI\n---\n\n# QOX CLI: qox\n\n"))
      << root;
  // Hidden commands must also be left out of the parent's list of links, not just denied a page.
  EXPECT_EQ(root.find("/cli/commands/qox_internal"), std::string::npos);
  EXPECT_EQ(root.find("/cli/commands/qox_docs"), std::string::npos);
  EXPECT_NE(root.find("- [qox context](/cli/commands/qox_context) - Perform context operations\n"), std::string::npos);

  std::string get = box.ReadFile("docs/qox_context_get.mdx");
  EXPECT_NE(get.find("  - qox context get\n---\n"), std::string::npos) << get;
  // The example's lines lose one leading blank; flags lose their indent.
  EXPECT_NE(get.find("## Examples\n\n```bash\n# Get the Project name set in the context\n qox context get project\n"),
            std::string::npos)
      << get;
  // Flags sit in a sass code block with their indent removed, so a line starts with the short
  // flag.
  EXPECT_NE(get.find("```sass\n-c, --context string"), std::string::npos) << get;
  EXPECT_NE(get.find("-h, --help "), std::string::npos) << get;
  EXPECT_NE(get.find("## Options inherited from parent operations\n\n```sass\n--log-level string"), std::string::npos)
      << get;
  EXPECT_TRUE(
      get.ends_with("## Parent operation\n\n- [qox context](/cli/commands/qox_context) - Perform context "
                    "operations\n"))
      << get;

  // Positions grow depth first in name order; the page of a child that comes
  // later in that order has a larger number.
  auto position = [&](const std::string& page) {
    std::string text = box.ReadFile("docs/" + page + ".mdx");
    size_t at = text.find("sidebar_position: ");
    // The 18 skips the text "sidebar_position: ", and stoi stops at the newline after the number.
    return std::stoi(text.substr(at + 18));
  };
  EXPECT_LT(position("qox_context"), position("qox_context_create-context"));
  EXPECT_LT(position("qox_context_unset"), position("qox_doctor"));
  // create-context is the first child of context in name order, so it takes the very next
  // position.
  EXPECT_EQ(position("qox_context") + 1, position("qox_context_create-context"));
}

TEST_F(Docs, EveryTypeWritesOnePagePerVisibleCommand) {
  // The mdx run sets the expected page names, and every other form must produce the same set.
  ASSERT_FALSE(Call(box, {"docs", "--directory", "out/mdx"}).error);
  std::set<std::string> want = Pages(box.At("out/mdx"), ".mdx");
  // More than ten pages keeps two empty directories from comparing equal and passing.
  ASSERT_GT(want.size(), 10u);

  for (auto [type, ext] : {std::pair{"md", ".md"}, {"yaml", ".yaml"}, {"rest", ".rst"}}) {
    std::string dir = std::string("out/") + type;
    CallResult r = Call(box, {"docs", "--type", type, "--directory", dir});
    ASSERT_FALSE(r.error) << type << r.err;
    EXPECT_EQ(Pages(box.At(dir), ext), want) << type;
  }
  CallResult man = Call(box, {"docs", "--type", "man", "--directory", "out/man"});
  ASSERT_FALSE(man.error) << man.err;
  std::set<std::string> manPages;
  // Both sets map '-' to '_' before comparing, so a difference in those two characters does not
  // count between man pages and the others.
  for (std::string name : Pages(box.At("out/man"), ".3")) {
    std::replace(name.begin(), name.end(), '-', '_');
    manPages.insert(name);
  }
  std::set<std::string> wantMan;
  for (std::string name : want) {
    std::replace(name.begin(), name.end(), '-', '_');
    wantMan.insert(name);
  }
  EXPECT_EQ(manPages, wantMan);

  std::string rootRst = box.ReadFile("out/rest/qox.rst");
  EXPECT_TRUE(
      rootRst.starts_with(".. meta::\n   :description: QOX Command Line Interface using the QOX CLI\n"
                          "   :keywords: trelvo, QOX, docs, CLI\n\n.. _qox:\n\nQOX CLI: qox\n------------\n\n"))
      << rootRst;
  // In rest, a child link is a :ref: to the page's label, followed by a tab and the short text.
  EXPECT_NE(rootRst.find("* :ref:`qox context <qox_context>` \t - Perform context operations\n"), std::string::npos);
  std::string get = box.ReadFile("out/rest/qox_context_get.rst");
  EXPECT_NE(get.find("   :keywords: trelvo, QOX, docs, CLI, qox context get\n"), std::string::npos) << get;
  // The example sits in a literal block indented three spaces, and the command line keeps its own
  // extra leading space.
  EXPECT_NE(get.find("::\n\n   # Get the Project name set in the context\n    qox context get project\n"),
            std::string::npos)
      << get;
}

// Pages are rewritten whole: each is written beside its old version and
// renamed over it, so that an interrupt at any point leaves every page old
// or new, never cut.
TEST_F(Docs, EachPageIsReplacedWhole) {
  for (auto [type, ext] : {std::pair{"mdx", ".mdx"}, {"md", ".md"}, {"yaml", ".yaml"}, {"rest", ".rst"}, {"man", ".3"}}) {
    SCOPED_TRACE(type);
    const std::string dir = std::string("out/") + type;
    ASSERT_FALSE(Call(box, {"docs", "--type", type, "--directory", dir}).error);
    std::map<std::string, std::string> pages;  // page -> its content
    for (const std::string& page : Pages(box.At(dir), ext)) {
      const std::string rel = dir + "/" + page + ext;
      pages[page + ext] = box.ReadFile(rel);
      // Each page is overwritten with a marker so the hook can see that the old file is still in
      // place at rename time.
      box.WriteFile(rel, "old page\n");
    }
    ASSERT_GT(pages.size(), 10u);

    std::set<std::string> renamed;
    fsutil::detail::beforeRename = [&](const std::string& tmp) {
      // ".<page>.tmp-XXXXXX", beside the page, which is still the old one.
      const std::string name = fs::path(tmp).filename().string();
      // Strips the leading dot and the ".tmp-" suffix, so ".qox.mdx.tmp-ab12cd" gives "qox.mdx".
      const std::string page = name.substr(1, name.rfind(".tmp-") - 1);
      ASSERT_TRUE(pages.contains(page)) << name;
      EXPECT_EQ(box.ReadFile(dir + "/" + page), "old page\n") << page;
      renamed.insert(page);
    };
    CallResult r = Call(box, {"docs", "--type", type, "--directory", dir});
    // The hook is reset before the asserts, so a failing assert cannot leave it set for the next
    // form.
    fsutil::detail::beforeRename = nullptr;
    ASSERT_FALSE(r.error) << r.err;
    // Every page went through a temporary file, not only some of them.
    EXPECT_EQ(renamed.size(), pages.size());
    // The second run reproduces the first run's content exactly, so output is the same on every
    // run.
    for (const auto& [page, content] : pages) EXPECT_EQ(box.ReadFile(dir + "/" + page), content) << page;
  }
}

}  // namespace
}  // namespace qox::commands::docs::docs_test
