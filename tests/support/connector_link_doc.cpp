/*
 * Holds the expected text of a new link document. Its URLs and Authorization header are read
 * through valueFromEnv from APP_MYPG_ names, and its capabilities version is an empty string.
 */
#include "tests/support/connector_link_doc.h"

namespace qox::testing {

const char* const kNewLinkYAML =
    "kind: DataConnectorLink\n"
    "version: v1\n"
    "definition:\n"
    "  name: mypg\n"
    "  url:\n"
    "    readWriteUrls:\n"
    "      read:\n"
    "        valueFromEnv: APP_MYPG_READ_URL\n"
    "      write:\n"
    "        valueFromEnv: APP_MYPG_WRITE_URL\n"
    "  headers:\n"
    "    Authorization:\n"
    "      valueFromEnv: APP_MYPG_AUTHORIZATION_HEADER\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema:\n"
    "      scalar_types: {}\n"
    "      object_types: {}\n"
    "      collections: []\n"
    "      functions: []\n"
    "      procedures: []\n"
    "    capabilities:\n"
    "      version: \"\"\n"
    "      capabilities:\n"
    "        query: {}\n"
    "        mutation: {}\n";

}  // namespace qox::testing
