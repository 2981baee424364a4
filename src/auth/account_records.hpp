// The account as the backend describes it, and a sign-in or refresh answer (two tokens and the
// account). The native side checks only the shape of an account and hands the same values back
// to the web UI; a session's tokens never leave the native side.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "backend/strict_json.hpp"

namespace ql::auth {

struct NativeGoogleLink {
  bool linked = false;
  std::optional<std::string> email;
  bool operator==(const NativeGoogleLink&) const = default;
};

struct NativeDiscordLink {
  bool linked = false;
  std::optional<std::string> username;
  bool operator==(const NativeDiscordLink&) const = default;
};

struct NativeAccount {
  std::string user_id;
  std::string display_name;
  std::string email;
  bool discord_linked = false;
  std::string status;
  std::string approval_status;
  bool needs_username = false;
  std::optional<NativeDiscordLink> discord;
  std::optional<NativeGoogleLink> google;
  bool operator==(const NativeAccount&) const = default;
};

// Never written anywhere: the tokens stay in the session store and the token cache.
struct NativeSession {
  std::string access_token;
  std::string refresh_token;
  NativeAccount account;
};

// Readers of a JSON value (none when it does not have the record's shape) and of a whole body.
std::optional<NativeAccount> native_account_from_json(const backend::Json& value);
std::optional<NativeSession> native_session_from_json(const backend::Json& value);
std::optional<NativeAccount> read_native_account(std::string_view body);
std::optional<NativeSession> read_native_session(std::string_view body);

// The account in record order; absent links and link names are left out, never null.
backend::OrderedJson write_native_account(const NativeAccount& account);

}  // namespace ql::auth
