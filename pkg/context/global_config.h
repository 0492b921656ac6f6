// The user's global configuration: a private directory under the home
// directory (".qox", ".qox-local" or ".qox-staging" by build flavour) with
// "config.yaml", which holds the installation id, the access token and the
// switches. Values in force come from TRELVO_QOX_<KEY>, then the file, then
// the defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/uuid/uuid.h"

namespace qox::config {
class Store;
}  // namespace qox::config
namespace qox::telemetry {
class CliEvent;
}  // namespace qox::telemetry

namespace qox::context {

// "default", or "docker" (no plugin index clone or update).
using Environment = std::string;

class GlobalConfig {
 public:
  std::optional<qox::uuid::UUID> UUID;
  std::optional<qox::uuid::UUID> UserID;
  std::optional<bool> EnableTelemetry;  // left out of the file when absent
  std::optional<bool> ShowUpdateNotification;
  std::optional<Environment> CLIEnvironment;
  std::optional<std::string> PAT;
  // Endpoint overrides, left out of the file when absent.
  std::optional<std::string> ControlPlaneHost;
  std::optional<std::string> ConsoleHost;
  std::optional<std::string> OAuthHost;
  std::optional<std::string> OAuthClientID;
  std::optional<std::string> ConnectorDefinitionBucket;
  std::optional<std::string> OtelEndpoint;

  // Replaces this record with the file's contents (unknown keys ignored; a
  // "uuid" or "user_id" that is not a UUID is a decode error).
  Err read(const std::filesystem::path& path);
  // Writes the record as YAML, atomically, readable by the owner only.
  Err write(const std::filesystem::path& path) const;
  // Fills a missing "uuid" (new random id) and "show_update_notification"
  // (true), marking the file for rewriting; a missing "cli_environment"
  // becomes "default" without that mark.
  void validateKeys();
  bool shouldWriteFile() const { return shouldWrite; }

  // The YAML text of the record.
  Result<std::string> Encode() const;
  // The record as a debug line shows it, the token redacted.
  std::string String() const;

 private:
  bool shouldWrite = false;
};

// ".qox", ".qox-local" or ".qox-staging".
std::string GlobalConfigDirName(std::string_view cliType);
// HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH, else the
// account database.
Result<std::filesystem::path> HomeDir();

// The parts of the execution context that the global configuration's steps
// read and change.
struct GlobalConfigRefs {
  std::string& GlobalConfigDir;
  std::string& GlobalConfigFile;
  std::optional<GlobalConfig>& Held;
  const log::Logger& Logger;
  telemetry::CliEvent& TelemetryEvent;
};

// Makes sure the directory and "config.yaml" exist and are complete, then
// reads the configuration in force (readGlobalConfig).
Err setupGlobalConfig(GlobalConfigRefs c);
// Builds the configuration in force from the environment, the file and the
// defaults (kept as it is when one is held) and hands the usage event its
// switch, installation id and user id.
Err readGlobalConfig(GlobalConfigRefs c);
// Refuses a token that cannot be stored: "pat cannot be empty" for a blank
// one, "pat is not valid UTF-8".
Err ValidateToken(std::string_view token);
// Stores a token (as given, refused as ValidateToken does) and its owner's id
// in the file in one write, so that the file never holds the one without the
// other; then reads the configuration anew.
Err Login(GlobalConfigRefs c, std::string_view token, const qox::uuid::UUID& owner);
// Stores the user id in the file and reads the configuration anew.
Err SaveUserID(GlobalConfigRefs c, const qox::uuid::UUID& id);
// Removes the token and user id from the file (nothing when there is no file).
Err Logout(GlobalConfigRefs c);

// The defaults of every key (the endpoints from build-time settings).
void SetGlobalConfigDefaults(config::Store& store);

}  // namespace qox::context
