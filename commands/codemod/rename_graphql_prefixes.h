// `codemod rename-graphql-prefixes`: the metadata tool renames the GraphQL
// root-field and type-name prefixes of a subgraph's metadata; the subgraph
// config records the new prefixes unless told not to.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/context/ctxutils/lookups.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::telemetry {
class CliEvent;
}

namespace qox::commands::codemod {

// A prefix flag: given (even with an empty value) or not.
struct PrefixFlag {
  bool IsSet = false;
  std::string Value;
};

struct RenameGraphqlPrefixesOptions {
  std::string Subgraph;  // --subgraph
  std::string Context;   // --context
  bool CI = false;       // --ci
  PrefixFlag GraphqlRootField, FromGraphqlRootField, GraphqlTypeName, FromGraphqlTypeName;
  bool NoUpdateSubgraphConfig = false;  // --no-update-subgraph-config

  std::string Op;  // the op of the errors
  std::ostream* Stdout = nullptr;
  const log::Logger* Logger = nullptr;
  const runctx::Context* RunContext = nullptr;
  telemetry::CliEvent* Event = nullptr;
  // The project root above the working directory; the subgraph config's
  // path from the flag, else the selected context.
  ctxutils::Lookups Lookups;
};

std::unique_ptr<cli::Command> RenameGraphqlPrefixesCmd(
    qox::context::ExecutionContext& ec, std::function<Err(const RenameGraphqlPrefixesOptions&)> runF = nullptr);
Err runRenameGraphqlPrefixes(const RenameGraphqlPrefixesOptions& opts);

}  // namespace qox::commands::codemod
