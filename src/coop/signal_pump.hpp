// The co-op transport module's output moved on: its outgoing signals posted to the official
// backend, its peer events and diagnostic lines written to the session log; and the checks of
// the readiness line the module gives once it has opened a session's local route.
//
// Each pass handles at most 64 signals, 64 peer events and 256 diagnostic lines, so one round of
// a session loop stays bounded; what is left waits for the next pass. A failed signal is logged
// and never retried, and never stops the next one. The signals' data never reaches a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "coop/host_checks.hpp"
#include "coop/transport_config.hpp"
#include "core/strict_json.hpp"

namespace ql::coop {

inline constexpr std::string_view kReadinessUnexpectedState =
    "The co-op transport module returned an unexpected readiness state.";
inline constexpr std::string_view kReadinessMalformedRoute =
    "The co-op transport module returned a malformed local route.";
inline constexpr std::string_view kReadinessUnverifiedRoute =
    "The co-op transport module did not return a verified loopback route.";
inline constexpr std::string_view kReadinessOutsidePolicy =
    "The co-op transport module returned a route outside the requested transport policy.";
inline constexpr std::string_view kReadinessInvalidRoute =
    "The co-op transport module returned an invalid local route.";
inline constexpr std::string_view kSignalUndelivered = "Couldn't deliver a co-op signal.";

inline constexpr std::string_view kSignalEndpoint = "/signal";

inline constexpr std::size_t kMaxSignalsPerPass = 64;
inline constexpr std::size_t kMaxPeerEventsPerPass = 64;
inline constexpr std::size_t kMaxDiagnosticsPerPass = 256;

// The two default values of a co-op session description.
std::string_view default_coop_transport();  // "STEAM_EXPERIMENTAL"
std::string_view default_session_kind();    // "HUNT"

// How the transport may reach the other participants: any route, or the relay only.
enum class RoutePolicy { automatic, relay_only };
// RELAY_ONLY when the session forces the relay, else AUTOMATIC.
RoutePolicy route_policy_for(bool relay_only);
// "AUTOMATIC" or "RELAY_ONLY", as the readiness line writes it.
std::string_view route_policy_text(RoutePolicy policy);

// The ICE transport's readiness line: the state word `expected`, then key=value tokens with
// localHost=127.0.0.1, transport=ice, the requested routePolicy (and route=relay for a relay-only
// "ROUTE_READY"), and localPort: not 0 when `port_required`, else exactly 0. The local port, or
// the sentence of the first failed check.
[[nodiscard]] std::expected<std::uint16_t, std::string> parse_join_readiness(
    std::string_view line, std::string_view expected, bool relay_only, bool port_required);
// The Steam transport's readiness line: localHost=127.0.0.1, relayReady=1, the requested
// routePolicy with ice=automatic (AUTOMATIC) or ice=disabled (RELAY_ONLY), and a localPort other
// than 0.
[[nodiscard]] std::expected<std::uint16_t, std::string> parse_transport_readiness(
    std::string_view line, std::string_view expected, bool relay_only);

// One outgoing signal of the transport module; the launcher does not look inside it.
struct TransportSignal {
  std::string to_account_id;
  std::string kind;
  std::string data;
  bool operator==(const TransportSignal&) const = default;
};

// What the pump reads from the loaded transport module, each read under the module's lock. Every
// read yields nothing when no module is loaded or the handle is not set.
class TransportModuleReads {
 public:
  virtual ~TransportModuleReads() = default;
  // Up to 64 pending outgoing signals of the connection, in the module's order.
  virtual std::vector<TransportSignal> read_ice_signals(std::uint32_t handle) = 0;
  // Up to 64 pending peer event lines of the connection.
  virtual std::vector<std::string> read_ice_peer_events(std::uint32_t handle) = 0;
  // Up to 256 pending diagnostic lines of the connection.
  virtual std::vector<std::string> read_ice_diagnostics(std::uint32_t handle) = 0;
  // Up to 256 pending module-wide diagnostic lines.
  virtual std::vector<std::string> read_transport_diagnostics() = 0;
};

// A hosted session's admission record: who the transport has admitted, kept in the session's
// shared status.
class TransportAdmissionRecord {
 public:
  virtual ~TransportAdmissionRecord() = default;
  // Records the admission a transport line reports, at `now` (a launcher log time).
  virtual void record_transport_admission(std::string_view line, std::string_view now) = 0;
  // Whether the line reports the admission of the host's own game client.
  virtual bool is_local_host_admission(std::string_view line) const = 0;
};

// What the pump and the drains use: the official backend, the module, the session log and the
// clock's log time (the present UTC time by default).
struct SignalPumpEnv {
  const backend::OfficialBackend& app;
  TransportModuleReads& module;
  RedactedSessionLog& log;
  std::function<std::string()> now = {};
};

// {"generation", "toAccountId", "kind", "data"}, in this order.
core::OrderedJson write_signal_body(std::uint32_t generation, const TransportSignal& signal);

// Posts the connection's pending signals to the session's signal endpoint (renewed once after a
// 401 or 403), logging "ICE_SIGNAL_FAILED kind=<kind>" when no answer could be had and
// "ICE_SIGNAL_REFUSED kind=<kind> status=<status>" for an answer outside 2xx; then writes each
// pending peer event to the log (source "transport") and, when `admissions` is given, records it.
void pump_transport_signals(const SignalPumpEnv& env, std::string_view session_id,
                            std::uint32_t generation, std::uint32_t handle,
                            TransportAdmissionRecord* admissions);

// Where diagnostic lines are read from: one ICE connection or the whole module.
enum class DiagnosticsSource { ice_connection, module_wide };

// Writes the pending diagnostic lines to the session log with the source "transport".
void drain_transport_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source,
                                 std::uint32_t handle);
// As drain_transport_diagnostics; a line reporting the host's own admission is also recorded.
void drain_host_transport_diagnostics(const SignalPumpEnv& env, DiagnosticsSource source,
                                      std::uint32_t handle, TransportAdmissionRecord& admissions);

}  // namespace ql::coop
