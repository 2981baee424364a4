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

inline constexpr std::string_view kLocalServerWarningFirst =
    "Read and accept the local server warning first.";

// Whether the player accepted this local server's warning. No local server is kept yet, so none
// has been accepted.
bool local_server_acknowledged(std::string_view server_id);

// load_selected_server, then, for a local server whose warning was not accepted, the
// "accept the warning first" sentence. The official target always passes.
std::expected<backend::BackendTarget, std::string> require_local_server_warning(
    std::optional<std::string_view> expected_id);

}  // namespace ql::servers
