// Discord sign-in and linking, always on the official server, with a PKCE proof (S256) through
// the player's browser. The start keeps the verifier for its kind of flow, sends the challenge,
// checks the authorize URL (https on Discord's web host) and opens it. The browser ends the flow
// with a deep link (deep_links.hpp): a sign-in code goes to the web UI, which completes it with
// complete_discord_sign_in; a link code is completed here with complete_discord_link.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_records.hpp"
#include "auth/provider_flows.hpp"

namespace ql::auth {

inline constexpr std::string_view kDiscordWebHost = "discord.com";
inline constexpr std::string_view kDiscordCancelled = "AUTH_DISCORD_CANCELLED";

[[nodiscard]] std::expected<void, std::string> start_discord_sign_in(ProviderFlows& flows);
[[nodiscard]] std::expected<void, std::string> start_discord_link(ProviderFlows& flows);

// Spends the sign-in's verifier whatever happens next.
[[nodiscard]] std::expected<NativeAccount, std::string> complete_discord_sign_in(
    ProviderFlows& flows, const std::string& code);

// Completes a link with its verifier; none on success, else an error code (the backend's, or
// "UNKNOWN").
std::optional<std::string> complete_discord_link(Sessions& sessions, const std::string& code,
                                                 const std::string& verifier);

}  // namespace ql::auth
