/*
 * Decides whether a host key's text is acceptable and shortens it for display. Both work on plain
 * characters, and the check comes first because the shortening cuts by byte.
 */
#include "servers/realm_host_key.hpp"

#include <algorithm>

#include "servers/notices_text.hpp"

namespace ql::servers {
namespace {

constexpr std::size_t kMinKey = 16;
constexpr std::size_t kMaxKey = 512;
constexpr std::size_t kFingerprintEnd = 8;

bool key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '/' || c == '=' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> check_realm_host_key(std::string_view text) {
  const std::string_view key = trim_white_space(text);
  if (key.size() < kMinKey || key.size() > kMaxKey || !std::ranges::all_of(key, key_character)) {
    return std::unexpected(std::string(kHostKeyRefused));
  }
  return std::string(key);
}

std::string host_key_fingerprint(std::string_view key) {
  // At 16 characters or fewer the two ends would meet or overlap. A 17-character key shows its
  // first and last 8 and hides one.
  if (key.size() <= 2 * kFingerprintEnd) return std::string(key);
  return std::string(key.substr(0, kFingerprintEnd)) + "\u2026" +
         std::string(key.substr(key.size() - kFingerprintEnd));
}

}  // namespace ql::servers
