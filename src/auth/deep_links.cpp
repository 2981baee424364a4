/*
 * Takes the launcher's deep links from start-up and from the running shell, and turns them into
 * events and follow-up requests for the Discord flows. handle_deep_link records a URL, then either
 * parks it in the inbox or, once attach_deep_links has published the flows, passes it to route.
 * route parses the link and checks it against the pending verifiers before anything happens; the
 * link kinds that need the backend run as coroutines whose blocking part goes through the runtime.
 * The router's two hooks need the source attached first and do nothing without it.
 */
#include "auth/deep_links.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "auth/discord_sign_in.hpp"
#include "auth/form_query.hpp"
#include "auth/provider_flows.hpp"
#include "auth/username.hpp"
#include "backend/target.hpp"
#include "core/ascii_case.hpp"

namespace ql::auth {
namespace {

constexpr std::size_t kKept = 32;
constexpr std::size_t kMaxLinkCode = 256;

// Drops the oldest entry to make room, so with 32 kept URLs the 33rd pushes out the first. The
// caller must hold the lock of the list.
void keep(std::vector<std::string>& list, const std::string& url) {
  if (list.size() >= kKept) list.erase(list.begin());
  list.push_back(url);
}

// Checks only the scheme: a letter, then letters, digits, "+", "-" or ".", up to the first colon.
// "a:" passes, while ":x" and "1a:b" do not.
bool looks_like_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !core::is_ascii_letter(text[0]))
    return false;
  for (char c : text.substr(0, colon))
    if (!core::is_ascii_letter_or_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

void ignore_unsolicited(const DeepLink& link, std::string_view why) {
  // Never the query: it carries the code.
  std::cerr << "[deep link] ignored velmora://" << link.host << link.path << ": " << why << '\n';
}

asio::awaitable<void> run_discord_link_completion(ProviderFlows* flows, std::string code,
                                                  std::string verifier) {
  // The job owns the code and the verifier, which was already taken out of the pending flows; this
  // is the only attempt that can use it.
  auto job = [flows, code = std::move(code), verifier = std::move(verifier)] {
    return complete_discord_link(flows->sessions(), code, verifier);
  };
  auto awaitable = flows->runtime().blocking(std::move(job));
  const auto outcome = co_await std::move(awaitable);
  // There are two layers here: an empty outer result means the job gave none, and an empty inner
  // one is the success of complete_discord_link. Only a filled inner one holds an error code.
  if (!outcome)
    flows->emit("discord-link-error", "UNKNOWN");
  else if (!*outcome)
    flows->emit("discord-link-done", nullptr);
  else
    flows->emit("discord-link-error", **outcome);
}

// A bare "done" proves nothing (anyone can start a velmora: link): the account is refreshed and
// only an account that now shows Discord linked ends the waiting link flow as done. Otherwise the
// flow goes on waiting for its completion, whose verifier stays in place.
asio::awaitable<void> run_discord_link_done(ProviderFlows* flows) {
  auto job = [flows] {
    return refresh_account(flows->sessions(), backend::BackendTarget::official());
  };
  auto awaitable = flows->runtime().blocking(std::move(job));
  const auto outcome = co_await std::move(awaitable);
  if (!outcome || !*outcome) {
    std::cerr << "[deep link] link/done: the account could not be refreshed\n";
    co_return;
  }
  const NativeAccount& account = **outcome;
  // The nested Discord record decides when there is one; the flat flag counts only without it.
  const bool linked = account.discord ? account.discord->linked : account.discord_linked;
  if (!linked) {
    std::cerr << "[deep link] link/done: the account shows no Discord link; still waiting\n";
    co_return;
  }
  // A completion that took the verifier meanwhile reports the flow's end itself.
  if (flows->discord().take(DiscordFlow::link)) flows->emit("discord-link-done", nullptr);
}

// Runs for each link once the flows are attached. The tests of host, path and code come before any
// change to the verifiers, so a malformed link cannot end a waiting flow.
void route(ProviderFlows& flows, const std::string& url) {
  const auto link = parse_deep_link(url);
  if (!link) return;
  DiscordVerifiers& verifiers = flows.discord();
  if (link->host == "auth" && (link->path == "/complete" || link->path == "/error") && link->code) {
    // This marks the delivery but leaves the verifier in place, because complete_discord_sign_in
    // takes it later with the code. The same link arriving again stops here.
    if (!verifiers.deliver_sign_in())
      return ignore_unsolicited(*link, "no Discord sign-in of this launcher is waiting");
    if (link->path == "/complete") return flows.emit("discord-auth-complete", *link->code);
    (void)verifiers.take(DiscordFlow::sign_in);  // the sign-in ended in the browser
    return flows.emit("discord-auth-error", *link->code);
  }
  if (link->host != "link") return;
  // A /complete without a code, or with one of 257 characters, is no completion and is dropped
  // below while the flow goes on waiting.
  const bool completion = link->path == "/complete" && link->code && !link->code->empty() &&
                          link->code->size() <= kMaxLinkCode;
  if (!completion && link->path != "/done" && link->path != "/error") return;
  if (link->path == "/done") {
    // Only looks at the verifier; taking it here would leave a later /complete with nothing to
    // prove itself with.
    if (!verifiers.pending(DiscordFlow::link))
      return ignore_unsolicited(*link, "no Discord link of this launcher is waiting");
    return flows.runtime().spawn(run_discord_link_done(&flows));
  }
  // Both /complete and /error end the flow, so both take the verifier, and a second copy of the
  // link finds none.
  auto verifier = verifiers.take(DiscordFlow::link);
  if (!verifier) return ignore_unsolicited(*link, "no Discord link of this launcher is waiting");
  if (completion)
    return flows.runtime().spawn(
        run_discord_link_completion(&flows, *link->code, *std::move(verifier)));
  flows.emit("discord-link-error", link->code.value_or("UNKNOWN"));
}

}  // namespace

std::optional<DeepLink> parse_deep_link(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || core::ascii_lower(url.substr(0, colon)) != "velmora")
    return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first, so that a "/" or "?" inside it is not taken for the start of the path
  // or query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?");
  std::string_view host = rest.substr(0, authority_end);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (const auto port = host.find(':'); port != std::string_view::npos) host = host.substr(0, port);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  const auto question = rest.find('?');
  DeepLink link{.host = std::string(host),
                .path = std::string(rest.substr(0, question)),
                .code = std::nullopt};
  if (question != std::string_view::npos) {
    for (auto& [name, value] : decode_form_query(rest.substr(question + 1))) {
      if (name == "code") {
        link.code = std::move(value);
        break;
      }
    }
  }
  return link;
}

void attach_deep_links(DeepLinkInbox& inbox, ProviderFlows& flows, DeepLinkSource& source) {
  inbox.source.store(&source);
  std::vector<std::string> waiting;
  {
    // The flows are published and the parked links taken under the one lock that handle_deep_link
    // also holds while it looks for the flows. A link is therefore either in this list or routed
    // directly; without the shared lock it could be parked after the list was emptied and stay
    // there.
    auto guard = inbox.waiting.lock();
    inbox.flows.store(&flows);
    waiting = std::exchange(*guard, {});
  }
  // Routing happens after the lock is released, so handling a parked link does not block new
  // arrivals.
  for (const std::string& url : waiting) route(flows, url);
}

void handle_deep_link(DeepLinkInbox& inbox, const std::string& url) {
  keep(*inbox.received.lock(), url);
  ProviderFlows* flows = nullptr;
  {
    auto guard = inbox.waiting.lock();
    flows = inbox.flows.load();
    if (flows == nullptr) return keep(*guard, url);
  }
  route(*flows, url);
}

void on_deep_link_event(DeepLinkInbox& inbox, const nlohmann::json& payload) {
  nlohmann::json urls = payload;
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
  // array and ends at the next check.
  if (payload.is_string()) urls = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
  if (!urls.is_array()) return;
  // Every entry is checked before the first is handled, so a bad third URL also stops the two
  // before it.
  for (const auto& url : urls)
    if (!url.is_string() || !looks_like_url(url.get<std::string>())) return;
  for (const auto& url : urls) handle_deep_link(inbox, url.get<std::string>());
}

std::vector<std::string> received_deep_links(DeepLinkInbox& inbox) {
  auto guard = inbox.received.lock();
  return *guard;
}

void DeepLinkRouter::register_deep_link_listener() {
  DeepLinkSource* source = inbox_.source.load();
  if (source == nullptr) return;
  // The handler captures the inbox and not the router, so it does not depend on the router's
  // lifetime; the inbox must outlive the subscription.
  DeepLinkInbox* inbox = &inbox_;
  source->listen([inbox](const nlohmann::json& payload) { on_deep_link_event(*inbox, payload); });
}

void DeepLinkRouter::handle_launch_deep_links() {
  DeepLinkSource* source = inbox_.source.load();
  if (source == nullptr) return;
  if (auto urls = source->launch_urls())
    for (const std::string& url : *urls) handle_deep_link(inbox_, url);
}

}  // namespace ql::auth
