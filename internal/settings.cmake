# Build-time settings. Each becomes a constant in the generated header
# internal/settings.h; pass -DQOX_<NAME>=... to cmake to change one.
set(QOX_BUILD_VERSION "v2.11.1" CACHE STRING "the version the binary reports; \"dev\" for a development build")
set(QOX_BUILD_FLAVOUR "production" CACHE STRING "production, local or staging")
set(QOX_UPGRADE_GUIDE_URL "https://qox.trelvo.dev/docs/upgrade/project-v3" CACHE STRING "the project-upgrade guide")
set(QOX_CRASH_REPORT_DSN "https://4f1c2a7be0d94c57a3e1b0c2d9e8f6a1@crash.trelvo.dev/4" CACHE STRING "crash-report project address with its public key (override: TRELVO_QOX_CRASH_REPORT_DSN)")
