/*
 * Runs both halves of the Discord flows: starting a sign-in or a link in the browser, and
 * completing it with the code that comes back. The start stores a fresh verifier, sends only its
 * challenge and opens the checked URL from the answer; the completion sends the code with the
 * verifier. A sign-in takes its verifier here and ends in a committed session, while a link is
 * handed its verifier by the caller and reports just an error code.
 */
#include "auth/discord_sign_in.hpp"

#include <nlohmann/json.hpp>

#include "auth/account_requests.hpp"
#include "auth/authorize_url.hpp"
#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::auth {
namespace {

constexpr std::string_view kDiscordStartSignIn = "Couldn't start Discord sign-in.";
constexpr std::string_view kDiscordStartLink = "Couldn't start linking Discord.";

// Checks the authorize URL and opens what was checked.
[[nodiscard]] std::expected<void, std::string> open_discord(ProviderFlows& flows,
                                                            std::string_view text) {
  // The check lower-cases the URL's host but not this rule, so kDiscordWebHost must itself be
  // lower case to match.
  auto checked = check_authorize_url(text, {.host = kDiscordWebHost,
                                            .invalid = "Discord returned an invalid URL.",
                                            .foreign = "Refusing to open a non-Discord URL."});
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!flows.open_in_browser(checked->url))
    return std::unexpected(std::string("Couldn't open Discord in your browser."));
  return {};
}

// Shared by both kinds of flow, which differ in the slot for the verifier, the request and the
// sentence shown on failure. Each step returns its error at once, so the browser opens only after
// all the others have succeeded.
[[nodiscard]] std::expected<void, std::string> start_discord(ProviderFlows& flows,
                                                             DiscordFlow flow) {
  auto pkce = new_discord_pkce();
  if (!pkce) return std::unexpected(std::move(pkce.error()));
  // The verifier waits for this flow's deep link, also when a later step fails.
  flows.discord().put(flow, pkce->verifier);
  Sessions& sessions = flows.sessions();
  const bool sign_in = flow == DiscordFlow::sign_in;
  const std::string_view sentence = sign_in ? kDiscordStartSignIn : kDiscordStartLink;
  // A sign-in has no account to speak for yet, so it names the device; a link goes out as an
  // authorised request and needs only the challenge. The verifier is in neither body and first
  // leaves the launcher at completion.
  auto sent =
      sign_in ? post_account_json(sessions, backend::BackendTarget::official(),
                                  "/launcher/v1/auth/discord/start",
                                  backend::OrderedJson{{"deviceId", kDeviceId},
                                                       {"deviceName", kDeviceName},
                                                       {"codeChallenge", pkce->challenge}},
                                  std::nullopt)
              : post_official_authorised(sessions, "/launcher/v1/account/discord/link/start",
                                         backend::OrderedJson{{"codeChallenge", pkce->challenge}});
  // An error at this level is already a sentence for the caller and is passed on as it is. A
  // failed send can still sit inside the value, which is why the result is noted and then read
  // with a not_sent sentence.
  if (!sent) return std::unexpected(std::move(sent.error()));
  note_send_failure(*sent, "[discord start error] ");
  auto url = backend::read_answer<std::string>(
      *sent,
      {.not_sent = sentence, .fallback = sentence, .invalid = backend::kInvalidAccountAnswer},
      read_authorize_start);
  if (!url) return std::unexpected(std::move(url.error()));
  return open_discord(flows, *url);
}

}  // namespace

std::expected<void, std::string> start_discord_sign_in(ProviderFlows& flows) {
  return start_discord(flows, DiscordFlow::sign_in);
}

std::expected<void, std::string> start_discord_link(ProviderFlows& flows) {
  return start_discord(flows, DiscordFlow::link);
}

std::expected<NativeAccount, std::string> complete_discord_sign_in(ProviderFlows& flows,
                                                                   const std::string& code) {
  // The verifier is taken before anything is sent, so each failure below uses up the flow: a
  // second call with the same code finds no verifier, and the player has to start again.
  auto verifier = flows.discord().take(DiscordFlow::sign_in);
  if (!verifier)
    return std::unexpected(std::string("Discord sign-in didn't complete. Please try again."));
  Sessions& sessions = flows.sessions();
  const auto target = backend::BackendTarget::official();
  // Read before the request and handed to commit_session with the answer, so that the number
  // describes the session as it was when the completion began. Read afterwards, it would hide a
  // change made during the request.
  const auto generation = sessions.read_session_generation(target.server_key());
  const backend::OrderedJson body{{"code", code},
                                  {"codeVerifier", *verifier},
                                  {"deviceId", kDeviceId},
                                  {"deviceName", kDeviceName}};
  auto sent =
      post_account_json(sessions, target, "/launcher/v1/auth/discord/complete", body, std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error()));
  note_send_failure(*sent, "[discord complete error] ");
  auto session =
      backend::read_answer<NativeSession>(*sent,
                                          {.not_sent = "Couldn't complete Discord sign-in.",
                                           .fallback = "Discord sign-in failed.",
                                           .invalid = backend::kInvalidAccountAnswer},
                                          read_native_session);
  if (!session) return std::unexpected(std::move(session.error()));
  // The sign-in counts as done only if the commit succeeds; its error goes to the caller like
  // those of the request.
  return sessions.commit_session(target, generation, *session);
}

// The result is the reverse of the usual reading: empty means linked, and a value is the error
// code that deep_links.cpp emits. It blocks on the request, so it is run as a blocking job there.
std::optional<std::string> complete_discord_link(Sessions& sessions, const std::string& code,
                                                 const std::string& verifier) {
  const std::string unknown = "UNKNOWN";
  auto sent =
      post_official_authorised(sessions, "/launcher/v1/account/discord/link/complete",
                               backend::OrderedJson{{"code", code}, {"codeVerifier", verifier}});
  // Both a request that could not be made and one that got no answer end as UNKNOWN, since neither
  // has a body to take a code from.
  if (!sent || !*sent) return unknown;
  const backend::Response& answer = **sent;
  if (answer.success()) return std::nullopt;
  // A body that was cut short is not searched for a code; when no code is found, the result is
  // UNKNOWN, so a failure never looks like the empty result of a success.
  return backend::read_error_code(answer.body_complete ? answer.body : "").value_or(unknown);
}

}  // namespace ql::auth
