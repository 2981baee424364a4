#include "servers/selected_server.hpp"

namespace ql::servers {

SelectedServer selected_server_or_official() {
  return SelectedServer{};
}

std::expected<backend::BackendTarget, std::string> load_selected_server(
    std::optional<std::string_view> expected_id) {
  const SelectedServer selected = selected_server_or_official();
  if (expected_id && *expected_id != selected.id) {
    return std::unexpected(std::string(kSelectedServerChanged));
  }
  return selected.target;
}

bool local_server_acknowledged(std::string_view) {
  return false;
}

std::expected<backend::BackendTarget, std::string> require_local_server_warning(
    std::optional<std::string_view> expected_id) {
  auto target = load_selected_server(expected_id);
  if (target && !target->is_official() && !local_server_acknowledged(target->server_key())) {
    return std::unexpected(std::string(kLocalServerWarningFirst));
  }
  return target;
}

}  // namespace ql::servers
