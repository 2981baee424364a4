#include "config/settings.hpp"

#include "config/settings_defaults.hpp"

namespace ql::config {

Settings production_settings() {
  Settings s;
  s.backend.official_url = defaults::kOfficialBackendUrl;
  s.shell.updater_pubkey = defaults::kUpdaterPubkey;
  return s;
}

}  // namespace ql::config
