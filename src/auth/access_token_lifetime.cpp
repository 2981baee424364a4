#include "auth/access_token_lifetime.hpp"

#include <string>

#include "backend/strict_json.hpp"

namespace ql::auth {
namespace {

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict base64url without padding: unused low bits of the last character must be zero.
std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> json_u64(const backend::Json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

}  // namespace

std::optional<std::uint64_t> access_token_lifetime(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto document = backend::parse_strict_json(*bytes);
  if (!document || !document->value.is_object()) return std::nullopt;
  const auto member = [&document](const char* key) -> const backend::Json* {
    auto it = document->value.find(key);
    return it == document->value.end() ? nullptr : &*it;
  };
  const auto iat = json_u64(member("iat"));
  const auto exp = json_u64(member("exp"));
  if (!iat || !exp || *exp < *iat) return std::nullopt;
  return *exp - *iat;
}

}  // namespace ql::auth
