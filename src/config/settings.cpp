#include "config/settings.hpp"

#include "config/settings_defaults.hpp"

namespace ql::config {

Settings production_settings() {
  Settings s;
  s.backend.official_url = defaults::kOfficialBackendUrl;
  for (std::size_t i = 0; i < s.cdn.origins.size(); ++i) {
    s.cdn.origins[i] = defaults::kCdnOrigins[i];
  }
  return s;
}

}  // namespace ql::config
