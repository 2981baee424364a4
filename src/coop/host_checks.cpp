/*
 * Checks the files and texts a co-op session is about to start from, and words what goes wrong.
 * verify_host_runtime joins the co-op file names to the game folder, passes each path with its
 * digest to verify_artifact, and hands back the paths once they have matched and the folder check
 * agrees. check_bootstrap_text is the gate for plain backend texts; render_bridge_header sends its
 * own through it before writing a line. The functions share constants but keep no state between
 * calls.
 */
#include "coop/host_checks.hpp"

#include <array>
#include <iterator>
#include <utility>

#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "install/verify.hpp"
#include "platform/file_facts.hpp"

namespace ql::coop {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kDigestLength = 64;
// The suffix makes the real minimum 8 bytes: "/Game/" has 6 but does not end with "_C", while
// "/Game/_C" passes.
constexpr std::size_t kGameModeMinimum = 6;
constexpr std::size_t kGameModeLimit = 512;
constexpr std::string_view kGameModeFolder = "/Game/";
constexpr std::string_view kGameModeSuffix = "_C";
// The length is given because the text begins with NUL; without it the view would end there and
// forbid nothing.
constexpr std::string_view kGameModeForbidden{"\0\t\n\r #?", 7};

constexpr std::string_view kTrialsPrefix = "Arena_MatchmakerHunt_";
constexpr std::string_view kTrialsDifficulties[] = {"Easy_", "Hard_", "Elite_"};
constexpr std::size_t kTrialsWeekDigits = 3;

// The log words of BootstrapStage, in its order.
constexpr std::string_view kStageWords[] = {
    "host_config",
    "ready_pipe_create",
    "runtime_policy",
    "transport_config",
    "internal_server_spawn",
    "internal_server_supervisor",
    "internal_server_ready_pipe",
    "transport",
    "transport_host_start",
    "transport_host_ready",
};

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_digest_text(std::string_view text) {
  if (text.size() != kDigestLength) return false;
  for (char c : text) {
    if (!core::is_hex_digit(c)) return false;
  }
  return true;
}

// The name an artifact goes by in the mismatch sentence.
std::string artifact_name(const fs::path& path) {
  std::string name = path.filename().string();
  // The fallback keeps the sentence valid UTF-8 when the file name is not.
  if (name.empty() || !core::is_valid_utf8(name)) return "artifact";
  return name;
}

// One artifact: a plain, non-empty file whose digest is the expected one.
[[nodiscard]] std::expected<void, std::string> verify_artifact(install::InstallState& install,
                                                               const fs::path& path,
                                                               std::string_view expected) {
  auto facts = platform::file_facts(path, platform::Links::described);
  // Any failure to read the facts is reported as a missing file, not just absence.
  if (!facts) return std::unexpected(std::string(kRuntimeArtifactMissing));
  // A link is refused even if its target has the right digest.
  if (facts->is_link || facts->is_dir || !facts->is_regular || facts->stamp.size == 0) {
    return std::unexpected(std::string(kRuntimeArtifactNotRegular));
  }
  // Tested before hashing, so a malformed digest is reported as a bad policy and not as a file
  // that failed verification.
  if (!is_digest_text(expected)) return std::unexpected(std::string(kRuntimeHashPolicyInvalid));
  auto digest = install::hash_file_cached(install, path, false);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (digest->size() != kDigestLength || !core::equal_ignoring_ascii_case(*digest, expected)) {
    return std::unexpected(runtime_verification_failed_sentence(artifact_name(path)));
  }
  return {};
}

// Writes the value as it stands, so a text must have passed check_bootstrap_text first; a line
// feed inside it would start a line of its own.
void append_line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(value).push_back('\n');
}

// A template, so that std::to_string picks the overload for the field's own type. Decimal text
// holds no line break, which is why numbers skip the text check.
template <class Number>
void append_number_line(std::string& out, std::string_view key, Number value) {
  append_line(out, key, std::to_string(value));
}

}  // namespace

std::string runtime_verification_failed_sentence(std::string_view name) {
  return "Player-host runtime verification failed for " + std::string(name) + ".";
}

// The callbacks and env.install are used without a test, so they must all be set.
std::expected<VerifiedHostRuntime, std::string> verify_host_runtime(const HostRuntimeEnv& env,
                                                                    const ArtifactHashes& hashes) {
  const std::optional<fs::path> exe = env.game_executable();
  if (!exe) return std::unexpected(std::string(kLocateInstallationFirst));
  const fs::path folder = exe->parent_path();
  // A path without a folder, such as "game.exe", has an empty parent, which leaves no place to
  // look for the co-op files.
  if (folder.empty()) return std::unexpected(std::string(kInvalidInstallationPath));
  const std::optional<CoopRuntimeFiles> coop = env.coop_files();
  if (!coop) return std::unexpected(std::string(kCoopOffForLauncher));

  VerifiedHostRuntime runtime{
      .game_exe = *exe,
      .files = {.internal_server = folder / coop->internal_server,
                .loader_proxy = folder / coop->loader_proxy,
                .transport_module = folder / coop->transport_module,
                .transport_runtime = folder / coop->transport_runtime,
                .admission_public_key = folder / coop->admission_public_key},
  };
  // The pointers save copies and stay valid because runtime and hashes outlive the loop. Position
  // pairs a file with its digest; note that loader_proxy goes with winmm_proxy. If both transport
  // paths name one file, it is checked twice and must match both digests.
  const std::array<std::pair<const fs::path*, const std::string*>, 6> artifacts{{
      {&runtime.game_exe, &hashes.game_exe},
      {&runtime.files.internal_server, &hashes.internal_server},
      {&runtime.files.loader_proxy, &hashes.winmm_proxy},
      {&runtime.files.transport_module, &hashes.transport_module},
      {&runtime.files.transport_runtime, &hashes.transport_runtime},
      {&runtime.files.admission_public_key, &hashes.admission_public_key},
  }};
  for (const auto& [path, expected] : artifacts) {
    if (auto verified = verify_artifact(*env.install, *path, *expected); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
  }
  // Runs last, so a wrong digest is reported before anything this check finds.
  if (auto game_files = env.check_coop_game_files(folder); !game_files) {
    return std::unexpected(std::move(game_files.error()));
  }
  return runtime;
}

std::expected<std::string, std::string> check_bootstrap_text(std::string_view text,
                                                             std::size_t limit) {
  // The limit counts bytes, not characters, and is inclusive. NUL would end a C string and a line
  // break would end a key=value line: "abc", a line feed and "build=9" would slip a second build
  // line into the header. The explicit 3 keeps the view from ending at its leading NUL.
  if (text.empty() || text.size() > limit ||
      text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return std::unexpected(std::string(kUnsafeBootstrapData));
  }
  return std::string(text);
}

// Checks the game mode and copies map_path as given. For example, "/Game/Maps/A" with
// "/Game/Modes/B.B_C" gives "/Game/Maps/A?game=/Game/Modes/B.B_C"; a "?" inside the mode would
// read as the start of another option.
std::expected<std::string, std::string> check_bootstrap_game_mode(
    std::string_view map_path, const std::optional<std::string>& game_mode_path) {
  if (!game_mode_path) return std::string(map_path);
  const std::string_view mode = *game_mode_path;
  if (mode.size() < kGameModeMinimum || mode.size() > kGameModeLimit ||
      !mode.starts_with(kGameModeFolder) || !mode.ends_with(kGameModeSuffix) ||
      mode.find_first_of(kGameModeForbidden) != std::string_view::npos) {
    return std::unexpected(std::string(kUnsafeGameMode));
  }
  return std::string(map_path) + "?game=" + std::string(mode);
}

// For "Arena_MatchmakerHunt_Hard_012" the prefix leaves "Hard_012", the difficulty leaves "012",
// and that text is returned with its leading zero. "Hard_12" fails on length and gives none.
std::optional<std::string> trials_week_of(std::string_view hunt_id) {
  if (!hunt_id.starts_with(kTrialsPrefix)) return std::nullopt;
  std::string_view rest = hunt_id.substr(kTrialsPrefix.size());
  for (std::string_view difficulty : kTrialsDifficulties) {
    // The difficulties begin with different letters, so at most one can match and a bad week after
    // it can end the search at once.
    if (!rest.starts_with(difficulty)) continue;
    const std::string_view week = rest.substr(difficulty.size());
    if (week.size() != kTrialsWeekDigits) return std::nullopt;
    for (char c : week) {
      if (!is_decimal_digit(c)) return std::nullopt;
    }
    return std::string(week);
  }
  return std::nullopt;
}

// zodud_completion_mode is checked with the others although no line of the header carries it. An
// empty text fails as well, since check_bootstrap_text wants at least one byte.
std::expected<std::string, std::string> render_bridge_header(
    const CoopSessionDescriptor& descriptor) {
  const std::pair<const std::string*, std::size_t> checked[] = {
      {&descriptor.key_id, 32},
      {&descriptor.session_id, 36},
      {&descriptor.party_id, 192},
      {&descriptor.hunt_definition_id, 128},
      {&descriptor.zodud_completion_mode, 32},
      {&descriptor.host_peer_id, 20},
      {&descriptor.bridge_instance_id, 96},
      {&descriptor.metadata_nonce, 64},
  };
  // All texts are checked before the first line is written, so a refusal leaves no half-built
  // header.
  for (const auto& [text, limit] : checked) {
    if (auto safe = check_bootstrap_text(*text, limit); !safe) {
      return std::unexpected(std::move(safe.error()));
    }
  }
  std::string out;
  append_line(out, "key_id=", descriptor.key_id);
  append_line(out, "session_id=", descriptor.session_id);
  append_line(out, "party_id=", descriptor.party_id);
  append_number_line(out, "party_revision=", descriptor.party_revision);
  append_line(out, "hunt_definition_id=", descriptor.hunt_definition_id);
  append_number_line(out, "generation=", descriptor.generation);
  append_number_line(out, "build=", descriptor.build);
  append_number_line(out, "bridge_protocol=", descriptor.bridge_protocol);
  append_number_line(out, "virtual_port=", descriptor.virtual_port);
  append_line(out, "host_peer_id=", descriptor.host_peer_id);
  append_line(out, "bridge_instance_id=", descriptor.bridge_instance_id);
  append_line(out, "metadata_nonce=", descriptor.metadata_nonce);
  return out;
}

// The enum value is the index into kStageWords, so a new stage needs its word at the same
// position. A value past the end gives "unknown" instead of reading outside the array.
std::string_view bootstrap_stage_word(BootstrapStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  return index < std::size(kStageWords) ? kStageWords[index] : "unknown";
}

std::string spawn_failed_reason(std::uint32_t os_error) {
  return "spawn_failed; win32_error=" + std::to_string(os_error);
}

std::string assign_process_failed_reason(std::string_view error) {
  return "assign_process_failed; " + std::string(error);
}

// The readiness error comes first, so the logged reason begins with what failed and the status
// word adds detail.
std::string ready_pipe_failed_reason(std::string_view readiness_error,
                                     std::string_view status_word) {
  return std::string(readiness_error) + "; " + std::string(status_word);
}

// Shares the format above, so a timeout reads like the other pipe failures.
std::string ready_pipe_timeout_reason(std::string_view status_word) {
  return ready_pipe_failed_reason("ready_pipe_timeout", status_word);
}

// The reason may carry error text from elsewhere, so the line goes through the redacting writer.
void log_bootstrap_failure(RedactedSessionLog& log, BootstrapStage stage, std::string_view reason) {
  log.write_redacted_log_line(
      "launcher", "p2p host bootstrap failed stage=" + std::string(bootstrap_stage_word(stage)) +
                      " reason=" + std::string(reason));
}

}  // namespace ql::coop
