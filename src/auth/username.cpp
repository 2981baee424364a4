/*
 * Asks a server about launcher usernames and turns each answer into a record or one sentence for
 * the player. Each call builds its request on the target's base address and hands the answer to
 * read_answer with a reader and three sentences of its own. The name check sends straight through
 * the target's client, while setting the name and re-reading the account share account_request,
 * which goes through send_authorised with the sessions as token source. No state is kept here; the
 * cached token belongs to Sessions.
 */
#include "auth/username.hpp"

#include "backend/authorised.hpp"
#include "backend/calls.hpp"
#include "backend/clients.hpp"

namespace ql::auth {
namespace {

constexpr std::string_view kSetUsernameFailed = "Couldn't set your username.";

std::string url_of(Sessions& sessions, const backend::BackendTarget& target,
                   std::string_view path) {
  return backend::base_url(target, *sessions.env().settings) + std::string(path);
}

// An authorised request read as an account.
[[nodiscard]] std::expected<NativeAccount, std::string> account_request(
    Sessions& sessions, const backend::BackendTarget& target, const backend::Request& request,
    const backend::AnswerSentences& sentences) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  // Failures come in two layers. A token sentence in the outer result is passed on as it stands;
  // the inner send result, even a failed one or a second 401, goes to read_answer, which picks the
  // sentence.
  auto sent = backend::send_authorised(*client, sessions, target, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return backend::read_answer<NativeAccount>(*sent, sentences, read_native_account);
}

}  // namespace

std::optional<UsernameCheck> read_username_check(std::string_view body) {
  return backend::read_strict(body, [](const backend::Json& value) -> std::optional<UsernameCheck> {
    backend::RecordReader r(value);
    // The reader is asked for its state once, after both members, so a problem in either gives no
    // record instead of a half-filled one.
    UsernameCheck check{.available = r.boolean("available"),
                        .reason = r.optional_text("reason", backend::NullMeans::absent)};
    if (!r.ok()) return std::nullopt;
    return check;
  });
}

backend::OrderedJson write_username_check(const UsernameCheck& check) {
  backend::OrderedJson out = {{"available", check.available}};
  if (check.reason) out["reason"] = *check.reason;
  return out;
}

std::expected<UsernameCheck, std::string> check_username(Sessions& sessions,
                                                         const backend::BackendTarget& target,
                                                         const std::string& name) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto request = backend::make_request(backend::Method::get,
                                       url_of(sessions, target, "/launcher/v1/username"));
  // The name is escaped as a query value, so "a b&c" travels as name=a%20b%26c and cannot begin
  // another parameter.
  backend::add_query(request, {{"name", name}});
  const backend::SendResult sent = client->send(request);
  return backend::read_answer<UsernameCheck>(sent,
                                             {.not_sent = backend::cant_reach_server(target),
                                              .fallback = "Couldn't check that username.",
                                              .invalid = backend::kInvalidAccountAnswer},
                                             read_username_check);
}

std::expected<NativeAccount, std::string> set_username(Sessions& sessions,
                                                       const backend::BackendTarget& target,
                                                       const std::string& username) {
  auto request = backend::make_request(backend::Method::post,
                                       url_of(sessions, target, "/launcher/v1/username"));
  backend::set_json_body(request, backend::OrderedJson{{"username", username}});
  // An unsent request gives the bare sentence, while a status 500 without a known code gives
  // "Couldn't set your username. (server status 500)".
  auto account = account_request(sessions, target, request,
                                 {.not_sent = kSetUsernameFailed,
                                  .fallback = kSetUsernameFailed,
                                  .invalid = backend::kInvalidAccountAnswer});
  // A failure skips this drop, though send_authorised may already have made its own after a 401 or
  // 403.
  if (account) sessions.drop_cached_access_token(target);
  return account;
}

std::expected<NativeAccount, std::string> refresh_account(Sessions& sessions,
                                                          const backend::BackendTarget& target) {
  const auto request =
      backend::make_request(backend::Method::get, url_of(sessions, target, "/launcher/v1/me"));
  return account_request(
      sessions, target, request,
      {.not_sent = target.is_official() ? "Couldn't reach the Velmora Games account server."
                                        : "Couldn't reach this server.",
       .fallback = "Couldn't refresh your account status.",
       .invalid = backend::kInvalidAccountAnswer});
}

}  // namespace ql::auth
