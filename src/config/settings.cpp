#include "config/settings.hpp"

#include "config/settings_defaults.hpp"

namespace ql::config {

Settings production_settings() {
  Settings s;
  s.backend.official_url = defaults::kOfficialBackendUrl;
  return s;
}

}  // namespace ql::config
