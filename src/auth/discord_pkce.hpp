// The PKCE proof of the Discord flows (S256): a verifier of 32 random bytes in base64url without
// padding (43 characters) and its challenge, base64url(SHA-256(verifier)). Each kind of flow
// (sign-in, link) keeps its own verifier, so a completion can only use the verifier of a flow of
// its own kind that this launcher started; a verifier is handed out once.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ql::auth {

struct DiscordPkce {
  std::string verifier;
  std::string challenge;
};
inline constexpr std::string_view kNoDiscordRandomness =
    "Windows could not create secure randomness for Discord sign-in.";
[[nodiscard]] std::expected<DiscordPkce, std::string> new_discord_pkce();
std::string discord_challenge_of(std::string_view verifier);

enum class DiscordFlow { sign_in, link };

class DiscordVerifiers {
 public:
  // Keeps the verifier of a new flow of that kind (an earlier one of the kind is discarded).
  void put(DiscordFlow flow, std::string verifier);
  // Takes the kind's verifier out; none when no flow of that kind is pending.
  std::optional<std::string> take(DiscordFlow flow);
  bool pending(DiscordFlow flow);
  // Marks the sign-in's deep link as delivered to the web UI; false when it already was, or when
  // no sign-in is pending (a link that arrives twice is acted on once).
  bool deliver_sign_in();

 private:
  std::mutex mutex_;
  std::optional<std::string> sign_in_;
  bool sign_in_delivered_ = false;
  std::optional<std::string> link_;
};

}  // namespace ql::auth
