// The root of the command tree and Execute: the whole run between start-up
// and the exit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/plugins/root/dispatch.h"
#include "pkg/cli/command.h"
#include "pkg/context/execution_context.h"

namespace qox::commands {

// Runs one command line (args[0] is the program). The error, when there is
// one, is an Error with the op "commands.Execute".
Err Execute(qox::context::ExecutionContext& ec, const std::vector<std::string>& args);

// The root command with the whole tree. args are the process arguments; the
// root's persistent flags are parsed from them early.
std::unique_ptr<cli::Command> NewRootCommand(qox::context::ExecutionContext& ec, const std::vector<std::string>& args);

// Offers an unknown top-level command to the installed plugins; a plugin that
// runs ends the process.
cli::Command* NewDefaultTrelvoCommandWithArgs(cli::Command* root, plugins::PluginHandler* handler,
                                              const std::vector<std::string>& args,
                                              qox::context::ExecutionContext& ec);

// The usage event's command text: the command path and the names of the
// flags set on the command line, in name order.
void setupTelemetry(qox::context::ExecutionContext& ec, cli::Command& cmd);
void addClientInfoToTelemetry(qox::context::ExecutionContext& ec);
// An ancestor of the command (not itself) is the completion command.
bool isCompletionCommand(const cli::Command& cmd);
// Appends " (required)" to the help of every required local flag below cmd.
void setRequiredFlags(cli::Command& cmd);
void parsePersistentFlags(qox::context::ExecutionContext& ec, cli::Command& root,
                          const std::vector<std::string>& args);

// The banner shown as the root's long text.
extern const char* const kBanner;

}  // namespace qox::commands
