# Build-time settings: the production values are the defaults; tests, benchmarks and the local
# sandbox build the core with their own Settings value instead (src/config/settings.hpp).
# Each subsystem keeps its settings in its own block below.

# Backend client
set(QL_OFFICIAL_BACKEND_URL "https://launcher.velmoragames.com" CACHE STRING
    "Official backend base address: https:// and the host, no path, no trailing slash")

configure_file(${PROJECT_SOURCE_DIR}/src/config/settings_defaults.hpp.in
               ${PROJECT_BINARY_DIR}/generated/config/settings_defaults.hpp @ONLY)
