// Build-time settings with their environment overrides. A setting that has no
// key in the global configuration (the crash-report DSN, the usage collector,
// the release location, ...) is overridden by TRELVO_QOX_ followed by the
// setting's name in upper snake case, when that variable is set and not empty.
#pragma once

#include <string>
#include <string_view>

#include "internal/settings.h"

namespace qox::settings {

// The value of TRELVO_QOX_<name> when set and not empty, else builtIn.
std::string Setting(std::string_view name, std::string_view builtIn);

// The host name of the developer's machine in local connector URLs
// (TRELVO_QOX_LOCAL_DEV_HOST, else the built-in name).
std::string LocalDevHost();

// The engine's container image in new projects (TRELVO_QOX_ENGINE_IMAGE, else
// the built-in reference).
std::string EngineImage();
// The object-storage endpoint of connector hub packages
// (TRELVO_QOX_PACKAGE_STORAGE_URL, else the built-in address).
std::string PackageStorageURL();
// The connector catalogue page (TRELVO_QOX_CONNECTOR_HUB_URL, else the
// built-in address).
std::string ConnectorHubURL();

// The build flavour: "Local" and "Staging" as they are, anything else "Prod".
std::string GetCLIType();
std::string CLITypeOf(std::string_view flavour);

}  // namespace qox::settings
