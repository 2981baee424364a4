/*
 * Cuts the second dot-separated segment out of a token, decodes it to JSON and subtracts one
 * timestamp from the other; a step that fails gives none.
 */
#include "auth/access_token_lifetime.hpp"

#include <string>

#include "backend/strict_json.hpp"
#include "core/base64.hpp"

namespace ql::auth {
namespace {

std::optional<std::uint64_t> json_u64(const backend::Json* value) {
  // Negative, fractional and quoted numbers are refused here, so get never converts a value.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

}  // namespace

std::optional<std::uint64_t> access_token_lifetime(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot, find gives npos and substr keeps the rest: "a.b" and "a.b.c" both yield
  // "b".
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = core::decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto document = backend::parse_strict_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document || !document->value.is_object()) return std::nullopt;
  const auto member = [&document](const char* key) -> const backend::Json* {
    auto it = document->value.find(key);
    return it == document->value.end() ? nullptr : &*it;
  };
  const auto iat = json_u64(member("iat"));
  const auto exp = json_u64(member("exp"));
  // The order is tested first because the unsigned subtraction would wrap. With iat 1000 and exp
  // 4600 the result is 3600; equal times give 0.
  if (!iat || !exp || *exp < *iat) return std::nullopt;
  return *exp - *iat;
}

}  // namespace ql::auth
