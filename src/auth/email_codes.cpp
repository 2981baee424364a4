/*
 * Posts e-mail code requests and turns the answers into a committed session, a pending approval or
 * an error sentence. A caller first resolves its server with require_official_email_server and
 * passes that target on, as the functions that send do not test again whether it is official.
 * Verification and password reset differ only in path, body and fallback sentence; both end in
 * send_code_and_commit, which commits or discards the session for the generation the caller gives.
 * post_email_request stands apart: it reports only success or failure and handles no tokens.
 */
#include "auth/email_codes.hpp"

#include "auth/account_requests.hpp"
#include "backend/calls.hpp"
#include "servers/selected_server.hpp"

namespace ql::auth {
namespace {

using backend::OrderedJson;

constexpr std::string_view kCantReachOfficial = "Can't reach the Velmora Games server right now.";

// The tokens are optional because an answer with approvalRequired set is accepted without them;
// send_code_and_commit decides when they are needed.
struct EmailAnswer {
  NativeAccount account;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  bool approval_required = false;
};

std::optional<EmailAnswer> read_email_answer(std::string_view body) {
  return backend::read_strict(body, [](const backend::Json& value) -> std::optional<EmailAnswer> {
    backend::RecordReader r(value);
    EmailAnswer answer;
    const backend::Json* account = r.object("account");
    answer.access_token = r.optional_text("accessToken", backend::NullMeans::absent);
    answer.refresh_token = r.optional_text("refreshToken", backend::NullMeans::absent);
    answer.approval_required = r.boolean_or("approvalRequired", false, backend::NullMeans::absent);
    // The reader is asked once, after the four reads, so this one test covers all of them. The
    // null test has to come before account is dereferenced below.
    if (!r.ok() || account == nullptr) return std::nullopt;
    auto read = native_account_from_json(*account);
    if (!read) return std::nullopt;
    answer.account = *std::move(read);
    return answer;
  });
}

// Sends a confirmation or reset and commits what it answers.
[[nodiscard]] std::expected<EmailCodeResult, std::string> send_code_and_commit(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    std::string_view path, const OrderedJson& body, std::string_view fallback) {
  // There are two layers of failure. An error here is returned as it stands, while an empty
  // optional inside means there was no response, which read_answer reports with the not_sent
  // sentence.
  auto sent = post_account_json(sessions, target, path, body, std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto answer = backend::read_answer<EmailAnswer>(*sent,
                                                  {.not_sent = kCantReachOfficial,
                                                   .fallback = fallback,
                                                   .invalid = backend::kInvalidAccountAnswer},
                                                  read_email_answer);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Tested before the tokens, so an account awaiting approval gets no session even if the answer
  // carries tokens. A failed discard fails the whole call, although the server has already
  // answered with success by then.
  if (answer->approval_required) {
    if (auto discarded = sessions.discard_session_if_current(target, generation); !discarded) {
      return std::unexpected(std::move(discarded.error()));
    }
    return EmailCodeResult{true, std::move(answer->account)};
  }
  // Both tokens are required from here on: if either is missing, the answer counts as invalid and
  // nothing is committed.
  if (!answer->access_token || !answer->refresh_token) {
    return std::unexpected(std::string(backend::kInvalidAccountAnswer));
  }
  const NativeSession session{*std::move(answer->access_token), *std::move(answer->refresh_token),
                              std::move(answer->account)};
  // The account returned to the caller is the one commit_session gives back, since answer->account
  // has been moved into the session.
  auto account = sessions.commit_session(target, generation, session);
  if (!account) return std::unexpected(std::move(account.error()));
  return EmailCodeResult{false, *std::move(account)};
}

}  // namespace

std::expected<backend::BackendTarget, std::string> require_official_email_server(
    const servers::ServersEnv& servers, std::optional<std::string_view> server_id) {
  auto target = servers::load_selected_server(servers, server_id);
  // A load error skips this test and is returned unchanged, so the caller can tell a server that
  // failed to load from one that is not official.
  if (target && !target->is_official()) {
    return std::unexpected(std::string(kEmailCodesOfficialOnly));
  }
  return target;
}

OrderedJson write_email_code_result(const EmailCodeResult& result) {
  return {{"approvalRequired", result.approval_required},
          {"account", write_native_account(result.account)}};
}

std::expected<EmailCodeResult, std::string> verify_email_code(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    const std::string& email, const std::string& password, const std::string& code) {
  const OrderedJson body{{"email", email},
                         {"password", password},
                         {"code", code},
                         {"deviceId", kDeviceId},
                         {"deviceName", kDeviceName}};
  return send_code_and_commit(sessions, target, generation, "/launcher/v1/auth/email/verify", body,
                              "Couldn't verify your email.");
}

std::expected<EmailCodeResult, std::string> reset_password(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    const std::string& email, const std::string& code, const std::string& new_password) {
  const OrderedJson body{{"email", email},
                         {"code", code},
                         {"newPassword", new_password},
                         {"deviceId", kDeviceId},
                         {"deviceName", kDeviceName}};
  return send_code_and_commit(sessions, target, generation, "/launcher/v1/auth/password/reset",
                              body, "Couldn't set your new password.");
}

std::expected<void, std::string> post_email_request(
    Sessions& sessions, const backend::BackendTarget& target, std::string_view path,
    std::string_view accept_language, const std::string& email, std::string_view fallback) {
  auto sent =
      post_account_json(sessions, target, path, OrderedJson{{"email", email}}, accept_language);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // No response and an error status are kept apart: the first gets the fixed sentence, the second
  // is worded from the response, with the caller's fallback at hand.
  if (!*sent) return std::unexpected(std::string(kCantReachOfficial));
  if (!(*sent)->success()) return std::unexpected(backend::error_from_response(**sent, fallback));
  return {};
}

}  // namespace ql::auth
