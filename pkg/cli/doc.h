// Reference pages of a command tree: one page per available command, in
// Markdown, man-page or YAML form. The exporters add the help command and
// -h/--help to the commands they document, so hand them a copy of the tree
// (Command::Clone) rather than the tree that runs.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"

namespace qox::cli {

// The page name of a command: its path with blanks replaced by "_".
std::string ReferenceName(const Command& cmd);
// Available children in name order (not hidden or deprecated, not the help
// command, runnable or with available children).
std::vector<Command*> AvailableChildren(const Command& cmd);

struct MarkdownOptions {
  // Text put at the top of each file, given the file's path.
  std::function<std::string(const std::string& filename)> FilePrepender;
  // The link to a page, given its file name ("qox_auth.md").
  std::function<std::string(const std::string& name)> LinkHandler;
};
void GenMarkdown(Command& cmd, std::ostream& w, const MarkdownOptions& opts = {});
Err GenMarkdownTree(Command& cmd, const std::filesystem::path& dir, const MarkdownOptions& opts = {});

struct ManHeader {
  std::string Title;
  std::string Section = "1";
  std::string Date;  // e.g. "Jan 2025"; the current month when empty
  std::string Source;
  std::string Manual;
};
struct ManOptions {
  ManHeader Header;
  std::string CommandSeparator = "-";  // between command names in file names
};
void GenMan(Command& cmd, std::ostream& w, const ManOptions& opts);
Err GenManTree(Command& cmd, const std::filesystem::path& dir, const ManOptions& opts);

Err GenYaml(Command& cmd, std::ostream& w);
Err GenYamlTree(Command& cmd, const std::filesystem::path& dir);

}  // namespace qox::cli
