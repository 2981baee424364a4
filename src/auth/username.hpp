// The signed-in account's launcher username and a fresh read of the account. The check needs no
// sign-in; setting the name and re-reading the account are authorised requests with one repeat
// after a 401 or 403 answer.
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "auth/account_records.hpp"
#include "auth/sessions.hpp"
#include "backend/target.hpp"

namespace ql::auth {

struct UsernameCheck {
  bool available = false;
  std::optional<std::string> reason;
};
std::optional<UsernameCheck> read_username_check(std::string_view body);
// {"available", "reason" only when present}.
backend::OrderedJson write_username_check(const UsernameCheck& check);

// GET <base>/launcher/v1/username?name=<name>, without a token.
[[nodiscard]] std::expected<UsernameCheck, std::string> check_username(
    Sessions& sessions, const backend::BackendTarget& target, const std::string& name);

// POST <base>/launcher/v1/username; on success the cached access token is dropped, so the next
// authorised request carries a token that knows the new name.
[[nodiscard]] std::expected<NativeAccount, std::string> set_username(
    Sessions& sessions, const backend::BackendTarget& target, const std::string& username);

// GET <base>/launcher/v1/me.
[[nodiscard]] std::expected<NativeAccount, std::string> refresh_account(
    Sessions& sessions, const backend::BackendTarget& target);

}  // namespace ql::auth
