// Pointing a subgraph at a cloud connector build: its DataConnectorLink gets
// the build's URLs and authorization header (and, when asked, the schema the
// build reported), and where the link takes those from env vars, the target
// env file gets their values under the subgraph's source names.
//
//   Err err = connector::UpdateTargets({.Logger = logger, .SubgraphConfig = subgraph,
//       .KavrelConnectorLinkObj = link, .TargetEnvFilePath = "/p/.env.cloud",
//       .UpdateConnectorLinkSchema = true, .AuthHeader = built.AuthHeader, .Details = details});
#pragma once

#include <map>
#include <string>

#include "pkg/configdoc/readers.h"
#include "pkg/connector/build.h"
#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/metadata/documents.h"

namespace qox::connector {

struct BuildTargetOpts {
  log::Logger Logger;
  configdoc::SubgraphDoc SubgraphConfig;  // with its FilePath
  // The link as read, its FilePath naming its ".vqd" file.
  types::SrcInfo<metadata::V2SubgraphObject> KavrelConnectorLinkObj;
  std::string TargetEnvFilePath;
  bool UpdateConnectorLinkSchema = false;
  std::string AuthHeader;
  BuildDetails Details;
};

// Rewrites the link's document(s) in its ".vqd" file when the link changes
// (every other document of the file stays as it was), then merges the link's
// env vars into the target env file. Nothing is written when the link's URL
// is neither a single URL nor a read/write pair.
Err UpdateTargets(const BuildTargetOpts& opts);

// Whether the link takes its URL from env vars: a single URL from one, or a
// read and a write URL both from one.
bool isURLFromEnv(const metadata::DataConnectorURLV1& url);

// The env vars of the link for the build, named by the subgraph's source
// names; those the subgraph does not map are left out.
Result<std::map<std::string, std::string>> getSubgraphURLEnvVars(const metadata::DataConnectorLinkV1& link,
                                                                 const BuildTargetOpts& opts);

}  // namespace qox::connector
