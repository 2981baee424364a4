// The local-server warning: which local servers the player accepted in this run, and which
// acceptances are remembered across runs in local-server-consent.json.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "backend/target.hpp"
#include "servers/model/server_entry.hpp"
#include "servers/servers_state.hpp"

namespace ql::servers {

inline constexpr std::string_view kConsentFileName = "local-server-consent.json";
inline constexpr std::string_view kConsentEncodeFailed =
    "Couldn't encode the server warning choices.";
inline constexpr std::string_view kConsentSaveFailed = "Couldn't save your server warning choice.";
inline constexpr std::string_view kLocalServerWarningFirst =
    "Read and accept the local server warning first.";

using RememberedSet = std::set<std::string, std::less<>>;

// The remembered ids; a missing, unreadable or damaged file reads as none (and stays as it is).
RememberedSet load_local_server_consent(const std::filesystem::path& data_dir);
std::string consent_file_text(const RememberedSet& remembered);
[[nodiscard]] std::expected<void, std::string> save_local_server_consent(
    const std::filesystem::path& data_dir, const RememberedSet& remembered);

bool local_server_acknowledged(const ServersEnv& env, std::string_view id);
bool local_server_warning_remembered(const ServersEnv& env, std::string_view id);
[[nodiscard]] std::expected<void, std::string> acknowledge_local_server_warning(
    const ServersEnv& env, std::string_view id, bool remember);
// load_selected_server, then, for a local server whose warning was not accepted, the
// "accept the warning first" sentence. The official target always passes.
[[nodiscard]] std::expected<backend::BackendTarget, std::string> require_local_server_warning(
    const ServersEnv& env, std::optional<std::string_view> expected_id);
// Forgets a removed server's acceptance and remembered choice. Gives the custom target of a
// removed valid local server, whose cached and saved sign-in the caller then drops.
std::optional<backend::BackendTarget> forget_server_state(const ServersEnv& env,
                                                          const ServerEntry& removed);

}  // namespace ql::servers
