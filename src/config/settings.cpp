#include "config/settings.hpp"

#include <fstream>
#include <iterator>

#include "config/builtin_manifest_data.hpp"
#include "config/settings_defaults.hpp"

namespace ql::config {

namespace {

// The sandbox build names the fake backend's CA file; the shipped build names none.
std::string read_extra_ca(const char* path) {
  if (path[0] == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

Settings production_settings() {
  Settings s;
  s.backend.official_url = defaults::kOfficialBackendUrl;
  s.shell.updater_pubkey = defaults::kUpdaterPubkey;
  for (std::size_t i = 0; i < s.cdn.origins.size(); ++i) {
    s.cdn.origins[i] = defaults::kCdnOrigins[i];
  }
  s.runtime.update_public_key = defaults::kRuntimeUpdatePubkey;
  s.runtime.manifest_keys = {{{"runtime-2026-01", defaults::kManifestKeyRuntime202601},
                              {"zodud-2026-10", defaults::kManifestKeyZodud202610},
                              {"velmora-guard-2026-10", defaults::kManifestKeyGuard202610}}};
  s.backend.extra_ca_pem = read_extra_ca(defaults::kBackendExtraCaFile);
  // The sandbox's CDN origins carry certificates of the same CA.
  s.cdn.extra_ca_pem = s.backend.extra_ca_pem;
  s.install.expected_manifest_sha1 = builtin_manifest_sha1_setting();
  s.install.builtin_manifest = builtin_manifest_bytes();
  s.install.manifest_file_name = builtin_manifest_file_name();
  return s;
}

}  // namespace ql::config
