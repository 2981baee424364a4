// The checks a co-op session passes before it starts, hosted or joined: that the game and co-op
// files on this PC are exactly the ones the backend expects (their SHA-256 digests), and that
// every text of the backend's bootstrap is safe on a command line, in an environment variable
// or in a configuration file. Also the header of bridge.conf built from the checked texts, the
// trials week of a hunt id, and the one line a failed bootstrap stage leaves in the session log.
//
// Every check stops at its first failure and answers one sentence; nothing is retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coop/session_records.hpp"

namespace ql::install {
struct InstallState;
}

namespace ql::coop {

inline constexpr std::string_view kLocateInstallationFirst =
    "Locate your Quellmark installation first.";
inline constexpr std::string_view kInvalidInstallationPath = "Invalid installation path.";
inline constexpr std::string_view kCoopOffForLauncher = "Co-op is off for this launcher.";
inline constexpr std::string_view kRuntimeArtifactMissing =
    "A required player-host runtime artifact is missing.";
inline constexpr std::string_view kRuntimeArtifactNotRegular =
    "A player-host runtime artifact is not a regular file.";
inline constexpr std::string_view kRuntimeHashPolicyInvalid =
    "The backend returned an invalid runtime hash policy.";
inline constexpr std::string_view kUnsafeBootstrapData =
    "The backend returned unsafe player-host bootstrap data.";
inline constexpr std::string_view kUnsafeGameMode =
    "The backend returned an unsafe game mode for the player-host hunt.";

// "Player-host runtime verification failed for <name>."
std::string runtime_verification_failed_sentence(std::string_view name);

// The byte limits of the host bootstrap's own texts: the backend address, and the hunt's
// matchmaker id, map, behemoth and expected players.
inline constexpr std::size_t kBackendUrlLimit = 512;
inline constexpr std::size_t kHuntTextLimit = 4096;

// The co-op files of a co-op switch decision that is on. Relative to the game executable's
// folder when the decision names them; full paths in a verified runtime.
struct CoopRuntimeFiles {
  std::filesystem::path internal_server;
  std::filesystem::path loader_proxy;
  std::filesystem::path transport_module;
  std::filesystem::path transport_runtime;
  std::filesystem::path admission_public_key;
  bool operator==(const CoopRuntimeFiles&) const = default;
};

// What the runtime verification reads from the rest of the launcher.
struct HostRuntimeEnv {
  // The selected server's game executable (the official one when the selection cannot be
  // used); none while no game executable is known for it.
  std::function<std::optional<std::filesystem::path>()> game_executable;
  // The co-op files of the current co-op switch decision; none while co-op is off.
  std::function<std::optional<CoopRuntimeFiles>()> coop_files;
  // The protected hashing of the game files; every file is read afresh.
  install::InstallState* install = nullptr;
  // The co-op check of the game folder (the game-files check, not quick): its refusal sentence,
  // or nothing when the folder holds the official files.
  std::function<std::expected<void, std::string>(const std::filesystem::path& exe_folder)>
      check_coop_game_files;
};

// The files a verified runtime is made of, as full paths.
struct VerifiedHostRuntime {
  std::filesystem::path game_exe;
  CoopRuntimeFiles files;
  bool operator==(const VerifiedHostRuntime&) const = default;
};

// Checks the game executable and the five co-op files beside it, in the order of
// ArtifactHashes, each against the digest of the same position (64 hexadecimal digits, either
// case), then runs the co-op check of the game folder. The first failure is the answer.
[[nodiscard]] std::expected<VerifiedHostRuntime, std::string> verify_host_runtime(
    const HostRuntimeEnv& env, const ArtifactHashes& hashes);

// The text back when it has 1 to `limit` bytes and no NUL, line feed or carriage return; else
// kUnsafeBootstrapData.
[[nodiscard]] std::expected<std::string, std::string> check_bootstrap_text(std::string_view text,
                                                                           std::size_t limit);

// The InternalServer's map argument: `map_path` as it stands without a game mode, else
// "<map_path>?game=<game_mode_path>" once the game mode is 6 to 512 bytes, begins with "/Game/",
// ends with "_C" and holds no NUL, tab, line feed, carriage return, space, "#" or "?"; else
// kUnsafeGameMode.
[[nodiscard]] std::expected<std::string, std::string> check_bootstrap_game_mode(
    std::string_view map_path, const std::optional<std::string>& game_mode_path);

// The three-digit trials week of a hunt id "Arena_MatchmakerHunt_" + ("Easy_", "Hard_" or
// "Elite_") + three decimal digits, and nothing more; none for any other hunt id.
std::optional<std::string> trials_week_of(std::string_view hunt_id);

// The twelve key=value lines that open bridge.conf, each ending with a line feed, once the
// descriptor's texts passed check_bootstrap_text (keyId 32, sessionId 36, partyId 192,
// huntDefinitionId 128, zodudCompletionMode 32, hostPeerId 20, bridgeInstanceId 96,
// metadataNonce 64 bytes); else kUnsafeBootstrapData.
[[nodiscard]] std::expected<std::string, std::string> render_bridge_header(
    const CoopSessionDescriptor& descriptor);

// The stages of a session bootstrap that can fail, each logged under its own word.
enum class BootstrapStage {
  host_config,
  ready_pipe_create,
  runtime_policy,
  transport_config,
  internal_server_spawn,
  internal_server_supervisor,
  internal_server_ready_pipe,
  transport,
  transport_host_start,
  transport_host_ready,
};

// The stage's word in the log line ("host_config", "ready_pipe_create", ...).
std::string_view bootstrap_stage_word(BootstrapStage stage);

// The reasons logged with the stages.
inline constexpr std::string_view kReasonCommonConfigInvalid = "common_config_invalid";
inline constexpr std::string_view kReasonCapabilityFileWriteFailed = "capability_file_write_failed";
inline constexpr std::string_view kReasonTicketFileWriteFailed = "ticket_file_write_failed";
inline constexpr std::string_view kReasonTransportSecretsWriteFailed =
    "transport_secrets_write_failed";
inline constexpr std::string_view kReasonConfigWriteFailed = "config_write_failed";
inline constexpr std::string_view kReasonPipeCreateFailed = "pipe_create_failed";
inline constexpr std::string_view kReasonPolicyFetchFailed = "policy_fetch_failed";
inline constexpr std::string_view kReasonTransportConfigFailed = "transport_config_failed";
inline constexpr std::string_view kReasonTransportConfigInvalid = "transport_config_invalid";
inline constexpr std::string_view kReasonResumeProcessFailed = "resume_process_failed";
inline constexpr std::string_view kReasonTransportNotLoaded = "transport_not_loaded";
inline constexpr std::string_view kReasonTransportStartFailed = "transport_start_failed";
inline constexpr std::string_view kReasonUnexpectedReadinessState = "unexpected_readiness_state";
// "spawn_failed; win32_error=<n>"
std::string spawn_failed_reason(std::uint32_t os_error);
// "assign_process_failed; <error>"
std::string assign_process_failed_reason(std::string_view error);
// "<readiness error>; <status word>"
std::string ready_pipe_failed_reason(std::string_view readiness_error,
                                     std::string_view status_word);
// "ready_pipe_timeout; <status word>"
std::string ready_pipe_timeout_reason(std::string_view status_word);

// The open log of one co-op session, as the bootstrap writes to it.
class RedactedSessionLog {
 public:
  virtual ~RedactedSessionLog() = default;
  // Writes "[<source>] <message>" to the session log and, while a launch-session folder is set,
  // to launcher.log, every sensitive word redacted.
  virtual void write_redacted_log_line(std::string_view source, std::string_view message) = 0;
};

// Writes "p2p host bootstrap failed stage=<stage> reason=<reason>" with the source "launcher".
void log_bootstrap_failure(RedactedSessionLog& log, BootstrapStage stage, std::string_view reason);

}  // namespace ql::coop
