/*
 * Resolves settings from environment variables, built from a fixed prefix plus the setting's name,
 * and falls back to compiled-in defaults. Also maps the build flavour to the CLI type.
 */
#include "pkg/settings/settings.h"

#include <cstdlib>

namespace qox::settings {

std::string Setting(std::string_view name, std::string_view builtIn) {
  std::string var = "TRELVO_QOX_" + std::string(name);
  const char* v = std::getenv(var.c_str());
  // A variable that is set but empty counts as unset, so exporting an empty value cannot blank a
  // setting.
  if (v && *v) return v;
  return std::string(builtIn);
}

std::string LocalDevHost() { return Setting("LOCAL_DEV_HOST", kLocalDevHost); }
std::string PackageStorageURL() { return Setting("PACKAGE_STORAGE_URL", kPackageStorageURL); }
std::string ConnectorHubURL() { return Setting("CONNECTOR_HUB_URL", kConnectorHubURL); }

std::string EngineImage() { return Setting("ENGINE_IMAGE", kEngineImage); }

std::string CLITypeOf(std::string_view flavour) {
  // The match is case-sensitive: "local" or any unknown flavour yields "Prod".
  if (flavour == "Local" || flavour == "Staging") return std::string(flavour);
  return "Prod";
}

std::string GetCLIType() { return CLITypeOf(kBuildFlavour); }

}  // namespace qox::settings
