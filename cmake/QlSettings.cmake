# Build-time settings: the production values are the defaults; tests, benchmarks and the local
# sandbox build the core with their own Settings value instead (src/config/settings.hpp).
# Each subsystem keeps its settings in its own block below.

# Backend client
set(QL_OFFICIAL_BACKEND_URL "https://launcher.velmoragames.com" CACHE STRING
    "Official backend base address: https:// and the host, no path, no trailing slash")
set(QL_BACKEND_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of public root CAs built into the backend clients")
set(QL_BACKEND_EXTRA_CA_FILE "" CACHE FILEPATH
    "Local sandbox only: a PEM file whose CA the backend and CDN clients trust as well (empty: none)")

# Desktop shell
set(QL_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDQyQTRDRjI5NTA5ODRDOApSV1RJaEFtVjhrd3FCT2tja1Z3dkQreGRVN1VqbkliNjQ4cStibGJZNGFZNVcwSFlZUURVYjJGWAo="
    CACHE STRING "Self-update minisign public key: base64 of the minisign public-key file")

# Runtime files: the Ed25519 keys that sign the runtime files and the signed artifact manifests
# (32 bytes each as standard base64; the defaults are placeholders whose private halves were
# never kept).
set(QL_RUNTIME_UPDATE_PUBKEY "hwmZZtMiQP1N8V8xYQj8HXLtO3PTsOKQx0phibfnH5c=" CACHE STRING
    "Ed25519 public key that signs every runtime file (standard base64 of 32 bytes)")
set(QL_MANIFEST_KEY_RUNTIME_2026_01 "Z2v7NODkNvo9Wyouo9uj8cAozSEqXsdmJPWAqIrSGrQ=" CACHE STRING
    "Signed artifact manifest key ring: the key of id runtime-2026-01 (standard base64)")
set(QL_MANIFEST_KEY_ZODUD_2026_10 "3qkd5vLFND6+STQ/pqS5ILmMcUKHc5Acd3/RxP0Da5I=" CACHE STRING
    "Signed artifact manifest key ring: the key of id zodud-2026-10 (standard base64)")
set(QL_MANIFEST_KEY_GUARD_2026_10 "lMaNg4WfrZlUMa63Q1VaLbSZQs2c2yEBMMz4Rc7gKOU=" CACHE STRING
    "Signed artifact manifest key ring: the key of id velmora-guard-2026-10 (standard base64)")

# Game installation: content delivery
set(QL_CDN_ORIGINS
    "https://epicgames-download1.akamaized.net;https://cloudflare.epicgamescdn.com;https://fastly-download.epicgames.com;https://download.epicgames.com"
    CACHE STRING
    "The four chunk origins in order (Akamai, Cloudflare, Fastly, CloudFront edge): https:// and the host, no path, no trailing slash")
list(LENGTH QL_CDN_ORIGINS _ql_cdn_count)
if(NOT _ql_cdn_count EQUAL 4)
  message(FATAL_ERROR "QL_CDN_ORIGINS must list exactly four origins")
endif()
list(GET QL_CDN_ORIGINS 0 QL_CDN_ORIGIN_0)
list(GET QL_CDN_ORIGINS 1 QL_CDN_ORIGIN_1)
list(GET QL_CDN_ORIGINS 2 QL_CDN_ORIGIN_2)
list(GET QL_CDN_ORIGINS 3 QL_CDN_ORIGIN_3)

configure_file(${PROJECT_SOURCE_DIR}/src/config/settings_defaults.hpp.in
               ${PROJECT_BINARY_DIR}/generated/config/settings_defaults.hpp @ONLY)

include(QlVersion)

# Game installation: the built-in game manifest
set(QL_GAME_MANIFEST "" CACHE FILEPATH
    "The supported build's game manifest, embedded as the built-in copy; its file name is the published name (empty: a small generated sample build)")
set(QL_EXPECTED_MANIFEST_SHA1 "" CACHE STRING
    "SHA-1 of the supported build's manifest file, 40 hexadecimal characters (empty: the SHA-1 of the embedded manifest)")
