// The selected server as the backend callers need it. Until the server list is kept, the
// selection is always the built-in official server.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/target.hpp"

namespace ql::servers {

inline constexpr std::string_view kOfficialServerId = "official";
inline constexpr std::string_view kSelectedServerChanged =
    "The selected server changed. Please try again.";

struct SelectedServer {
  std::string id{kOfficialServerId};
  backend::BackendTarget target;
};

// The selected server, or the official server when the selection cannot be used.
SelectedServer selected_server_or_official();

// The selected server's target; when `expected_id` is given and differs from the selection in
// effect, the "selected server changed" sentence.
std::expected<backend::BackendTarget, std::string> load_selected_server(
    std::optional<std::string_view> expected_id);

}  // namespace ql::servers
