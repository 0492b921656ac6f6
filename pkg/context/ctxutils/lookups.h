// The lookups of ctxutils.h as one record, bound once to a run's execution
// context: a command builds it when it runs and hands it to its run; a test
// replaces the members it needs. Each member follows the rules of the
// function of the same name in ctxutils.h (flag first, --ci skips the
// context, project root found upward, the upgrade hint printed once).
//
//   opts->Lookups = ctxutils::MakeLookups(ec);
//   auto [doc, err] = opts.Lookups.GetSubgraphConfig(opts.Subgraph, opts.Context, opts.CI);
//
// It only declares the documents it hands back, so that an options header
// can hold it cheaply.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::types {
template <class T>
struct SrcInfo;
namespace supergraph {
struct Supergraph;
}
namespace subgraph {
struct Subgraph;
}
namespace connector {
struct Connector;
}
}  // namespace qox::types

namespace qox::ctxutils {

// The context key that holds an env file path.
using EnvFileType = std::string;
inline const EnvFileType LocalEnvFile = "localEnvFile";
inline const EnvFileType CloudEnvFile = "cloudEnvFile";

struct Lookups {
  using SupergraphDoc = types::SrcInfo<types::supergraph::Supergraph>;
  using SubgraphDoc = types::SrcInfo<types::subgraph::Subgraph>;
  using ConnectorDoc = types::SrcInfo<types::connector::Connector>;
  // A document that may come with an error that does not void it.
  using SubgraphRead = std::pair<std::optional<SubgraphDoc>, Err>;
  using ConnectorRead = std::pair<std::optional<ConnectorDoc>, Err>;

  std::function<Result<std::string>(const std::string& configPath)> GetProjectDir;
  std::function<Result<SupergraphDoc>(const std::string& flag, const std::string& contextName, bool ci)>
      GetSupergraphConfig;
  std::function<SubgraphRead(const std::string& flag, const std::string& contextName, bool ci)> GetSubgraphConfig;
  std::function<Result<std::string>(const std::string& flag, const std::string& contextName, bool ci)>
      GetSubgraphConfigPath;
  std::function<ConnectorRead(const std::string& flag)> GetConnectorConfig;
  std::function<Result<std::string>(const std::string& connectorFlag)> GetSubgraphNameFromConnectorConfig;
  std::function<Result<std::vector<std::string>>(const std::vector<std::string>& flags, const EnvFileType& type,
                                                 const std::string& contextName, bool ci,
                                                 const std::string& configPath)>
      GetEnvFiles;
  std::function<Result<std::string>(const EnvFileType& type, const std::string& flag, const std::string& contextName,
                                    const std::string& configPath, bool ci)>
      GetTargetEnvFile;
  // GetProjectNameFromFlagOrContextYAML.
  std::function<Result<std::string>(const std::string& flag, const std::string& configPath,
                                    const std::string& contextName, bool ci)>
      GetProjectName;
  // GetIsSelfHostedFromFlagOrContext.
  std::function<Result<bool>(bool flag, bool flagSet, const std::string& configPath, const std::string& contextName,
                             bool ci)>
      GetIsSelfHosted;
};

// Every lookup bound to ec, which must outlive the record.
Lookups MakeLookups(qox::context::ExecutionContext& ec);

// The document of a read moved into out; the read's error, else none when
// there is no document.
template <class Doc>
Err TakeDoc(std::pair<std::optional<Doc>, Err> read, Doc& out, const Err& none = nullptr) {
  if (read.second) return read.second;
  if (!read.first) return none;
  out = std::move(*read.first);
  return nullptr;
}

}  // namespace qox::ctxutils
