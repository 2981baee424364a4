# Build-time settings: the production values are the defaults; tests, benchmarks and the local
# sandbox build the core with their own Settings value instead (src/config/settings.hpp).
# Each subsystem keeps its settings in its own block below.

# Backend client
set(QL_OFFICIAL_BACKEND_URL "https://launcher.velmoragames.com" CACHE STRING
    "Official backend base address: https:// and the host, no path, no trailing slash")

# Desktop shell
set(QL_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDQyQTRDRjI5NTA5ODRDOApSV1RJaEFtVjhrd3FCT2tja1Z3dkQreGRVN1VqbkliNjQ4cStibGJZNGFZNVcwSFlZUURVYjJGWAo="
    CACHE STRING "Self-update minisign public key: base64 of the minisign public-key file")

configure_file(${PROJECT_SOURCE_DIR}/src/config/settings_defaults.hpp.in
               ${PROJECT_BINARY_DIR}/generated/config/settings_defaults.hpp @ONLY)
