// Showing the connector builds the control plane holds: one build by its id
// (or the connector schema stored with it), or the live builds of a project,
// narrowed by subgraph and connector name, as a table, JSON or YAML.
//
//   connector::GetConnectorBuildDetailsOpts o{.ProjectName = "p", .SubgraphName = "app", ...};
//   if (Err err = connector::RenderGetConnectorBuildDetailsResponse(o)) ...
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/output/format.h"
#include "pkg/uuid/uuid.h"

namespace qox::gql {
class Client;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}

namespace qox::connector {

struct GetConnectorBuildDetailsOpts {
  std::string ConnectorName;  // narrows the list; "" for every connector
  std::string ProjectName;
  std::string SubgraphName;  // narrows the list; "" for every subgraph
  std::optional<uuid::UUID> ConnectorBuildID;  // one build instead of a list
  bool Schema = false;                         // print that build's schema
  const log::Logger* Logger = nullptr;
  const runctx::Context* Context = nullptr;  // requests are bound to it
  const gql::Client* Client = nullptr;       // the control plane
  output::Format OutPutFormat;               // "table", "json" or "yaml" in any letter case
  std::ostream* Stdout = nullptr;            // written once the result is complete
};

// Looks the builds up and prints them; "No ConnectorBuilds found with
// specified parameters." when there is none, whatever the format.
Err RenderGetConnectorBuildDetailsResponse(const GetConnectorBuildDetailsOpts& opts);

}  // namespace qox::connector
