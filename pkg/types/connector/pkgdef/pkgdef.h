// The metadata file of a connector package, ".trelvo-connector/
// connector-metadata.yaml": how the connector is packaged for Docker, the
// env vars it understands, the command that refreshes its configuration, the
// command-line plugin its tooling needs, the Compose watch rules, whether it
// can run natively, and its documentation page. Members are plain values.
//
//   pkgdef::ConnectorMetadataDefinition def;
//   if (Err err = types::UnmarshalYAML(text, def)) ...
//   auto cmd = def.Commands.Update->RunnableCmd(ctx, {exec::WithEnvVars(entries), exec::WithLogEvent(ev)});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/exec/exec.h"
#include "pkg/types/record.h"
#include "pkg/types/yaml.h"

namespace qox::pkgdef {

using PackagingType = std::string;
using CommandType = std::string;
using CliPluginType = std::string;

// The packaging type of a connector shipped as a prebuilt image; any other
// type is built from the package's Dockerfile.
inline constexpr const char* PrebuiltDockerImage = "PrebuiltDockerImage";
inline constexpr const char* DockerizedCommandType = "Dockerized";
inline constexpr const char* ShellScriptCommandType = "ShellScript";
inline constexpr const char* BinaryCliPluginType = "Binary";
inline constexpr const char* DockerCliPluginType = "Docker";

// The env entry that names the connector's directory; inside a container the
// directory is mounted at kContainerContextPath.
inline constexpr const char* kConnectorContextPathEnv = "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH";
inline constexpr const char* kContainerContextPath = "/etc/connector";

struct PackagingDefinition {
  PackagingType Type;
  std::optional<std::string> DockerImage;  // required for PrebuiltDockerImage

  template <class R = PackagingDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"dockerImage", &R::DockerImage},
    };
  }
};

struct EnvironmentVariableDefinition {
  std::string Name;
  std::string Description;
  std::optional<std::string> DefaultValue;
  std::optional<bool> Required;

  template <class R = EnvironmentVariableDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"description", &R::Description},
        types::Field{"defaultValue", &R::DefaultValue},
        types::Field{"required", &R::Required},
    };
  }
};

struct DockerizedCommand {
  CommandType Type;
  std::string DockerImage;
  types::List<std::string> CommandArgs;

  template <class R = DockerizedCommand>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"dockerImage", &R::DockerImage},
        types::Field{"commandArgs", &R::CommandArgs},
    };
  }
};

struct ShellScriptCommand {
  CommandType Type;
  std::string Bash;
  std::string Powershell;

  template <class R = ShellScriptCommand>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"bash", &R::Bash},
        types::Field{"powershell", &R::Powershell},
    };
  }
};

// A package command: a plain command line (a YAML string), a Dockerized
// command or a shell script; exactly one member is set.
struct Command {
  std::optional<std::string> Line;
  std::optional<pkgdef::DockerizedCommand> DockerizedCommand;
  std::optional<pkgdef::ShellScriptCommand> ShellScriptCommand;

  // The child process of the command, not started: a plain line runs as
  // `/bin/sh -c LINE`, a shell script runs its bash text with `bash -c`, a
  // Dockerized command as `docker run` (see below). The options apply to the
  // process (environment entries, directory, logging). "Command has no valid
  // runnable" when no member is set.
  Result<exec::Cmd> RunnableCmd(const runctx::Context& ctx, const std::vector<exec::Option>& options) const;

  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  bool operator==(const Command& o) const;
};

// `docker run --rm -e NAME... -v CONTEXT:/etc/connector --add-host
// HOST=host-gateway IMAGE ARGS...` as an argument vector (nothing goes
// through a shell). The options' entries reach docker through its own
// environment: argv carries "-e NAME" only, and the context entry as
// "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH=/etc/connector". A PATH entry (the
// plugin store put first on our PATH) is not passed into the container.
// Fails with "%q env var must be set" without a non-empty context entry.
Result<exec::Cmd> DockerRunCmd(const runctx::Context& ctx, const pkgdef::DockerizedCommand& cmd,
                               const std::vector<exec::Option>& options);

struct Commands {
  std::optional<Command> Update;
  std::optional<Command> Watch;  // read and kept, never run

  template <class R = Commands>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"update", &R::Update},
        types::Field{"watch", &R::Watch},
    };
  }
};

struct BinaryCliPluginDefinition {
  std::optional<CliPluginType> Type;  // "Binary" or absent
  std::string Name;                   // the plugin's name in the plugin index
  std::string Version;                // a semantic version

  template <class R = BinaryCliPluginDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"name", &R::Name},
        types::Field{"version", &R::Version},
    };
  }
};

struct DockerCliPluginDefinition {
  CliPluginType Type;
  std::string DockerImage;

  template <class R = DockerCliPluginDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"dockerImage", &R::DockerImage},
    };
  }
};

// The plugin a connector's tooling needs: a binary from the plugin index
// (type "Binary" or none) or a Docker image; exactly one member is set.
struct CliPluginDefinition {
  std::optional<pkgdef::BinaryCliPluginDefinition> BinaryCliPluginDefinition;
  std::optional<pkgdef::DockerCliPluginDefinition> DockerCliPluginDefinition;

  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  bool operator==(const CliPluginDefinition& o) const;
};

// A Compose `develop.watch` rule, copied unchanged into the Compose file.
struct ComposeWatchRule {
  std::string Path;
  std::string Action;
  std::optional<std::string> Target;
  std::optional<types::List<std::string>> Ignore;

  template <class R = ComposeWatchRule>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"path", &R::Path},
        types::Field{"action", &R::Action},
        types::Field{"target", &R::Target},
        types::Field{"ignore", &R::Ignore},
    };
  }
};

struct NativeToolchainCommands {
  Command Start;
  Command Watch;
  std::optional<Command> Update;

  template <class R = NativeToolchainCommands>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"start", &R::Start},
        types::Field{"watch", &R::Watch},
        types::Field{"update", &R::Update},
    };
  }
};

// Its presence marks a connector that can run natively; its commands are not
// run.
struct NativeToolchainDefinition {
  NativeToolchainCommands Commands;

  template <class R = NativeToolchainDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"commands", &R::Commands},
    };
  }
};

struct ConnectorMetadataDefinition {
  pkgdef::PackagingDefinition PackagingDefinition;
  types::List<EnvironmentVariableDefinition> SupportedEnvironmentVariables;
  pkgdef::Commands Commands;
  std::optional<CliPluginDefinition> CliPlugin;
  types::List<ComposeWatchRule> DockerComposeWatch;
  std::optional<pkgdef::NativeToolchainDefinition> NativeToolchainDefinition;
  std::optional<std::string> DocumentationPage;

  template <class R = ConnectorMetadataDefinition>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"packagingDefinition", &R::PackagingDefinition},
        types::Field{"supportedEnvironmentVariables", &R::SupportedEnvironmentVariables},
        types::Field{"commands", &R::Commands},
        types::Field{"cliPlugin", &R::CliPlugin},
        types::Field{"dockerComposeWatch", &R::DockerComposeWatch},
        types::Field{"nativeToolchainDefinition", &R::NativeToolchainDefinition},
        types::Field{"documentationPage", &R::DocumentationPage},
    };
  }
};

// The "NAME=value" entries the options set on a command whose environment
// starts empty, in order (the logging option is left out). An option's error
// is returned.
Result<std::vector<std::string>> getEnvVars(const std::vector<exec::Option>& options);

// The value of the last entry whose name (blanks trimmed) equals name without
// regard to case; an empty value counts as not found.
std::pair<std::string, bool> findEnv(const std::vector<std::string>& entries, std::string_view name);

}  // namespace qox::pkgdef
