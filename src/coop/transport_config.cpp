/*
 * Fetches a session's transport configuration, checks it for the role at hand and renders it as
 * two blocks of key=value lines, one for the bridge and one for secrets, the latter written to a
 * one-use file. The usual path is fetch_transport_config, render_transport_secrets, then
 * write_transport_secret_file; the local route is announced to the backend separately. Requests
 * share one URL builder and one JSON POST builder, but differ in who holds the access token: some
 * leave it to the backend's authorised send, others use the one the caller passes. Failures come
 * back as sentences in the expected's error.
 */
#include "coop/transport_config.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "backend/clients.hpp"
#include "backend/error_answer.hpp"
#include "backend/target.hpp"
#include "core/ascii_case.hpp"
#include "servers/realm_directory.hpp"

namespace ql::coop {

namespace {

constexpr std::string_view kHuntsPath = "/launcher/v1/p2p/hunts/";
// The largest 64-bit unsigned value, kept as text so that an id can be range-checked without
// converting it.
constexpr std::string_view kLargestPeerId = "18446744073709551615";

// 1 to 64 characters of A-Z, a-z, 0-9 and "-".
bool is_transport_account_id(std::string_view id) {
  // This alphabet leaves out the comma, "=" and line breaks, which separate the parts of a
  // rendered line.
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return core::is_ascii_letter_or_digit(c) || c == '-';
  });
}

// A 64-bit unsigned number in plain decimal: 1 to 20 digits, no leading "0".
bool is_transport_peer_id(std::string_view id) {
  // Refusing a leading "0" also refuses "0" itself and gives each number a single spelling, which
  // lets peer ids be compared as plain text.
  if (id.empty() || id.size() > kLargestPeerId.size() || id.front() == '0') return false;
  if (!std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Equal lengths of digits compare as numbers.
  return id.size() < kLargestPeerId.size() || id <= kLargestPeerId;
}

// Every byte printable ASCII, no space.
bool is_visible_ascii(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x21) or unsigned (above
  // 0x7E). Empty text passes, so callers test the length themselves.
  return std::ranges::all_of(text, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// An ICE server address that can stand in a comma-separated line of bridge.conf.
bool is_ice_url(std::string_view url) {
  if (url.size() < 5 || url.size() > 256) return false;
  if (!url.starts_with("stun:") && !url.starts_with("turn:") && !url.starts_with("turns:")) {
    return false;
  }
  // A comma would split one address into two in the joined line, and a line break, ruled out by
  // the visible ASCII test, would start a new key.
  return is_visible_ascii(url) && url.find(',') == std::string_view::npos;
}

bool is_turn_secret_text(std::string_view text) {
  // Commas are allowed, because a user name or credential has a line to itself; line breaks are
  // not, because they would end that line early.
  return !text.empty() && text.size() <= 512 && is_visible_ascii(text);
}

// The ICE servers that the configuration gives the transport: the STUN addresses of entries
// without a credential, and the TURN addresses and credential of the first entry with one.
struct IcePlan {
  // The views point into the strings of the server entries, so a plan must not outlive the
  // configuration it was made from.
  std::vector<std::string_view> stun;
  std::vector<std::string_view> turn;
  std::optional<std::pair<std::string_view, std::string_view>> turn_credential;
};

// With a first entry of stun:a and turn:b without a credential, and a second of turn:c and stun:d
// with one, the plan holds stun:a, turn:c and the second entry's credential; turn:b and stun:d are
// left out. None when an address or a credential fails its check.
std::optional<IcePlan> plan_ice_servers(const std::vector<IceServerEntry>& servers) {
  IcePlan plan;
  for (const IceServerEntry& entry : servers) {
    // One bad address rejects the whole configuration, even in an entry that would contribute
    // nothing. An entry without addresses passes.
    if (!std::ranges::all_of(entry.urls, is_ice_url)) return std::nullopt;
    // An entry with only one of the two texts counts as having no credential, and the half it has
    // is not checked.
    if (!entry.username || !entry.credential) {
      for (const std::string& url : entry.urls) {
        if (url.starts_with("stun:")) plan.stun.emplace_back(url);
      }
      continue;
    }
    if (!is_turn_secret_text(*entry.username) || !is_turn_secret_text(*entry.credential)) {
      return std::nullopt;
    }
    // Only the first credentialed entry is used; later ones are checked and then ignored.
    if (plan.turn_credential) continue;
    plan.turn_credential.emplace(*entry.username, *entry.credential);
    for (const std::string& url : entry.urls) {
      // The prefix "turn" covers both "turn:" and "turns:", since is_ice_url has already limited
      // the schemes.
      if (url.starts_with("turn")) plan.turn.emplace_back(url);
    }
  }
  return plan;
}

// A realm hub's peers are admitted later, one by one; every other role checks them here.
bool peers_suit_role(const TransportConfig& config, TransportSecretsRole role) {
  if (role == TransportSecretsRole::realm_hub_host) return true;
  if (!check_transport_peers(config.peers)) return false;
  switch (role) {
    case TransportSecretsRole::join:
      // The size is tested first, so peers[0] exists when it is read. A joining player has exactly
      // one peer, and it must match the host in both account and peer id.
      return config.peers.size() == 1 && config.peers[0].account_id == config.host_account_id &&
             config.peers[0].peer_id == config.host_peer_id;
    case TransportSecretsRole::hunt_host_playing:
      // A hunt admits at most four peers. A host that plays takes one of those places, which
      // leaves three here; one that does not play leaves all four.
      return config.peers.size() <= 3 &&
             lacks_transport_peer(config.peers, config.local_account_id);
    case TransportSecretsRole::hunt_host_not_playing:
      return config.peers.size() <= 4 &&
             lacks_transport_peer(config.peers, config.local_account_id);
    case TransportSecretsRole::realm_hub_host:
      break;
  }
  return true;
}

// Nothing is escaped, so a value with a line break would add a line of its own. Values must be
// checked before they get here.
void add_line(std::string& block, std::string_view key, std::string_view value) {
  block += key;
  block += '=';
  block += value;
  block += '\n';
}

void add_joined_line(std::string& block, std::string_view key,
                     const std::vector<std::string_view>& values) {
  // An empty list writes no line at all, not a key with an empty value.
  if (values.empty()) return;
  std::string joined;
  for (const std::string_view value : values) {
    if (!joined.empty()) joined += ',';
    joined += value;
  }
  add_line(block, key, joined);
}

backend::Request json_post(std::string_view url, const core::OrderedJson& body) {
  backend::Request request = backend::make_request(backend::Method::post, std::string(url));
  backend::set_json_body(request, body);
  return request;
}

// Sends once with the token it is given and never renews it; a 401 comes back as an ordinary
// answer for the caller to act on. A client that cannot be had keeps its own error, while a failed
// send is replaced by `not_sent`.
[[nodiscard]] HuntAnswer post_with_token(const backend::OfficialBackend& app, std::string_view url,
                                         std::string_view access_token,
                                         const core::OrderedJson& body, std::string_view not_sent) {
  auto client = backend::get_official_client(app.clients, app.settings);
  if (!client) return std::unexpected(std::move(client.error()));
  backend::Request request = json_post(url, body);
  backend::set_bearer(request, access_token);
  auto sent = client->send(request);
  if (!sent) return std::unexpected(std::string(not_sent));
  return *std::move(sent);
}

// The answer itself when its status is from 200 to 299, else the error table's sentence.
[[nodiscard]] HuntAnswer success_or_sentence(backend::Response answer, std::string_view fallback) {
  if (!answer.success()) return std::unexpected(backend::error_from_response(answer, fallback));
  return answer;
}

}  // namespace

std::string hunt_endpoint_url(const backend::OfficialBackend& app, std::string_view session_id,
                              std::string_view endpoint) {
  // The session id is turned into a path segment, but the endpoint is appended as it stands and so
  // must bring its own leading slash: id "s1" with "/signal" ends in "hunts/s1/signal".
  return backend::official_url(app, kHuntsPath) + servers::path_segment(session_id) +
         std::string(endpoint);
}

core::OrderedJson write_bridge_route(const BridgeRoute& route) {
  core::OrderedJson body = core::OrderedJson::object();
  body["generation"] = route.generation;
  body["bridgeInstanceId"] = route.bridge_instance_id;
  body["localHost"] = route.local_host;
  body["localPort"] = route.local_port;
  return body;
}

HuntAnswer send_transport_config_request(const backend::OfficialBackend& app, std::string_view url,
                                         std::string_view access_token,
                                         const core::OrderedJson& body) {
  return post_with_token(app, url, access_token, body, kTransportConfigUnreachable);
}

HuntAnswer send_route_ready(const backend::OfficialBackend& app, std::string_view url,
                            std::string_view access_token, const core::OrderedJson& body) {
  return post_with_token(app, url, access_token, body, kBridgeRouteUnpublished);
}

HuntAnswer send_host_route_ready(const backend::OfficialBackend& app, std::string_view session_id,
                                 std::string_view access_token, const core::OrderedJson& body) {
  return send_route_ready(app, hunt_endpoint_url(app, session_id, kRouteReadyEndpoint),
                          access_token, body);
}

std::expected<TransportConfig, std::string> fetch_transport_config(
    const backend::OfficialBackend& app, std::string_view session_id, std::uint32_t generation) {
  const core::OrderedJson body = {{"generation", generation}};
  const auto request =
      json_post(hunt_endpoint_url(app, session_id, kTransportConfigEndpoint), body);
  auto sent = backend::send_official_authorised(app, request, kTransportConfigUnreachable);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto answer = success_or_sentence(*std::move(sent), kTransportConfigRefused);
  if (!answer) return std::unexpected(std::move(answer.error()));

  std::optional<TransportConfig> config;
  // A body that was cut short is not parsed at all; it gives the same sentence as one that does
  // not read.
  if (answer->body_complete) config = read_transport_config(answer->body);
  if (!config) return std::unexpected(std::string(kTransportConfigInvalid));
  // The request names a generation and the answer must repeat it: an answer for 6 to a request for
  // 7 is refused, so settings of another generation are never rendered for this one.
  if (config->generation != generation) {
    return std::unexpected(std::string(kTransportConfigOtherGeneration));
  }
  return *std::move(config);
}

// There are three outcomes: an error when the configuration could not be fetched, success holding
// nothing when no relay is granted, and success with the grant's expiry. Each call fetches the
// whole configuration again, with all of its checks.
std::expected<std::optional<std::string>, std::string> fetch_relay_grant_expiry(
    const backend::OfficialBackend& app, std::string_view session_id, std::uint32_t generation) {
  auto config = fetch_transport_config(app, session_id, generation);
  if (!config) return std::unexpected(std::move(config.error()));
  if (!config->relay || !config->relay->allowed) return std::optional<std::string>{};
  return std::move(config->relay->expires_at);
}

// All checks run before the first line is added, so the result is either complete or an error.
// They share one sentence, which does not tell which check failed.
std::expected<TransportSecrets, std::string> render_transport_secrets(
    const TransportConfig& config, TransportSecretsRole role,
    std::string_view expected_host_peer_id) {
  const auto unsafe = std::unexpected(std::string(kTransportConfigUnsafe));
  // The host's peer id must also equal, as exact text, the one the caller already expects; a
  // well-formed id of another host is refused.
  if (!is_transport_account_id(config.local_account_id) ||
      !is_transport_peer_id(config.local_peer_id) ||
      !is_transport_account_id(config.host_account_id) ||
      !is_transport_peer_id(config.host_peer_id) || config.host_peer_id != expected_host_peer_id) {
    return unsafe;
  }
  const std::optional<IcePlan> ice = plan_ice_servers(config.ice_servers);
  if (!ice) return unsafe;
  if (!peers_suit_role(config, role)) return unsafe;

  TransportSecrets out;
  // The plan's views still hold here because `config` outlives the call. Addresses go to the
  // bridge block, credentials and peer keys to the secret block.
  add_joined_line(out.bridge_block, "ice_stun_urls", ice->stun);
  add_joined_line(out.bridge_block, "ice_turn_urls", ice->turn);
  add_line(out.bridge_block, "local_account_id", config.local_account_id);
  // Only a joining player needs to be told its own peer id and the host's account; for hosts the
  // bridge block ends with the local account.
  if (role == TransportSecretsRole::join) {
    add_line(out.bridge_block, "local_peer_id", config.local_peer_id);
    add_line(out.bridge_block, "host_account_id", config.host_account_id);
  }
  out.stun_urls = ice->stun.size();
  out.turn_urls = ice->turn.size();

  // A credential without a TURN address to use it with is not written.
  if (ice->turn_credential && !ice->turn.empty()) {
    add_line(out.secret_block, "turn_username", ice->turn_credential->first);
    add_line(out.secret_block, "turn_credential", ice->turn_credential->second);
    out.turn_credential = true;
  }
  if (role != TransportSecretsRole::realm_hub_host) {
    // The key repeats, one line per peer in the configuration's order: account A1 with peer id 42
    // and key K gives "peer=A1,42,K".
    for (const IcePeerEntry& peer : config.peers) {
      add_line(out.secret_block, "peer",
               fmt::format("{},{},{}", peer.account_id, peer.peer_id, peer.transport_key));
    }
    out.peer_lines = config.peers.size();
  }
  return out;
}

std::expected<std::filesystem::path, std::string> write_transport_secret_file(
    const std::filesystem::path& session_folder, const TransportSecrets& secrets,
    logs::SessionLogState& log_state, const PlayerHostLog& log) {
  std::filesystem::path path = session_folder / kTransportSecretFile;
  // The readiness line below is logged only once the file has been written; a failure returns
  // without it.
  if (auto written = write_one_use_file(path, secrets.secret_block); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Only counts and a 0 or 1 flag are logged, never an address, credential or key: two STUN
  // addresses, one TURN address with its credential and three peers read "stunUrls=2 turnUrls=1
  // turnCredential=1 peers=3".
  write_redacted_log_line(
      log_state, log, kLauncherSource,
      fmt::format("TRANSPORT_CONFIG_READY stunUrls={} turnUrls={} turnCredential={} peers={}",
                  secrets.stun_urls, secrets.turn_urls, secrets.turn_credential ? 1 : 0,
                  secrets.peer_lines));
  return path;
}

std::expected<void, std::string> register_bridge_route(const backend::OfficialBackend& app,
                                                       std::string_view session_id,
                                                       const BridgeRoute& route) {
  const auto request =
      json_post(hunt_endpoint_url(app, session_id, kRouteReadyEndpoint), write_bridge_route(route));
  auto sent = backend::send_official_authorised(app, request, kBridgeRouteUnpublished);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // An answer outside 2xx is a failure too, with a sentence taken from the answer or the rejected
  // fallback; no answer at all has already returned above.
  if (auto answer = success_or_sentence(*std::move(sent), kBridgeRouteRejected); !answer) {
    return std::unexpected(std::move(answer.error()));
  }
  return {};
}

// `access_token` is both input and output: after a renewal it holds the new token, so the caller's
// later requests can go on with it.
std::expected<void, std::string> publish_host_bridge_route(const backend::OfficialBackend& app,
                                                           std::string& access_token,
                                                           std::string_view session_id,
                                                           const BridgeRoute& route) {
  const core::OrderedJson body = write_bridge_route(route);
  auto sent = send_host_route_ready(app, session_id, access_token, body);
  // Only a 401 leads to a renewal, and only once. A second 401, like a 403 on the first try, falls
  // through to the status check below and becomes a sentence.
  if (sent && sent->status == 401) {
    auto fresh = app.tokens.force_refresh_session(backend::BackendTarget::official());
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // The token is stored before the second post, so the caller keeps the fresh one even when that
    // post fails.
    access_token = *std::move(fresh);
    sent = send_host_route_ready(app, session_id, access_token, body);
  }
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (auto answer = success_or_sentence(*std::move(sent), kBridgeRouteRejected); !answer) {
    return std::unexpected(std::move(answer.error()));
  }
  return {};
}

}  // namespace ql::coop
