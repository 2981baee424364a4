// The two process-wide backend clients: the official client (follows https redirects within its
// own origin, at most 10 in a row) and the custom-server client (never follows redirects; one
// client serves every local server, the address travels in each request's URL). Each is built
// on first use and kept until the process ends; a failed build leaves its slot empty and the
// next call tries again.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "backend/http_client.hpp"
#include "backend/target.hpp"
#include "config/settings.hpp"

namespace ql::backend {

inline constexpr std::string_view kClientBuildFailed =
    "Couldn't prepare the secure launcher connection.";
inline constexpr int kOfficialMaxRedirects = 10;

// The two clients' slots; one per process, created by the composition root.
struct BackendClients {
  struct Slot {
    std::mutex mutex;
    std::optional<BackendClient> client;
  };
  Slot official;
  Slot custom;
};

// The options a client is built with from the settings (time-outs, built-in roots plus the
// extra CA when one is set).
ClientOptions client_options(const config::BackendSettings& settings, int max_redirects);

[[nodiscard]] std::expected<BackendClient, std::string> get_official_client(
    BackendClients& clients, const config::BackendSettings& settings);
[[nodiscard]] std::expected<BackendClient, std::string> get_backend_client(
    BackendClients& clients, const config::BackendSettings& settings, const BackendTarget& target);

}  // namespace ql::backend
