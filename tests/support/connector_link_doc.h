// The document of a new DataConnectorLink "mypg" in the subgraph "app", as it
// is written: its URLs and Authorization header read from the subgraph's env
// vars, an empty schema and capabilities.
#pragma once

namespace qox::testing {

extern const char* const kNewLinkYAML;

}  // namespace qox::testing
