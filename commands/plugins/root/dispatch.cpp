/*
 * Finds and runs an installed plugin executable for a command line the command tree did not
 * handle. HandlePluginCommand turns the leading non-flag arguments into candidate names, longest
 * first, and asks a PluginHandler to Lookup each one. The first hit runs through Execute with the
 * remaining arguments and the current environment plus TRELVO_PLUGIN_ variables.
 * DefaultPluginHandler searches the plugins base path's bin directory and runs the file on the
 * run's context.
 */
#include "commands/plugins/root/dispatch.h"

#include <unistd.h>

#include <filesystem>

#include "pkg/error/error.h"
#include "pkg/exec/exec.h"
#include "pkg/process/process.h"
#include "pkg/urls/urls.h"

// The process environment; every entry is copied into the plugin's environment first.
extern char** environ;

namespace qox::commands::plugins {

using interror::E;

namespace {

// A name made of argument words must stay a file name inside bin.
bool SafePluginName(const std::string& name) {
  // Rejects any name holding a slash, a ".." or a NUL byte, so the joined path cannot leave bin.
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing path as false instead of throwing. The file must
  // also be executable for this process.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::pair<std::string, bool> DefaultPluginHandler::Lookup(const std::string& name, qox::context::ExecutionContext& ec) {
  if (!ec.Clients.PluginsConfig || !SafePluginName(name)) return {"", false};
  std::filesystem::path bin = std::filesystem::path(ec.Clients.PluginsConfig->Paths.BasePath()) / "bin";
  // Prefixes are tried in their stored order and the first executable match wins. For example,
  // prefix trelvo and name foo_bar give bin/trelvo-foo_bar.
  for (const auto& prefix : ValidPrefixes) {
    std::string path = (bin / (prefix + "-" + name)).string();
    if (IsExecutableFile(path)) return {path, true};
  }
  return {"", false};
}

Err DefaultPluginHandler::Execute(const std::string& executablePath, const std::vector<std::string>& args,
                                  const std::vector<std::string>& environment) {
  const std::string op = "commands.DefaultPluginHandler.Execute";
  auto cmd = exec::Command(ctx_, executablePath, args);
  if (!cmd) return E(op, cmd.error());
  cmd->Env = environment;
  cmd->Stdin = exec::Input::Fd(0);
  cmd->Stdout = exec::Output::Fd(1);
  cmd->Stderr = exec::Output::Fd(2);
  if (Err e = cmd->Run()) return E(op, e);
  // A successful run ends this process with status 0, so Execute returns only to report an error.
  process::Exit(0);
}

Err HandlePluginCommand(PluginHandler& handler, const std::vector<std::string>& args,
                        qox::context::ExecutionContext& ec) {
  std::vector<std::string> words;
  for (const auto& a : args) {
    // Words stop at the first argument starting with '-', so a flag and everything after it stay
    // out of the name. Dashes inside a word become underscores, so foo-bar becomes foo_bar and the
    // dash is kept as the word separator.
    if (!a.empty() && a[0] == '-') break;
    std::string w = a;
    for (char& c : w) {
      if (c == '-') c = '_';
    }
    words.push_back(std::move(w));
  }
  std::string found;
  size_t used = 0;
  // Longest name first: words {foo_bar, baz} try foo_bar-baz, then foo_bar, and used counts the
  // words consumed. With no words the loop does not run.
  for (size_t k = words.size(); k >= 1; --k) {
    std::string name = words[0];
    for (size_t i = 1; i < k; ++i) name += "-" + words[i];
    auto [path, ok] = handler.Lookup(name, ec);
    if (ok) {
      found = path;
      used = k;
      break;
    }
  }
  if (found.empty()) return {};

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  const auto& gc = ec.Settings.GlobalConfig;
  // Telemetry counts as on only when a global config exists and does not set it to false. Without
  // a config the plugin is told telemetry is disabled.
  bool telemetryOn = gc && gc->EnableTelemetry.value_or(true);
  env.push_back("TRELVO_PLUGIN_QOX_PAT=" + (gc && gc->PAT ? *gc->PAT : std::string()));
  env.push_back("TRELVO_PLUGIN_PARENT_CLI=qox");
  env.push_back(std::string("TRELVO_PLUGIN_DISABLE_TELEMETRY=") + (telemetryOn ? "false" : "true"));
  // Without a stored UUID, a default-constructed UUID's string is sent.
  env.push_back("TRELVO_PLUGIN_INSTANCE_ID=" + (gc && gc->UUID ? gc->UUID->String() : uuid::UUID().String()));
  env.push_back("TRELVO_PLUGIN_EXECUTION_ID=" + ec.Run.ID.String());
  env.push_back("TRELVO_PLUGIN_DATA_API_URL=" + urls::GetControlPlaneAPIURL(ec.ControlPlaneHost()));

  // The plugin gets the original, non-underscored arguments after the consumed words: for foo_bar
  // with used 1, {"baz", "--x"}.
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(used), args.end());
  if (Err e = handler.Execute(found, rest, env)) return E("commands.HandlePluginCommand", e);
  return {};
}

}  // namespace qox::commands::plugins
