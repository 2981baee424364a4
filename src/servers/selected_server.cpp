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

}  // namespace ql::servers
