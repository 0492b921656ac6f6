# Build-time settings. Each becomes a constant in the generated header
# internal/settings.h; pass -DQOX_<NAME>=... to cmake to change one.
set(QOX_BUILD_VERSION "v2.11.1" CACHE STRING "the version the binary reports; \"dev\" for a development build")
set(QOX_BUILD_FLAVOUR "Prod" CACHE STRING "Prod, Local or Staging (any other text counts as Prod)")
set(QOX_UPGRADE_GUIDE_URL "https://qox.trelvo.dev/docs/upgrade/project-v3" CACHE STRING "the project-upgrade guide")
set(QOX_CRASH_REPORT_DSN "https://4f1c2a7be0d94c57a3e1b0c2d9e8f6a1@crash.trelvo.dev/4" CACHE STRING "crash-report project address with its public key (override: TRELVO_QOX_CRASH_REPORT_DSN)")
# Endpoints with a key in the global configuration (overridden like every key).
set(QOX_CONTROL_PLANE_HOST "https://api.trelvo.dev" CACHE STRING "control plane base URL")
set(QOX_CONSOLE_HOST "https://console.trelvo.dev" CACHE STRING "web console base URL")
set(QOX_OAUTH_HOST "https://auth.trelvo.dev" CACHE STRING "OAuth server base URL")
set(QOX_OAUTH_CLIENT_ID "3e3b2b3c-5a4d-4f43-9c1c-6f1f3a3f0a52" CACHE STRING "OAuth client identifier (a UUID)")
set(QOX_CONNECTOR_DEFINITION_BUCKET "trelvo-connector-definitions" CACHE STRING "bucket of connector hub packages")
set(QOX_OTEL_ENDPOINT "https://gateway.otlp.trelvo.dev" CACHE STRING "OTLP endpoint written into new projects")
# The usage-event collector (overridden by TRELVO_QOX_TELEMETRY_HOST).
set(QOX_TELEMETRY_HOST "https://telemetry.trelvo.dev" CACHE STRING "usage-event collector base URL")
set(QOX_RELEASE_LOCATION "https://releases.trelvo.dev" CACHE STRING "base address of the tool's releases (override: TRELVO_QOX_RELEASE_LOCATION)")
# Documentation links (overridden by TRELVO_QOX_<NAME>).
set(QOX_PAT_DOCS_URL "https://qox.trelvo.dev/docs/auth/personal-access-tokens" CACHE STRING "how to create a personal access token (override: TRELVO_QOX_PAT_DOCS_URL)")
# The plugin index (overridden by TRELVO_QOX_PLUGIN_INDEX_URL and TRELVO_QOX_PLUGIN_INDEX_BRANCH).
set(QOX_PLUGIN_INDEX_URL "https://git.trelvo.dev/qox/plugin-index.git" CACHE STRING "git repository of plugin manifests")
set(QOX_PLUGIN_INDEX_BRANCH "master" CACHE STRING "branch of the plugin index; empty for the remote HEAD")
# The context-file upgrade guide (override: TRELVO_QOX_CONTEXT_UPGRADE_GUIDE_URL).
set(QOX_CONTEXT_UPGRADE_GUIDE_URL "https://qox.trelvo.dev/docs/upgrade/context-v3" CACHE STRING "how to upgrade a project's context file")
# The Docker documentation site named in doctor's fixes (override: TRELVO_QOX_DOCKER_DOCS_URL).
set(QOX_DOCKER_DOCS_URL "https://docs.docker.com" CACHE STRING "Docker documentation site")
# The largest document (project file, context, configuration, env file, ...)
# qox reads, in bytes (override: TRELVO_QOX_MAX_DOCUMENT_SIZE).
set(QOX_MAX_DOCUMENT_SIZE "268435456" CACHE STRING "the largest document qox reads, in bytes (override: TRELVO_QOX_MAX_DOCUMENT_SIZE)")
# The largest download (a plugin archive, a connector package) and the most
# its unpacked entries may add up to, in bytes (override:
# TRELVO_QOX_MAX_DOWNLOAD_SIZE).
set(QOX_MAX_DOWNLOAD_SIZE "536870912" CACHE STRING "the largest download and unpacked archive, in bytes (override: TRELVO_QOX_MAX_DOWNLOAD_SIZE)")
# The largest HTTP response body qox takes, counted after decompression, in
# bytes (override: TRELVO_QOX_MAX_RESPONSE_SIZE).
set(QOX_MAX_RESPONSE_SIZE "1073741824" CACHE STRING "the largest HTTP response body qox takes, in bytes (override: TRELVO_QOX_MAX_RESPONSE_SIZE)")
# The host name that resolves to the developer's machine, from the host and
# from inside containers: local connector URLs use it (override:
# TRELVO_QOX_LOCAL_DEV_HOST).
set(QOX_LOCAL_DEV_HOST "local.trelvo.dev" CACHE STRING "host name of the developer's machine in local connector URLs (override: TRELVO_QOX_LOCAL_DEV_HOST)")
# The compatibility date (YYYY-MM-DD) the metadata tool (tools/pemrith) gives
# a new project's CompatibilityConfig document.
set(QOX_COMPATIBILITY_DATE "2024-11-26" CACHE STRING "compatibility date of new projects, YYYY-MM-DD")
# The engine's container image, named in the compose file of new projects
# (override: TRELVO_QOX_ENGINE_IMAGE).
set(QOX_ENGINE_IMAGE "registry.trelvo.dev/trelvo/engine:v2024.11.26" CACHE STRING "container image of the engine in new projects (override: TRELVO_QOX_ENGINE_IMAGE)")
# The connector hub: the object storage holding its packages (override:
# TRELVO_QOX_PACKAGE_STORAGE_URL) and its catalogue page (override:
# TRELVO_QOX_CONNECTOR_HUB_URL).
set(QOX_PACKAGE_STORAGE_URL "https://storage.trelvo.dev" CACHE STRING "object-storage endpoint of connector hub packages (override: TRELVO_QOX_PACKAGE_STORAGE_URL)")
set(QOX_CONNECTOR_HUB_URL "https://hub.trelvo.dev" CACHE STRING "the connector catalogue page (override: TRELVO_QOX_CONNECTOR_HUB_URL)")
