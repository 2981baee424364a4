/*
 * Polls one transport connection and passes on what it finds: signals become authorised POSTs,
 * while event and diagnostic lines go to the session log and may also mark an admission. It also
 * turns a readiness line into a port through a fixed ladder of checks (state word, pairs, loopback
 * and transport, policy, port), so the first failed rung chooses the sentence returned. Both
 * readiness parsers share the token steps, and both diagnostic drains share one loop that differs
 * only in its callback. No state is kept here between calls: pending items stay with the module
 * and the admission record belongs to the caller.
 */
#include "coop/signal_pump.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "backend/calls.hpp"
#include "backend/official_backend.hpp"
#include "logs/log_time.hpp"

namespace ql::coop {
namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr std::string_view kSourceLauncher = "launcher";
constexpr std::string_view kSourceTransport = "transport";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The white-space separated tokens of a line.
std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // The start and end are equal only when blanks end the line, so trailing white space adds no
    // empty token.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

using Pairs = std::map<std::string_view, std::string_view>;

// The line's pairs after the state word, or the sentence of its first failure (steps 1 to 3,
// shared by both transports).
[[nodiscard]] std::expected<Pairs, std::string> read_readiness_pairs(std::string_view line,
                                                                     std::string_view expected) {
  // Tokens, keys and values are views into `line`, so the returned map is usable only while the
  // caller's text lives.
  const auto tokens = split_tokens(line);
  if (tokens.empty() || tokens.front() != expected) {
    return std::unexpected(std::string(kReadinessUnexpectedState));
  }
  Pairs pairs;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const auto eq = token.find('=');
    // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". "x", "=x" and "x="
    // are malformed, and so is a repeated key: emplace refuses it, so a second localPort cannot
    // replace the first.
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == token.size() ||
        !pairs.emplace(token.substr(0, eq), token.substr(eq + 1)).second) {
      return std::unexpected(std::string(kReadinessMalformedRoute));
    }
  }
  // A lone state word is well formed but says nothing about the route, hence the unverified
  // sentence and not the malformed one.
  if (pairs.empty()) return std::unexpected(std::string(kReadinessUnverifiedRoute));
  return pairs;
}

bool has_value(const Pairs& pairs, std::string_view key, std::string_view value) {
  const auto it = pairs.find(key);
  return it != pairs.end() && it->second == value;
}

// An optional "+", then one or more digits only, 0 to 65535.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Only one "+" has been removed, so "++5" still fails here, as do "-1" and a bare "+".
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // "65536" passes the digit test but overflows 16 bits, which from_chars reports in ec. Leading
  // zeros are accepted: "0080" gives 80.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> port_of(const Pairs& pairs) {
  const auto it = pairs.find("localPort");
  if (it == pairs.end()) return std::nullopt;
  return read_port(it->second);
}

std::string current_time(const SignalPumpEnv& env) {
  // An empty std::function tests false; calling it would throw, so the log clock steps in.
  return env.now ? env.now() : logs::log_time_now();
}

template <typename T>
std::span<const T> first_at_most(const std::vector<T>& items, std::size_t limit) {
  // The span borrows from `items`, so callers keep the vector in a named local for the whole loop.
  // The clamp holds the pass limit even if a module read returns more than it promises.
  return std::span<const T>(items.data(), std::min(items.size(), limit));
}

std::vector<std::string> read_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source,
                                          std::uint32_t handle) {
  // The handle matters only for a single connection; the module-wide read ignores it.
  return source == DiagnosticsSource::ice_connection ? env.module.read_ice_diagnostics(handle)
                                                     : env.module.read_transport_diagnostics();
}

// Writes the pending diagnostic lines; `after_line` sees each one once it is written.
template <typename AfterLine>
void drain_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source, std::uint32_t handle,
                       AfterLine after_line) {
  const auto lines = read_diagnostics(env, source, handle);
  for (const std::string& line : first_at_most(lines, kMaxDiagnosticsPerPass)) {
    env.log.write_redacted_log_line(kSourceTransport, line);
    after_line(line);
  }
}

}  // namespace

std::string_view default_coop_transport() {
  return "STEAM_EXPERIMENTAL";
}
std::string_view default_session_kind() {
  return "HUNT";
}

RoutePolicy route_policy_for(bool relay_only) {
  return relay_only ? RoutePolicy::relay_only : RoutePolicy::automatic;
}

std::string_view route_policy_text(RoutePolicy policy) {
  return policy == RoutePolicy::relay_only ? "RELAY_ONLY" : "AUTOMATIC";
}

std::expected<std::uint16_t, std::string> parse_join_readiness(std::string_view line,
                                                               std::string_view expected,
                                                               bool relay_only,
                                                               bool port_required) {
  auto pairs = read_readiness_pairs(line, expected);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (!has_value(*pairs, "localHost", kLoopbackHost) || !has_value(*pairs, "transport", "ice")) {
    return std::unexpected(std::string(kReadinessUnverifiedRoute));
  }
  // Only "ROUTE_READY" must name its route. With any other state word a relay-only line still has
  // to repeat the policy, but may leave `route` out.
  const bool relay_route_needed = relay_only && expected == "ROUTE_READY";
  if (!has_value(*pairs, "routePolicy", route_policy_text(route_policy_for(relay_only))) ||
      (relay_route_needed && !has_value(*pairs, "route", "relay"))) {
    return std::unexpected(std::string(kReadinessOutsidePolicy));
  }
  const auto port = port_of(*pairs);
  // Refuses when both sides agree: a required port that is 0 (true == true), or a port of 5000
  // where none is wanted (false == false). A required 5000 passes, and so does 0 when no port is
  // required. A missing or unreadable localPort fails first.
  if (!port || (port_required == (*port == 0))) {
    return std::unexpected(std::string(kReadinessInvalidRoute));
  }
  return *port;
}

std::expected<std::uint16_t, std::string> parse_transport_readiness(std::string_view line,
                                                                    std::string_view expected,
                                                                    bool relay_only) {
  auto pairs = read_readiness_pairs(line, expected);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (!has_value(*pairs, "localHost", kLoopbackHost) || !has_value(*pairs, "relayReady", "1")) {
    return std::unexpected(std::string(kReadinessUnverifiedRoute));
  }
  // The two keys must tell the same story: RELAY_ONLY with ice=automatic is refused although each
  // value is valid by itself.
  if (!has_value(*pairs, "routePolicy", route_policy_text(route_policy_for(relay_only))) ||
      !has_value(*pairs, "ice", relay_only ? "disabled" : "automatic")) {
    return std::unexpected(std::string(kReadinessOutsidePolicy));
  }
  const auto port = port_of(*pairs);
  if (!port || *port == 0) return std::unexpected(std::string(kReadinessInvalidRoute));
  return *port;
}

core::OrderedJson write_signal_body(std::uint32_t generation, const TransportSignal& signal) {
  // The keys are added in the order in which the body carries them.
  core::OrderedJson body = core::OrderedJson::object();
  body["generation"] = generation;
  body["toAccountId"] = signal.to_account_id;
  body["kind"] = signal.kind;
  body["data"] = signal.data;
  return body;
}

void pump_transport_signals(const SignalPumpEnv& env, std::string_view session_id,
                            std::uint32_t generation, std::uint32_t handle,
                            TransportAdmissionRecord* admissions) {
  const auto signals = env.module.read_ice_signals(handle);
  if (!signals.empty()) {
    // The address is the same for the whole pass, so it is built once, and not at all when nothing
    // is pending.
    const std::string url = hunt_endpoint_url(env.app, session_id, kSignalEndpoint);
    for (const TransportSignal& signal : first_at_most(signals, kMaxSignalsPerPass)) {
      backend::Request request = backend::make_request(backend::Method::post, url);
      backend::set_json_body(request, write_signal_body(generation, signal));
      const auto sent = backend::send_official_authorised(env.app, request, kSignalUndelivered);
      // A refusal is still an answer, so the two failures are told apart here: no value means no
      // answer was had, while a 409 arrives as a value and is logged with its status. Neither
      // leaves the loop.
      if (!sent) {
        env.log.write_redacted_log_line(kSourceLauncher, "ICE_SIGNAL_FAILED kind=" + signal.kind);
      } else if (!sent->success()) {
        env.log.write_redacted_log_line(
            kSourceLauncher,
            "ICE_SIGNAL_REFUSED kind=" + signal.kind + " status=" + std::to_string(sent->status));
      }
    }
  }

  // Events are read after the posts, so one that became pending while they were under way can
  // still be handled in this pass.
  const auto events = env.module.read_ice_peer_events(handle);
  for (const std::string& line : first_at_most(events, kMaxPeerEventsPerPass)) {
    env.log.write_redacted_log_line(kSourceTransport, line);
    // Every event line goes to the record unfiltered, with a time taken per line. A null record
    // leaves the events logged only.
    if (admissions != nullptr) admissions->record_transport_admission(line, current_time(env));
  }
}

void drain_transport_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source,
                                 std::uint32_t handle) {
  drain_diagnostics(env, source, handle, [](const std::string&) {});
}

void drain_host_transport_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source,
                                      std::uint32_t handle, TransportAdmissionRecord& admissions) {
  // Unlike peer events, diagnostic lines are filtered first: most of the record's input comes from
  // the pump, and here only the host's own admission is passed on. The callback runs within this
  // call, so capturing by reference is enough.
  drain_diagnostics(env, source, handle, [&](const std::string& line) {
    if (admissions.is_local_host_admission(line)) {
      admissions.record_transport_admission(line, current_time(env));
    }
  });
}

}  // namespace ql::coop
