// The hidden `docs` command: writes the command reference.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::docs {

// What the command works with: its flags, then what it takes from the run.
struct DocsOptions {
  std::string Type = "mdx";        // --type: man, md, mdx, rest or yaml
  std::string Directory = "docs";  // --directory

  std::shared_ptr<const cli::Command> Tree;  // the tree to document
  RunParts Run;
};

// The command; rootCopy is the tree as it stood before docs and the
// completion command were added, the pages are made from it. It calls runF
// with the options when given, else runDocs.
std::unique_ptr<cli::Command> NewCmdDocs(qox::context::ExecutionContext& ec, std::unique_ptr<cli::Command> rootCopy,
                                         std::function<Err(const DocsOptions&)> runF = nullptr);

// Makes the directory, then writes one page per visible command of a copy of
// the tree in the given form.
Err runDocs(const DocsOptions& opts);

}  // namespace qox::commands::docs
