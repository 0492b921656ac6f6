#include "commands/plugins/common.h"

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/spinner/spinner.h"

namespace qox::commands::plugins {

RunParts MakeRunParts(qox::context::ExecutionContext& ec, const cli::Command& cmd) {
  RunParts p;
  p.Op = commands::GenOpName(cmd, "RunE");
  p.Logger = &ec.Logger;
  p.Plugins = ec.Clients.PluginsConfig ? &*ec.Clients.PluginsConfig : nullptr;
  p.Spin = [&ec](const std::string& msg) { ec.Spin(msg); };
  p.StopSpinner = [&ec] {
    if (ec.Spinner) ec.Spinner->Stop();
  };
  return p;
}

}  // namespace qox::commands::plugins
