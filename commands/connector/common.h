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

// The run's parts every tooling run takes (run context, logger, global and
// usage-event settings, log level, plugin store and manager).
void FillToolingContext(qox::context::ExecutionContext& ec, qox::connector::ToolingContext& o);

}  // namespace qox::commands::connector
