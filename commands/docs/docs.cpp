/*
 * Builds the hidden `docs` command and generates reference pages from a copy of the command tree
 * handed in when the command is built. Each run clones that copy, so help commands and flags added
 * while rendering never touch the stored tree. md, man and yaml output come from the cli library's
 * generators. mdx and rest pages are built here, one atomically written file per command, children
 * before parents. mdx sidebar positions come from a file-level map that generate refills before
 * each mdx run.
 */
#include "commands/docs/docs.h"

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "commands/common/flags.h"
#include "pkg/cli/doc.h"
#include "pkg/config/store.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"

namespace qox::commands::docs {

using interror::E;

namespace {

// A page's link target, given the command's path and reference name.
using LinkHandler = std::function<std::string(const std::string& path, const std::string& refName)>;

// Sidebar positions of the "mdx" pages: command path -> position, in
// depth-first name order from the root (1).
std::map<std::string, int> sidebarPositions;
int sidebarCounter = 0;

void fillSidebarPositions(const cli::Command& cmd) {
  // Numbering is pre-order: the root gets 1, its first child 2, that child's first child 3, and so
  // on down before the next sibling.
  sidebarPositions[cmd.CommandPath()] = ++sidebarCounter;
  for (const cli::Command* c : cmd.Commands()) fillSidebarPositions(*c);
}

std::string longOrShort(const cli::Command& cmd) { return cmd.Long.empty() ? cmd.Short : cmd.Long; }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // getline drops a final empty line, so one is added when text ends with a newline; for example,
  // "a\nb\n" gives [a, b, ""], while "" gives [].
  if (!text.empty() && text.back() == '\n') lines.push_back("");
  return lines;
}

// Every line of a flag listing with one leading run of n blanks removed.
std::string dedent(const std::string& listing, size_t n) {
  // Only lines that start with n spaces lose them, and every output line ends in a newline; for
  // example, n=2 turns "  --x" into "--x\n" and leaves " -y" as " -y\n".
  std::string run(n, ' '), out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(run)) line.erase(0, n);
    out += line + "\n";
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// A page is written whole: an interrupt leaves the old page or the new one.
Err writePage(const std::string& path, const std::string& content) { return fsutil::WriteFileAtomic(path, content); }

// ---- Markdown-X pages for the documentation site

Err genMarkdownXCustom(cli::Command& cmd, std::ostream& w, const LinkHandler& link) {
  // The help command and flag are set up before the flags and children are read below, so the page
  // includes them.
  cmd.InitDefaultHelpCmd();
  cmd.InitDefaultHelpFlag();
  const std::string path = cmd.CommandPath();
  const bool isRoot = !cmd.HasParent();
  auto pos = sidebarPositions.find(path);
  w << "---\n";
  w << Sprintf("sidebar_label: %s\n", path);
  w << Sprintf("sidebar_position: %d\n", pos == sidebarPositions.end() ? 0 : pos->second);
  w << Sprintf("description: %s using the QOX CLI\n", cmd.Short);
  w << "keywords:\n  - trelvo\n  - QOX\n  - docs\n  - CLI\n";
  if (!isRoot) w << Sprintf("  - %s\n", path);
  w << "---\n\n";
  w << Sprintf("# QOX CLI: %s\n\n", path) << cmd.Short << ".\n\n";
  w << "## Synopsis\n\n";
  if (isRoot) w << "```\n\n" << longOrShort(cmd) << "\n\n```\n\n";
  else w << longOrShort(cmd) << "\n\n";
  if (cmd.Runnable()) w << "```bash\n" << cmd.UseLine() << "\n```\n\n";
  if (!cmd.Aliases.empty()) w << "**Alias:** " << joined(cmd.Aliases) << "\n\n";
  if (!cmd.Example.empty()) {
    w << "## Examples\n\n```bash\n";
    // A trailing newline in Example yields one blank line before the closing fence, and each line
    // loses at most one leading space.
    for (std::string line : splitLines(cmd.Example)) {
      if (line.starts_with(' ')) line.erase(0, 1);
      w << line << "\n";
    }
    w << "```\n\n";
  }
  if (auto children = cli::AvailableChildren(cmd); !children.empty()) {
    w << "## Available operations\n\n";
    for (cli::Command* c : children) {
      w << Sprintf("- [%s](%s) - %s\n", c->CommandPath(), link(c->CommandPath(), cli::ReferenceName(*c)), c->Short);
    }
    w << "\n";
  }
  if (cli::FlagSet local = cmd.LocalFlags(); local.HasAvailableFlags()) {
    // Local flag usages lose 2 leading blanks per line and inherited ones 6, and only on lines
    // that start with that many.
    w << "## Options\n\n```sass\n" << dedent(local.FlagUsages(), 2) << "```\n\n";
  }
  if (cli::FlagSet inherited = cmd.InheritedFlags(); inherited.HasAvailableFlags()) {
    w << "## Options inherited from parent operations\n\n```sass\n" << dedent(inherited.FlagUsages(), 6) << "```\n\n";
  }
  if (cli::Command* p = cmd.Parent()) {
    w << "## Parent operation\n\n";
    w << Sprintf("- [%s](%s) - %s\n", p->CommandPath(), link(p->CommandPath(), cli::ReferenceName(*p)), p->Short);
  }
  w.flush();
  // The stream state is checked once, at the end, so any failed insertion above surfaces here as a
  // generic write error.
  if (!w) return E("commands.genMarkdownXCustom", "write error");
  return {};
}

Err genMarkdownXTreeCustom(cli::Command& cmd, const std::string& dir, const std::string& filePrefix,
                           const LinkHandler& link) {
  const std::string op = "commands.genMarkdownXTreeCustom";
  // Children are written first, so a failure in any subtree stops before this command's own page;
  // pages already written stay on disk.
  for (cli::Command* c : cli::AvailableChildren(cmd)) {
    if (Err err = genMarkdownXTreeCustom(*c, dir, filePrefix, link)) return err;
  }
  // The file is the reference name plus .mdx inside dir, and filePrefix (empty when called from
  // generate) goes ahead of the page text.
  std::string file = fsutil::JoinClean(dir, cli::ReferenceName(cmd) + ".mdx");
  std::ostringstream page;
  page << filePrefix;
  if (Err err = genMarkdownXCustom(cmd, page, link)) return E(op, err);
  if (Err err = writePage(file, page.str())) return E(op, err);
  return {};
}

// ---- reStructuredText pages

std::string indent(const std::string& text, const std::string& by) {
  std::string out;
  std::vector<std::string> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    // Blank lines get no indent; for example, indent("a\n\nb", "  ") gives "  a\n\n  b".
    if (!lines[i].empty()) out += by;
    out += lines[i];
  }
  return out;
}

Err genReSTCustom(cli::Command& cmd, std::ostream& w, const std::string& titlePrefix, const LinkHandler& link) {
  cmd.InitDefaultHelpCmd();
  cmd.InitDefaultHelpFlag();
  const std::string path = cmd.CommandPath();
  const std::string ref = cli::ReferenceName(cmd);
  const bool isRoot = !cmd.HasParent();
  w << ".. meta::\n";
  w << Sprintf("   :description: %s using the QOX CLI\n", cmd.Short);
  w << "   :keywords: trelvo, QOX, docs, CLI" << (isRoot ? "" : ", " + path) << "\n\n";
  w << ".. _" << ref << ":\n\n";
  std::string title = titlePrefix + path;
  // The underline is as long as the title; for example, "QOX CLI: qox context" (20 characters)
  // gets 20 dashes.
  w << title << "\n" << std::string(title.size(), '-') << "\n\n";
  w << cmd.Short << ".\n\n";
  w << "Synopsis\n~~~~~~~~\n\n";
  // The root's long text follows a literal-block marker directly, while a child's is prose ending
  // in a period.
  if (isRoot) w << "::\n" << longOrShort(cmd);
  else w << "\n" << longOrShort(cmd) << ".";
  w << "\n\n";
  if (cmd.Runnable()) w << "::\n\n  " << cmd.UseLine() << "\n\n";
  if (!cmd.Aliases.empty()) w << "Alias: " << joined(cmd.Aliases) << "\n\n";
  if (!cmd.Example.empty()) w << "Examples\n~~~~~~~~\n\n::\n\n" << indent(cmd.Example, "  ") << "\n\n";
  if (cli::FlagSet local = cmd.LocalFlags(); !local.Empty()) {
    w << "Options\n~~~~~~~\n\n::\n\n" << local.FlagUsages() << "\n";
  }
  if (cli::FlagSet inherited = cmd.InheritedFlags(); !inherited.Empty()) {
    // The 38 tildes match the length of the heading text above them.
    w << "Options inherited from parent commands\n" << std::string(38, '~') << "\n\n::\n\n"
      << inherited.FlagUsages() << "\n";
  }
  auto children = cli::AvailableChildren(cmd);
  // SEE ALSO is left out only for a root with no children; the parent, when there is one, is
  // listed before the children.
  if (cmd.HasParent() || !children.empty()) {
    w << "SEE ALSO\n~~~~~~~~\n\n";
    if (cli::Command* p = cmd.Parent()) {
      w << Sprintf("* %s \t - %s\n", link(p->CommandPath(), cli::ReferenceName(*p)), p->Short);
    }
    for (cli::Command* c : children) {
      w << Sprintf("* %s \t - %s\n", link(c->CommandPath(), cli::ReferenceName(*c)), c->Short);
    }
    w << "\n";
  }
  w.flush();
  if (!w) return E("commands.genReSTCustom", "write error");
  return {};
}

Err genReSTTreeCustom(cli::Command& cmd, const std::string& dir, const std::string& titlePrefix,
                      const std::string& filePrefix, const LinkHandler& link) {
  const std::string op = "commands.genReSTTreeCustom";
  for (cli::Command* c : cli::AvailableChildren(cmd)) {
    if (Err err = genReSTTreeCustom(*c, dir, titlePrefix, filePrefix, link)) return err;
  }
  std::string file = fsutil::JoinClean(dir, cli::ReferenceName(cmd) + ".rst");
  std::ostringstream page;
  page << filePrefix;
  if (Err err = genReSTCustom(cmd, page, titlePrefix, link)) return E(op, err);
  if (Err err = writePage(file, page.str())) return E(op, err);
  return {};
}

Err generate(cli::Command& root, const DocsOptions& o) {
  // md, man and yaml go straight to the cli library's tree generators; man pages use the given
  // header and join command paths with "-".
  if (o.Type == "md") return cli::GenMarkdownTree(root, o.Directory);
  if (o.Type == "man") {
    cli::ManOptions opts;
    opts.Header.Title = "TRELVO";
    opts.Header.Section = "3";
    opts.CommandSeparator = "-";
    return cli::GenManTree(root, o.Directory, opts);
  }
  if (o.Type == "yaml") return cli::GenYamlTree(root, o.Directory);
  if (o.Type == "mdx") {
    // The sidebar map and counter are reset and refilled on each mdx run, so positions start again
    // at 1 from this tree's root.
    sidebarPositions.clear();
    sidebarCounter = 0;
    fillSidebarPositions(root);
    return genMarkdownXTreeCustom(root, o.Directory, "", [](const std::string&, const std::string& ref) {
      // A command whose reference name is R links to /cli/commands/R.
      return "/cli/commands/" + ref;
    });
  }
  if (o.Type == "rest") {
    return genReSTTreeCustom(root, o.Directory, "QOX CLI: ", "", [](const std::string& path, const std::string& ref) {
      return Sprintf(":ref:`%s <%s>`", path, ref);
    });
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdDocs(qox::context::ExecutionContext& ec, std::unique_ptr<cli::Command> rootCopy,
                                         std::function<Err(const DocsOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<DocsOptions>();
  opts->Tree = std::move(rootCopy);
  cmd->Use = "docs";
  cmd->Short = "Generate CLI docs in various formats";
  cmd->Hidden = true;
  cmd->SilenceUsage = true;
  cmd->Flags().StringVar(&opts->Type, "type", "mdx", "type of documentation to generate (man, md, mdx, rest, yaml)");
  cmd->Flags().StringVar(&opts->Directory, "directory", "docs", "directory where docs should be generated");
  cmd->PreRunE = [&ec](cli::Command&, const cli::Args&) -> Err {
    ec.Settings.ConfigStore = std::make_shared<config::Store>();
    return {};
  };
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : runDocs(*opts);
  };
  return cmd;
}

Err runDocs(const DocsOptions& opts) {
  const std::string& op = opts.Run.Op;
  // The directory is created before the tree and type are checked, so a run with an unknown type
  // still leaves the directory behind.
  if (Err err = fsutil::MkdirAll(opts.Directory, 0777)) return E(op, Errorf("unable to create directory: %w", err));
  if (!opts.Tree) return E(op, "no command tree to document");
  static const std::set<std::string> kTypes = {"md", "man", "yaml", "mdx", "rest"};
  if (!kTypes.contains(opts.Type)) return E(op, "unknown type");
  std::unique_ptr<cli::Command> copy = opts.Tree->Clone();
  if (Err err = generate(*copy, opts)) return E(op, Errorf("generating docs failed: %w", err));
  opts.Run.Logger->Info().Msgf("[%s] docs generated in [%s]", opts.Type, opts.Directory);
  return {};
}

}  // namespace qox::commands::docs
