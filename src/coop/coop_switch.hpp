// The co-op switch: one process-wide decision whether co-op runs on this PC, made from the
// account policy's wish, the selected server's kind, the kill-switch file and the signed
// artifact manifest, whose co-op files must be on disk and verified. An on decision carries the
// co-op file set the rest of co-op uses; an off decision carries its reason.
//
// Deciding runs on the caller's thread without the lock (network fetches, file hashing);
// storing, reading and the switch's log line happen under it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/marked_lock.hpp"
#include "platform/clock.hpp"
#include "runtime/coop_artifacts.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::coop {

class TransportModule;

inline constexpr std::string_view kCoopWishOff = "co-op hunts are off on this server";
inline constexpr std::string_view kCoopLocalServer = "the selected server is a local realm";
inline constexpr std::string_view kCoopKillSwitch = "DISABLE_COOP_TRANSPORT.flag is present";
inline constexpr std::string_view kCoopSetIncomplete =
    "The signed Zodud manifest lists an incomplete co-op set.";
inline constexpr char kKillSwitchFolder[] = "Velmora";
inline constexpr char kKillSwitchFile[] = "DISABLE_COOP_TRANSPORT.flag";

// The co-op files of an on decision: bare names inside the game folder, and every non-launcher
// artifact of the signed manifest in its order.
struct CoopFileSet {
  std::string transport_module;
  std::string transport_runtime;  // the module's name when the manifest lists no runtime
  std::string admission_key;
  std::string internal_server;
  std::string udp_proxy;
  std::vector<runtime::ManifestFileEntry> signed_artifacts;
  bool operator==(const CoopFileSet&) const = default;
};

// Either on with its file set, or off with its reason.
struct CoopDecision {
  std::optional<CoopFileSet> files;
  std::string off_reason;
};

// What deciding reads.
struct CoopDecisionInputs {
  // Whether the selected server (the official one when the selection cannot be used) is local.
  std::function<bool()> selected_server_is_local;
  // The LOCALAPPDATA variable; none when unset or not valid Unicode.
  std::function<std::optional<std::string>()> local_app_data;
  // The channel's verified signed manifest (signed_manifest_for_channel).
  std::function<std::expected<runtime::ZodudPayload, std::string>(std::string_view channel,
                                                                  std::string_view token)>
      signed_manifest;
  // Where the artifacts' files are and how they are hashed.
  runtime::ArtifactPlaces places;
};

// The official account policy's co-op wish and channel with the official access token, for the
// control loop's own decisions.
struct OfficialCoopPolicy {
  bool coop_wish = false;
  std::string channel;
  std::string access_token;
};

struct CoopSwitchEnv {
  CoopDecisionInputs inputs;
  const platform::Clock* clock = nullptr;
  // The launcher session's log folder (none: the switch lines are not written).
  std::function<std::optional<std::filesystem::path>()> session_log_folder;
  std::function<void(const std::filesystem::path&, std::string_view)> append_log;
  // The official policy and token, or the sentence why there are none.
  std::function<std::expected<OfficialCoopPolicy, std::string>()> official_policy;
};

// Decides without touching the stored decision; the first rule that applies turns co-op off.
CoopDecision decide_coop_switch(const CoopDecisionInputs& inputs, bool coop_wish,
                                std::string_view channel, std::string_view access_token);

// CoopSwitchState: the stored decision, the decision of the last Play and when it was stored.
class CoopSwitch {
 public:
  explicit CoopSwitch(CoopSwitchEnv env) : env_(std::move(env)) {}

  // Stores the decision (writing the switch line when it changed); a copy of its set when on.
  std::optional<CoopFileSet> store_coop_switch(const CoopDecision& decision);
  // Play's decision: the co-op file names the launch hashes (module, the runtime when it differs,
  // admission key); empty when off, after "co-op off for this Play: <reason>" in the Play's log.
  std::vector<std::string> refresh_coop_switch(bool coop_wish, std::string_view channel,
                                               std::string_view access_token,
                                               const std::filesystem::path& launch_session_folder);
  // The stored decision's set; never decides.
  std::optional<CoopFileSet> current_coop_switch();
  // The stored decision while it is at most 59 whole seconds old, else a new one for the
  // official server.
  std::optional<CoopFileSet> coop_switch_for_server();
  // The decision of the last Play.
  std::optional<CoopFileSet> launch_files();
  // "not checked yet", "on" or the off reason.
  std::string status_text();

 private:
  struct State {
    std::string status_text = "not checked yet";
    std::optional<CoopFileSet> decision;
    std::optional<CoopFileSet> launch_files;
    std::optional<std::chrono::steady_clock::time_point> decided_at;
  };

  CoopSwitchEnv env_;
  core::MarkedLock<State> state_;
};

// The game start's co-op step: with co-op off for the last Play one line and success; else the
// transport module named by that Play's set, loaded from the game folder against its signed
// digest, and "co-op transport started (peerId=<id or unknown> relayReady=<true|false>)".
[[nodiscard]] std::expected<void, std::string> start_coop_transport(
    CoopSwitch& coop_switch, TransportModule& module, const std::filesystem::path& game_folder,
    const std::filesystem::path& launch_session_folder,
    const std::function<void(const std::filesystem::path&, std::string_view)>& append_log);

}  // namespace ql::coop
