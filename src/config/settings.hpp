// The launcher's build-time settings as one value handed to the core. The production build
// uses production_settings(); tests, benchmarks and the local sandbox build their own (a
// loopback backend, a test CA, a generated game manifest).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace ql::config {

struct BackendSettings {
  // "https://" and the official host, no path and no trailing slash.
  std::string official_url;
  // Establishing the TCP connection and the TLS session.
  std::chrono::milliseconds connect_timeout{4000};
  // From the start of a request until the answer's status and headers have arrived.
  std::chrono::milliseconds header_timeout{10000};
  // Reading the answer's body, counted from the arrival of its headers.
  std::chrono::milliseconds body_timeout{10000};
  // One more trusted certificate authority (PEM) besides the built-in roots. Empty in the
  // shipped launcher; tests and the local sandbox set it to the fake backend's CA.
  std::string extra_ca_pem;
};

struct CdnSettings {
  // The four chunk origins in their fixed order (Akamai, Cloudflare, Fastly, CloudFront edge):
  // scheme and host, no path and no trailing slash.
  std::array<std::string, 4> origins;
  // One more trusted certificate authority (PEM) besides the built-in roots, as for the
  // backend. Empty in the shipped launcher; tests set it to their fake origins' CA.
  std::string extra_ca_pem;
};

// Game installation: the supported build's manifest.
struct InstallSettings {
  // SHA-1 of the manifest file as 40 hexadecimal characters, compared ignoring case.
  std::string expected_manifest_sha1;
  // The built-in copy of the manifest and its published file name.
  std::span<const std::uint8_t> builtin_manifest;
  std::string manifest_file_name;
};

// Desktop shell.
struct ShellSettings {
  // The self-update's minisign public key: the standard base64 text of a minisign public-key
  // file (comment line and key line), 152 characters.
  std::string updater_pubkey;
};

// Game runtime files: the keys that sign them and their signed artifact manifests.
struct RuntimeSettings {
  struct ManifestKey {
    std::string id;
    // Standard base64 of the 32-byte Ed25519 public key.
    std::string public_key;
  };
  // Standard base64 of the 32-byte Ed25519 public key that signs every runtime file.
  std::string update_public_key;
  // The signed artifact manifest's key ring; the envelope's key id selects one entry.
  std::array<ManifestKey, 3> manifest_keys;
  // The public release repository that the provenance check reads: "owner/name", and the scheme
  // and host of its release downloads and of its release-list API (no trailing slash).
  std::string public_builds_repository = "velmora-games/quellmark-launcher";
  std::string public_release_download_origin = "https://github.com";
  std::string public_release_api_origin = "https://api.github.com";
};

struct Settings {
  BackendSettings backend;
  ShellSettings shell;
  CdnSettings cdn;
  InstallSettings install;
  RuntimeSettings runtime;
};

// The values fixed at build time from the CMake cache (see cmake/QlSettings.cmake).
Settings production_settings();

}  // namespace ql::config
