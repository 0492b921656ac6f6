// What the connector commands share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::types {
template <class T>
struct SrcInfo;
}
namespace qox::types::connector {
struct Connector;
}
namespace qox::connector {
struct ToolingContext;
}

namespace qox::commands::connector {

// Every word must come after a "--" with nothing before it; otherwise
// "Unknown args" with each word before "--" (none without "--") and then
// sentence, e.g. ". All args to the plugin must be specified after \"--\".".
Err checkArgsAfterDash(const cli::Args& args, int argsLenAtDash, std::string_view sentence);

inline constexpr std::string_view kPluginArgsSentence = ". All args to the plugin must be specified after \"--\".";
inline constexpr std::string_view kSetEnvArgsSentence = ". The command to run must be specified after \"--\".";

// The connector config through the context's lookup (made absolute against
// the working directory).
using ConnectorConfigFn =
    std::function<Err(const std::string& path, types::SrcInfo<types::connector::Connector>& doc)>;
ConnectorConfigFn ConnectorConfigLookup(qox::context::ExecutionContext& ec);

// The env files of the flags, else the context's local env file.
using EnvFilesFn = std::function<Result<std::vector<std::string>>(
    const std::vector<std::string>& flags, const std::string& contextName, bool ci, const std::string& configPath)>;
EnvFilesFn LocalEnvFilesLookup(qox::context::ExecutionContext& ec);

// The run's parts every tooling run takes (run context, logger, global and
// usage-event settings, log level, plugin store and manager).
void FillToolingContext(qox::context::ExecutionContext& ec, qox::connector::ToolingContext& o);

}  // namespace qox::commands::connector
