// The co-op control loop: for as long as the launcher runs it keeps this PC attached to the
// official backend's co-op control queue. Each cycle publishes host presence every 20 seconds,
// reports every 5 seconds on the sessions it took part in, long-polls the queue after the stored
// cursor, carries the messages out in order, acknowledges each and stores the cursor in
// p2p-host-settings.json.
//
// The loop protects the backend and itself:
//  - after any failed cycle (no token, no answer, 401, an error status, an unreadable answer) it
//    waits before the next poll, starting at the cycle's own pause (5 s without a token, else
//    2 s) and doubling with every further failure in a row up to 60 s; a readable answer ends
//    the run of failures;
//  - a message that can never succeed (a host offer without a valid offer id, a message that
//    does not read) is acknowledged and logged instead of coming back for ever; a host offer
//    whose answer failed for a passing reason comes back with the next poll, at most 5 times;
//  - a message whose id cannot be acknowledged (empty, or longer than 256 bytes) is passed over:
//    the cursor moves past it;
//  - message and session ids reach a URL only as one percent-encoded path segment, and a log
//    line only percent-encoded and cut to 128 bytes;
//  - a session it observes is dropped once the registry has not known it for 12 observations
//    in a row (a minute).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/official_backend.hpp"
#include "coop/control_records.hpp"
#include "core/stop_wait.hpp"
#include "platform/clock.hpp"

namespace ql::coop {

inline constexpr std::string_view kControlPath = "/launcher/v1/p2p/control";
inline constexpr std::string_view kHostSettingsFile = "p2p-host-settings.json";
inline constexpr std::string_view kHostSettingsTempFile = "p2p-host-settings.json.tmp";

inline constexpr std::chrono::seconds kPresenceInterval{20};
inline constexpr std::chrono::seconds kObservationInterval{5};
inline constexpr std::chrono::seconds kCoopOffPause{5};
inline constexpr std::chrono::seconds kRefreshFailedPause{5};
inline constexpr std::chrono::seconds kPollFailedPause{2};
inline constexpr std::chrono::seconds kMessageFailedPause{2};
inline constexpr std::chrono::seconds kLongestPause{60};
inline constexpr int kLongPollWaitMs = 5000;
inline constexpr int kHostOfferAttempts = 5;
inline constexpr std::uint32_t kObservationsWhileGone = 12;
inline constexpr std::size_t kAckableIdLimit = 256;
inline constexpr std::size_t kLoggedIdLimit = 128;

// The pause before the next poll after `failures` failed cycles in a row (1 for the first),
// starting at `first`: doubled with each further failure, at most kLongestPause.
std::chrono::seconds failure_pause(std::chrono::seconds first, int failures);

// An id of the backend as it may appear in a log line: percent-encoded as one path segment, cut
// to kLoggedIdLimit bytes.
std::string loggable_id(std::string_view id);

// The sessions this PC runs, as the control messages address them, and the starts of new ones.
// The registry's lock is taken only for short lookups, never across a call into the transport
// module or the network.
class ControlSessions {
 public:
  virtual ~ControlSessions() = default;
  // Whether the registry holds the session (false when its lock is marked).
  virtual bool is_registered(std::string_view session_id) = 0;
  // Hands an ICE signal to the session's transport when the session runs `generation` and has
  // an ICE transport session; false when it does not or the module refused it.
  virtual bool submit_ice_signal(std::string_view session_id, std::uint32_t generation,
                                 std::string_view from_account_id, std::string_view kind,
                                 std::string_view data) = 0;
  // Sends a stop to the session's supervisor when it runs `generation`.
  [[nodiscard]] virtual std::expected<void, std::string> stop_session(std::string_view session_id,
                                                                      std::uint32_t generation) = 0;
  // Asks the hosted realm hub's peer refresh to fetch its peers now; false when none listens.
  virtual bool request_peer_refresh(std::string_view session_id, std::uint32_t generation) = 0;
  // "HOST_BUSY" when this PC takes no further hosted session, else none.
  virtual std::optional<std::string> host_busy_reason() = 0;
  // Raises the realm notice of a left realm session.
  virtual void emit_realm_notice(std::string_view reason) = 0;
  // Tells the running game client that its host is gone.
  virtual void signal_host_lost(std::string_view reason) = 0;
  // Starts hosting the session with a fresh official token.
  [[nodiscard]] virtual std::expected<void, std::string> bootstrap_host_session(
      std::string_view access_token, std::string_view session_id) = 0;
  // Joins the session the message names; may replace `access_token`.
  [[nodiscard]] virtual std::expected<void, std::string> join_session(
      std::string& access_token, const ControlMessage& message) = 0;
};

// What the loop works with.
struct ControlLoopEnv {
  const backend::OfficialBackend& backend;
  const platform::Clock& clock;
  // Every pause of the loop; a stop ends it and then the loop.
  const core::StopWait& wait;
  // p2p-host-settings.json in the launcher's settings folder, the folder created first; the
  // sentence when it cannot be.
  std::function<std::expected<std::filesystem::path, std::string>()> host_settings_path;
  // Whether co-op is on for the selected server (off while it cannot be decided).
  std::function<bool()> coop_on;
  // One presence cycle with the token: the transport's ready flag or the failure sentence.
  std::function<std::expected<bool, std::string>(std::string_view access_token,
                                                 std::stop_token stop)>
      report_presence;
  ControlSessions& sessions;
  // One line for launcher.log of the current launch session.
  std::function<void(std::string_view line)> log;
};

// The stored cursor: 0 when the file is missing or does not read.
std::uint64_t load_control_cursor(const ControlLoopEnv& env);
// Stores the cursor through p2p-host-settings.json.tmp and a rename; a failure is ignored.
void store_control_cursor(const ControlLoopEnv& env, std::uint64_t cursor);

// Runs until `stop` is requested (p2p_control_stop), then writes
// "p2p control loop stopped (launcher exit)".
void p2p_control_loop(const ControlLoopEnv& env, std::stop_token stop);

// The code a failed host start is reported with, by its sentence: UNEXPECTED_GAME_FILES,
// PROTECTION_JOB, RUNTIME_UNVERIFIED or SERVER_START.
std::string_view host_start_failure_code(std::string_view sentence);

}  // namespace ql::coop
