# Build-time settings. Each becomes a constant in the generated header
# internal/settings.h; pass -DQOX_<NAME>=... to cmake to change one.
set(QOX_BUILD_VERSION "v2.0.0-dev" CACHE STRING "the version the binary reports")
set(QOX_BUILD_FLAVOUR "production" CACHE STRING "production, local or staging")
set(QOX_UPGRADE_GUIDE_URL "https://qox.trelvo.dev/docs/upgrade/project-v3" CACHE STRING "the project-upgrade guide")
