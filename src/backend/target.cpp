/*
 * Picks the custom server's address when one is set, else the official one.
 */
#include "backend/target.hpp"

namespace ql::backend {

std::string base_url(const BackendTarget& target, const config::BackendSettings& settings) {
  return target.custom ? target.custom->backend_url : settings.official_url;
}

}  // namespace ql::backend
