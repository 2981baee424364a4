// Host presence: the report that tells the official backend whether this PC can host co-op
// sessions and how well (free memory, processor load and count, power saver, round trip to the
// backend, the hashes of the co-op files, the transport module's readiness), and the answer to
// an automatic host offer.
//
// A presence cycle publishes a first report; when the backend accepts the co-op files it checks
// the transport module, keeps the outcome as the presence snapshot that the co-op connection
// card shows, and publishes a second report with the transport's state. Cycles run one after the
// other (the presence state's cycle lock), from the control loop every 20 seconds and from the
// other places that report presence. Every request goes to the official backend with the access
// token the caller passes in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http_client.hpp"
#include "backend/official_backend.hpp"
#include "coop/control_records.hpp"
#include "coop/host_checks.hpp"
#include "coop/host_status.hpp"
#include "coop/presence_state.hpp"
#include "coop/session/registry.hpp"
#include "coop/session_records.hpp"
#include "core/marked_lock.hpp"
#include "core/stop_wait.hpp"
#include "platform/clock.hpp"
#include "platform/presence_metrics.hpp"

namespace ql::coop {

inline constexpr std::string_view kPresenceClientFailed =
    "Couldn't prepare P2P presence transport.";
inline constexpr std::string_view kPresenceUnpublished = "Couldn't publish P2P host presence.";
inline constexpr std::string_view kPresenceMalformed = "The P2P presence response was malformed.";
inline constexpr std::string_view kPresencePolicyChanged =
    "Runtime policy changed during the co-op transport check.";
inline constexpr std::string_view kInvalidHostOffer = "Invalid host offer identifier.";
inline constexpr std::string_view kHostOfferClientFailed = "Couldn't prepare host offer response.";
inline constexpr std::string_view kHostOfferUnanswered = "Couldn't answer the host offer.";
inline constexpr std::string_view kPresenceRejected = "P2P presence rejected ({status})";
inline constexpr std::string_view kHostOfferRejected =
    "The host offer response was rejected ({status})";

// The presence snapshot's details, by the transport module's state.
inline constexpr std::string_view kTransportIdleDetail =
    "The co-op connection starts automatically when you press Play.";
inline constexpr std::string_view kTransportStartingDetail = "The co-op connection is starting.";
inline constexpr std::string_view kTransportReadyDetail = "The co-op connection is ready.";

inline constexpr std::string_view kHostPresencePath = "/launcher/v1/p2p/host-presence";
inline constexpr std::string_view kHostOffersPath = "/launcher/v1/p2p/host-offers/";
inline constexpr std::string_view kStatusPath = "/launcher/v1/status";

// The transport module's state as presence reads it, under the module's lock: loaded, its peer
// id when it has one, and whether its networking is ready.
struct TransportReadiness {
  bool loaded = false;
  std::optional<std::uint64_t> peer_id{};
  bool networking_ready = false;
  bool operator==(const TransportReadiness&) const = default;
};
class TransportReadinessSource {
 public:
  virtual ~TransportReadinessSource() = default;
  virtual TransportReadiness transport_readiness() = 0;
};

// The host settings view's reading of this PC's co-op state: the presence snapshot and the co-op
// switch decision.
class CoopHostStatus final : public HostStatus {
 public:
  CoopHostStatus(PresenceState& presence, std::function<bool()> coop_switch_on)
      : presence_(presence), coop_switch_on_(std::move(coop_switch_on)) {}
  std::optional<PresenceSnapshot> presence_snapshot() const override {
    return presence_.presence_snapshot();
  }
  bool coop_switch_on() const override { return coop_switch_on_ && coop_switch_on_(); }

 private:
  PresenceState& presence_;
  std::function<bool()> coop_switch_on_;
};

// The body of one presence report.
struct HostPresenceReport {
  bool preflight_only = false;
  bool consent_to_host = true;
  std::string observed_at;
  std::uint64_t free_physical_memory_mib = 0;
  std::uint64_t commit_headroom_mib = 0;
  std::uint32_t logical_cpu_count = 1;
  double cpu_load_percent = 100;
  bool power_saver = false;
  bool runtime_supported = false;
  bool transport_ready = false;
  std::optional<std::string> peer_id;
  double backend_rtt_ms = 0;
  ArtifactHashes artifacts;
  std::uint32_t realm_host_sessions = 0;
  bool operator==(const HostPresenceReport&) const = default;
};

// The report as one JSON object, its keys in the backend's order (preflightOnly, consentToHost,
// observedAt, freePhysicalMemoryMiB, commitHeadroomMiB, logicalCpuCount, cpuLoadPercent,
// powerSaver, runtimeSupported, transportReady, peerId when present, backendRttMs,
// worstPeerRttMs (the round trip), jitterMs 0, packetLossPercent 0, artifacts, launcherVersion,
// realmHostSessions). A number that is not finite is written as null.
std::string write_presence_report(const HostPresenceReport& report);

// Six hashes of 64 zeros: what is reported when the co-op files cannot be hashed.
ArtifactHashes zero_artifact_hashes();

// The processor load between two readings in percent: the busy share of kernel plus user time;
// 100 when no time passed.
double cpu_load_percent(const platform::ProcessorTimes& before,
                        const platform::ProcessorTimes& after);

// The hosted sessions that count for realm hosting: every realm hub, and a hunt of a realm.
std::uint32_t count_realm_host_sessions(const std::vector<HostedSessionView>& sessions);

// The snapshot's row for the transport module's state.
PresenceSnapshot transport_snapshot_row(const TransportReadiness& status);

// Stores the snapshot, stamped with the clock's present time, and answers it (also when the lock
// was marked by a failed holder and nothing was stored).
PresenceSnapshot store_presence_snapshot(PresenceState& state, const platform::Clock& clock,
                                         bool ready, std::string peer_id, std::string detail);

// What a presence cycle reads from the rest of the launcher.
struct PresenceEnv {
  const backend::OfficialBackend& backend;
  PresenceState& state;
  const platform::PresenceMetrics& metrics;
  const platform::Clock& clock;
  // The 200 ms between the two processor readings; a stop ends it (and the cycle reports 100 %).
  const core::StopWait& wait;
  // The game executable, the co-op files of the co-op switch (none while co-op is off), the
  // file-hash cache and the co-op check of the game folder.
  HostRuntimeEnv runtime;
  TransportReadinessSource& transport;
  // The game this launcher started, 0 when none runs.
  std::function<std::uint32_t()> launched_game_pid;
  // The sessions this PC hosts.
  std::function<std::vector<HostedSessionView>()> hosted_sessions;
};

// The co-op files' hashes in ArtifactHashes order through the file-hash cache, so that unchanged
// files are not read again; none when co-op is off, no game is known, the folder check refuses
// or a file cannot be hashed.
std::optional<ArtifactHashes> hash_coop_files(const HostRuntimeEnv& runtime);

// One presence cycle: the transport's ready flag (false when no second report was made), or the
// sentence that ended it.
[[nodiscard]] std::expected<bool, std::string> report_p2p_presence(const PresenceEnv& env,
                                                                   std::string_view access_token,
                                                                   std::stop_token stop = {});

// Publishes one report with `client`: the backend's answer, or kPresenceUnpublished,
// kPresenceMalformed, the deactivation sentence, or "P2P presence rejected (<status>)".
[[nodiscard]] std::expected<HostPresenceResponse, std::string> publish_host_presence(
    const backend::OfficialBackend& backend, const backend::BackendClient& client,
    std::string_view access_token, const HostPresenceReport& report);

// True for 36 characters, each a hexadecimal digit (either case) or "-".
bool is_host_offer_id(std::string_view offer_id);

// Why a host offer answer failed: the sentence, and whether trying again later may succeed (no
// answer arrived, or the backend answered 408, 429 or 5xx).
struct HostOfferFailure {
  std::string sentence;
  bool transient = false;
  bool operator==(const HostOfferFailure&) const = default;
};

// Answers a host offer {"accept", "reason"} with its own client: success, or kInvalidHostOffer
// (before any request), kHostOfferClientFailed, kHostOfferUnanswered, the deactivation sentence,
// or "The host offer response was rejected (<status>)".
[[nodiscard]] std::expected<void, HostOfferFailure> answer_host_offer(
    const backend::OfficialBackend& backend, std::string_view access_token,
    std::string_view offer_id, bool accept, std::optional<std::string_view> reason);

}  // namespace ql::coop
