// Google sign-in and linking, always on the official server: the start binds the loopback
// listener, sends its port, checks the authorize URL the backend answers (https on Google's
// sign-in host), opens it in the browser and leaves the listener waiting for the redirect with
// the URL's `state`; the completion hands {code, state} to the backend.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/account_records.hpp"
#include "auth/authorize_url.hpp"
#include "auth/loopback_listener.hpp"
#include "auth/provider_flows.hpp"
#include "auth/sessions.hpp"

namespace ql::auth {

inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";

enum class GoogleFlow { sign_in, link };

// Binds, starts on the backend, checks and opens the URL, starts the listener; its outcome then
// arrives as "google-auth-callback"/"google-auth-error" (sign-in) or the "google-link-" pair.
[[nodiscard]] std::expected<void, std::string> start_google_flow(ProviderFlows& flows,
                                                                 GoogleFlow flow,
                                                                 std::string_view locale);

// The checked authorize URL (serialised) and its state; the flow's sentences.
[[nodiscard]] std::expected<CheckedAuthorizeUrl, std::string> check_google_authorize_url(
    std::string_view url);

[[nodiscard]] std::expected<NativeAccount, std::string> complete_google_sign_in(
    Sessions& sessions, const GoogleCallback& callback);
[[nodiscard]] std::expected<NativeAccount, std::string> complete_google_link(
    Sessions& sessions, const GoogleCallback& callback);

// {"account": NativeAccount}, other keys ignored: the answer of a link completion and of an
// unlink confirmation.
std::optional<NativeAccount> read_linked_account(std::string_view body);

// The sentence of a sign-in completion answered outside 200 to 299.
std::string google_complete_error(long status, std::string_view body);

}  // namespace ql::auth
