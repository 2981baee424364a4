// Unlinking Google or Discord from the signed-in account, always on the official server, in the
// two steps the backend drives: the start says how to confirm (an e-mailed code or the password),
// the confirmation sends it and answers the updated account. Nothing is kept in between.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_records.hpp"
#include "auth/sessions.hpp"
#include "backend/strict_json.hpp"

namespace ql::auth {

struct UnlinkProvider {
  std::string_view word;              // "google" or "discord", the request path's part
  std::string_view start_sentence;    // "Couldn't start unlinking Google."
  std::string_view confirm_sentence;  // "Couldn't unlink Google."
};
inline constexpr UnlinkProvider kGoogleUnlink{"google", "Couldn't start unlinking Google.",
                                              "Couldn't unlink Google."};
inline constexpr UnlinkProvider kDiscordUnlink{"discord", "Couldn't start unlinking Discord.",
                                               "Couldn't unlink Discord."};

// How the unlink is confirmed: {"method":"password","email":null} or {"method":"email",...}.
struct UnlinkStart {
  std::string method;
  std::optional<std::string> email;
};
// The normalised start answer; none when it says nothing usable.
std::optional<UnlinkStart> read_unlink_start(std::string_view body);
backend::OrderedJson encode_unlink_start_reply(const UnlinkStart& start);

// {"password": text} or {"code": text}.
struct UnlinkConfirmation {
  enum class Kind { password, code };
  Kind kind;
  std::string text;
};
// The password when given and not empty, else the code when given and not empty, else
// "Enter your password to confirm.".
[[nodiscard]] std::expected<UnlinkConfirmation, std::string> unlink_confirmation(
    const std::optional<std::string>& code, const std::optional<std::string>& password);
backend::OrderedJson write_unlink_confirmation(const UnlinkConfirmation& confirmation);

[[nodiscard]] std::expected<UnlinkStart, std::string> start_provider_unlink(
    Sessions& sessions, const UnlinkProvider& provider, std::string_view accept_language);
[[nodiscard]] std::expected<NativeAccount, std::string> confirm_provider_unlink(
    Sessions& sessions, const UnlinkProvider& provider, const UnlinkConfirmation& confirmation);

}  // namespace ql::auth
