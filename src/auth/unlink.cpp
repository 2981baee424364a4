/*
 * Removes a linked sign-in provider from an account in two steps. The start request learns which
 * proof the server wants, a password or a code sent by email, and the confirm request sends that
 * proof and returns the updated account. Both go through unlink_request, which turns each kind of
 * failure into a sentence, while the provider supplies the path word and the fallback sentences.
 */
#include "auth/unlink.hpp"

#include <fmt/format.h>

#include "auth/google_sign_in.hpp"
#include "auth/provider_flows.hpp"
#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::auth {
namespace {

constexpr std::string_view kUnreachable = "Couldn't reach the account server.";

// The sentence of an unlink answer outside 200 to 299.
std::string unlink_error(const backend::Response& answer, std::string_view fallback) {
  // A body that was cut short is treated as empty, so no notice or code is taken from part of an
  // answer.
  const std::string_view body = answer.body_complete ? std::string_view(answer.body) : "";
  // The order matters: a deactivation notice wins over any error code, then the rate limit gets
  // its own wording, and the rest is worded from the status, the code and the fallback.
  if (auto notice = backend::read_deactivation_notice(body)) return *std::move(notice);
  const auto code = backend::read_error_code(body);
  if (code == "AUTH_RATE_LIMITED")
    return backend::format_coded_error("AUTH_RATE_LIMITED",
                                       "Too many tries. Wait a minute and try again.");
  return backend::backend_error_message(answer.status, code, fallback);
}

// Record is what the answer should hold, and read turns the body into it or gives none.
template <class Record, class Read>
[[nodiscard]] std::expected<Record, std::string> unlink_request(
    Sessions& sessions, std::string path, const backend::OrderedJson& body,
    std::optional<std::string_view> language, std::string_view fallback, Read read) {
  auto sent = post_official_authorised(sessions, path, body, language);
  // Failure comes in two layers: the outer one already carries a sentence for the user, while the
  // inner one means that no answer arrived.
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!*sent) return std::unexpected(std::string(kUnreachable));
  const backend::Response& answer = **sent;
  if (!answer.success()) return std::unexpected(unlink_error(answer, fallback));
  std::optional<Record> record;
  if (answer.body_complete) record = read(answer.body);
  // Reached by a success status whose body was cut short or did not read as a Record.
  if (!record) return std::unexpected(std::string(backend::kInvalidAccountAnswer));
  return *std::move(record);
}

}  // namespace

// Accepts two shapes. The method password drops any email that came with it; the method email
// needs an email, and an email without a method counts as that shape too. Another method, or email
// without an address, gives none.
std::optional<UnlinkStart> read_unlink_start(std::string_view body) {
  return backend::read_strict(body, [](const backend::Json& value) -> std::optional<UnlinkStart> {
    backend::RecordReader r(value);
    auto method = r.optional_text("method", backend::NullMeans::absent);
    auto email = r.optional_text("email", backend::NullMeans::absent);
    if (!r.ok()) return std::nullopt;
    if (method == "password") return UnlinkStart{"password", std::nullopt};
    if ((!method || method == "email") && email) return UnlinkStart{"email", std::move(email)};
    return std::nullopt;
  });
}

// The email key is present in both cases, as null for the password method, so the reader can rely
// on it.
backend::OrderedJson encode_unlink_start_reply(const UnlinkStart& start) {
  backend::OrderedJson out{{"method", start.method}, {"email", nullptr}};
  if (start.email) out["email"] = *start.email;
  return out;
}

// A password wins when both are given, and an empty text counts as not given: an empty password
// with code 123456 confirms by code.
std::expected<UnlinkConfirmation, std::string> unlink_confirmation(
    const std::optional<std::string>& code, const std::optional<std::string>& password) {
  if (password && !password->empty())
    return UnlinkConfirmation{UnlinkConfirmation::Kind::password, *password};
  if (code && !code->empty()) return UnlinkConfirmation{UnlinkConfirmation::Kind::code, *code};
  return std::unexpected(std::string("Enter your password to confirm."));
}

// Exactly one key is written, named after the kind of proof.
backend::OrderedJson write_unlink_confirmation(const UnlinkConfirmation& confirmation) {
  const char* key = confirmation.kind == UnlinkConfirmation::Kind::password ? "password" : "code";
  return backend::OrderedJson{{key, confirmation.text}};
}

std::expected<UnlinkStart, std::string> start_provider_unlink(Sessions& sessions,
                                                              const UnlinkProvider& provider,
                                                              std::string_view accept_language) {
  // The start step has nothing to tell beyond its path, so it posts an empty object.
  return unlink_request<UnlinkStart>(
      sessions, fmt::format("/launcher/v1/account/{}/unlink/start", provider.word),
      backend::OrderedJson::object(), accept_language, provider.start_sentence, read_unlink_start);
}

std::expected<NativeAccount, std::string> confirm_provider_unlink(
    Sessions& sessions, const UnlinkProvider& provider, const UnlinkConfirmation& confirmation) {
  // No language is passed here, unlike in the start step.
  return unlink_request<NativeAccount>(sessions,
                                       fmt::format("/launcher/v1/account/{}/unlink", provider.word),
                                       write_unlink_confirmation(confirmation), std::nullopt,
                                       provider.confirm_sentence, read_linked_account);
}

}  // namespace ql::auth
