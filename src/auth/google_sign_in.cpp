/*
 * Runs Google sign-in and linking in two halves. start_google_flow works through its steps in
 * order and returns at the first failure; only when the browser has opened does it hand the socket
 * to the listener, whose result is emitted as an event. The completion functions are separate
 * calls that take a GoogleCallback: sign-in ends by committing a session, while linking only
 * returns the account. GoogleFlow selects the endpoint, the sentences and the event names of a
 * start.
 */
#include "auth/google_sign_in.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "auth/account_requests.hpp"
#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::auth {
namespace {

constexpr std::string_view kStartSignIn = "Couldn't start Google sign-in.";
constexpr std::string_view kStartLink = "Couldn't start linking Google.";

// The views refer to string literals, so the copy held by the listener's callback stays valid
// after start_google_flow has returned.
struct Events {
  std::string_view callback, error;
};
Events events_of(GoogleFlow flow) {
  if (flow == GoogleFlow::sign_in) return {"google-auth-callback", "google-auth-error"};
  return {"google-link-callback", "google-link-error"};
}

// Linking uses the authorised call because it adds Google to an account that is already signed in;
// sign-in has no such account yet. Both answers are then read the same way, with one sentence per
// flow for a missing response and as the fallback.
[[nodiscard]] std::expected<std::string, std::string> request_authorize_url(ProviderFlows& flows,
                                                                            GoogleFlow flow,
                                                                            std::uint16_t port) {
  const backend::OrderedJson body{{"redirectPort", port}};
  Sessions& sessions = flows.sessions();
  const std::string_view sentence = flow == GoogleFlow::sign_in ? kStartSignIn : kStartLink;
  auto sent =
      flow == GoogleFlow::sign_in
          ? post_account_json(sessions, backend::BackendTarget::official(),
                              "/launcher/v1/auth/google/start", body, std::nullopt)
          : post_official_authorised(sessions, "/launcher/v1/account/google/link/start", body);
  if (!sent) return std::unexpected(std::move(sent.error()));
  note_send_failure(*sent, "[google start error] ");
  return backend::read_answer<std::string>(
      *sent,
      {.not_sent = sentence, .fallback = sentence, .invalid = backend::kInvalidAccountAnswer},
      read_authorize_start);
}

}  // namespace

std::expected<CheckedAuthorizeUrl, std::string> check_google_authorize_url(std::string_view url) {
  return check_authorize_url(url, {.host = kGoogleSignInHost,
                                   .invalid = "Google returned an invalid URL.",
                                   .foreign = "Refusing to open a non-Google URL."});
}

std::expected<void, std::string> start_google_flow(ProviderFlows& flows, GoogleFlow flow,
                                                   std::string_view locale) {
  // The socket is bound first because its port goes into the request as redirectPort. Asking the
  // backend earlier would leave no port to name.
  auto socket = bind_google_loopback();
  if (!socket) return std::unexpected(std::move(socket.error()));
  auto text = request_authorize_url(flows, flow, socket->port());
  if (!text) return std::unexpected(std::move(text.error()));
  auto checked = check_google_authorize_url(*text);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // The redirect is accepted only with the state this URL carries.
  if (!checked->state) return std::unexpected(std::string("Google returned an invalid URL."));
  // The browser is opened before the listener is started, so a failure here leaves no listener
  // waiting for a redirect that cannot come.
  if (!flows.open_in_browser(checked->url))
    return std::unexpected(std::string("Couldn't open Google in your browser."));
  const Events events = events_of(flow);
  // The socket is moved into the listener and must not be used here afterwards. The callback holds
  // flows by reference, so flows has to outlive the listener; events is captured by copy because
  // it is a local.
  flows.google().start(
      *std::move(socket), std::string(locale), *checked->state,
      [&flows, events](const LoopbackResult& result) {
        if (result)
          flows.emit(events.callback, write_google_callback(*result));
        else
          flows.emit(events.error, result.error());
      },
      flows.google_limits);
  return {};
}

// The order matters: a deactivation notice wins over any error code, then the not-linked code gets
// advice the player can act on, and everything else is worded from status and code. The body may
// be empty, which is what complete_google_sign_in passes for an incomplete one.
std::string google_complete_error(long status, std::string_view body) {
  if (auto notice = backend::read_deactivation_notice(body)) return *std::move(notice);
  const auto code = backend::read_error_code(body);
  if (code == "AUTH_GOOGLE_NOT_LINKED")
    return backend::format_coded_error(
        "AUTH_GOOGLE_NOT_LINKED",
        "Your Google account isn't linked to a Velmora Games account. Register with your email, "
        "then link Google on the Account page.");
  return backend::backend_error_message(status, code, "Google sign-in failed.");
}

std::expected<NativeAccount, std::string> complete_google_sign_in(Sessions& sessions,
                                                                  const GoogleCallback& callback) {
  const auto target = backend::BackendTarget::official();
  // Read before the request is sent, so the commit below receives the generation from before the
  // exchange, not one that changed while it was under way.
  const auto generation = sessions.read_session_generation(target.server_key());
  const backend::OrderedJson body{{"code", callback.code},
                                  {"state", callback.state},
                                  {"deviceId", kDeviceId},
                                  {"deviceName", kDeviceName}};
  auto sent =
      post_account_json(sessions, target, "/launcher/v1/auth/google/complete", body, std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!*sent) return std::unexpected(std::string("Couldn't complete Google sign-in."));
  const backend::Response& answer = **sent;
  // An incomplete body is not parsed. With status 500 it is replaced by empty text, so the status
  // can still shape the sentence; with status 200 it leaves no session, and the answer is reported
  // as invalid.
  if (!answer.success())
    return std::unexpected(
        google_complete_error(answer.status, answer.body_complete ? answer.body : ""));
  auto session = answer.body_complete ? read_native_session(answer.body) : std::nullopt;
  if (!session) return std::unexpected(std::string(backend::kInvalidAccountAnswer));
  return sessions.commit_session(target, generation, *session);
}

// Any failure, whether in the outer object or in the account itself, gives nullopt, which
// read_answer in complete_google_link reports as an invalid answer.
std::optional<NativeAccount> read_linked_account(std::string_view body) {
  return backend::read_strict(body, [](const backend::Json& value) -> std::optional<NativeAccount> {
    backend::RecordReader r(value);
    const backend::Json* account = r.object("account");
    if (!r.ok() || account == nullptr) return std::nullopt;
    return native_account_from_json(*account);
  });
}

// Takes no generation and commits nothing: the answer is read for an account only, without tokens,
// so storing or showing the updated account is left to the caller.
std::expected<NativeAccount, std::string> complete_google_link(Sessions& sessions,
                                                               const GoogleCallback& callback) {
  const backend::OrderedJson body{{"code", callback.code}, {"state", callback.state}};
  auto sent = post_official_authorised(sessions, "/launcher/v1/account/google/link/complete", body);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return backend::read_answer<NativeAccount>(*sent,
                                             {.not_sent = "Couldn't reach the account server.",
                                              .fallback = "Couldn't link Google.",
                                              .invalid = backend::kInvalidAccountAnswer},
                                             read_linked_account);
}

}  // namespace ql::auth
