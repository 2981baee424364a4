/*
 * Makes the verifier and challenge of a Discord flow and keeps the verifiers of pending flows.
 * Every access to the kept state goes through one mutex, because looking at a verifier and
 * changing it must be a single step. For a sign-in, put comes first, then deliver_sign_in once,
 * then take.
 */
#include "auth/discord_pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base64.hpp"

namespace ql::auth {
namespace {

std::string base64url(std::span<const std::uint8_t> bytes) {
  std::string text = core::encode_base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

}  // namespace

// Hashes the verifier's text and not the random bytes behind it, since the text is what is sent
// later and hashed again for comparison.
std::string discord_challenge_of(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest);
}

std::expected<DiscordPkce, std::string> new_discord_pkce() {
  std::array<std::uint8_t, 32> random{};
  // On failure the buffer may still hold its initial zeros, so no verifier may be made from it.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return std::unexpected(std::string(kNoDiscordRandomness));
  DiscordPkce pkce{.verifier = base64url(random), .challenge = {}};
  pkce.challenge = discord_challenge_of(pkce.verifier);
  return pkce;
}

void DiscordVerifiers::put(DiscordFlow flow, std::string verifier) {
  std::scoped_lock lock(mutex_);
  if (flow == DiscordFlow::sign_in) {
    sign_in_ = std::move(verifier);
    // Without this reset, a sign-in started after a delivered one would have its own deep link
    // refused.
    sign_in_delivered_ = false;
  } else {
    link_ = std::move(verifier);
  }
}

std::optional<std::string> DiscordVerifiers::take(DiscordFlow flow) {
  std::scoped_lock lock(mutex_);
  // Reading and emptying happen under one lock, so of two simultaneous callers only one gets the
  // verifier.
  return std::exchange(flow == DiscordFlow::sign_in ? sign_in_ : link_, std::nullopt);
}

bool DiscordVerifiers::pending(DiscordFlow flow) {
  std::scoped_lock lock(mutex_);
  return (flow == DiscordFlow::sign_in ? sign_in_ : link_).has_value();
}

bool DiscordVerifiers::deliver_sign_in() {
  std::scoped_lock lock(mutex_);
  if (!sign_in_ || sign_in_delivered_) return false;
  sign_in_delivered_ = true;
  return true;
}

}  // namespace ql::auth
