#include "config/settings.hpp"

#include "config/settings_defaults.hpp"
#include "install/builtin_manifest_data.hpp"

namespace ql::config {

Settings production_settings() {
  Settings s;
  s.backend.official_url = defaults::kOfficialBackendUrl;
  s.shell.updater_pubkey = defaults::kUpdaterPubkey;
  for (std::size_t i = 0; i < s.cdn.origins.size(); ++i) {
    s.cdn.origins[i] = defaults::kCdnOrigins[i];
  }
  s.install.expected_manifest_sha1 = install::builtin_manifest_sha1_setting();
  s.install.builtin_manifest = install::builtin_manifest_bytes();
  s.install.manifest_file_name = install::builtin_manifest_file_name();
  return s;
}

}  // namespace ql::config
