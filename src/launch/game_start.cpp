/*
 * Carries one game start from request to running process. The co-op transport comes first, then
 * the checks of sign-in, profile and address, then the display settings; the process is created
 * held, bound to its job and only then resumed. Once the transport step has passed, each failing
 * return first asks it to shut down when idle and leaves a line in the session's log. On success
 * the process and the session's data move to an exit watcher, which does the closing work when the
 * game ends.
 */
#include "launch/game_start.hpp"

#include <algorithm>
#include <thread>

#include "core/sentence_template.hpp"
#include "launch/game_environment.hpp"
#include "launch/game_settings.hpp"
#include "logs/launcher_log.hpp"

namespace ql::launch {
namespace {

constexpr std::string_view kStartFailed = "Couldn't start Quellmark (CreateProcess error {code}).";
constexpr std::string_view kResumeFailed = "Couldn't resume protected Quellmark (error {code}).";

namespace fs = std::filesystem;

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// A control character in a value of the game's command line could end it early (a NUL ends a
// Windows command line) or split it; such values never reach it.
bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // Without the cast, a platform with signed `char` would see UTF-8 bytes such as 0xC3 as
    // negative, thus below 0x20, and refuse names with accented letters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool sign_in_fits_command_line(const GameSignIn& sign_in) {
  return !has_control_character(sign_in.user_id) && !has_control_character(sign_in.display_name) &&
         !has_control_character(sign_in.exchange_code);
}

}  // namespace

std::expected<void, std::string> launch_game(const GameStartEnv& env,
                                             const GameStartRequest& request) {
  const fs::path game_folder = request.game_exe.parent_path();
  // A bare file name has no parent folder. Nothing has been started at this point, so there is
  // nothing to undo.
  if (game_folder.empty()) return std::unexpected("Invalid installation path.");
  // Taken before the transport and the process start, so the time handed to the watcher lies
  // before anything this game does.
  const auto started = fs::file_time_type::clock::now();
  const fs::path& session = request.session_folder;
  const auto log = [&session](std::string_view line) { logs::append_launcher_log(session, line); };
  const auto shutdown_transport = [&env] {
    if (env.exit.shutdown_transport_if_idle) env.exit.shutdown_transport_if_idle();
  };

  if (env.start_coop_transport) {
    if (auto transport = env.start_coop_transport(game_folder, session); !transport) {
      return std::unexpected(transport.error());
    }
  }
  const std::vector<std::string> arguments = game_arguments(request.sign_in);

  // Holds the reason of the first check that fails; later ones are then not tried. The address is
  // checked only when there is a `backend_url`. The argument list built above is plain data until
  // a process is created with it.
  std::optional<std::string> rejected;
  if (!sign_in_fits_command_line(request.sign_in)) {
    rejected = std::string(kInvalidGameSignIn);
  } else if (request.runtime_profile != "development" && request.runtime_profile != "production") {
    rejected = "Invalid centrally authorized runtime profile.";
  } else if (request.backend_url &&
             !(env.server_address_accepted && env.server_address_accepted(*request.backend_url))) {
    rejected = "Invalid server address.";
  }
  if (rejected) {
    shutdown_transport();
    log("game environment rejected: " + *rejected);
    return std::unexpected(*rejected);
  }

  const platform::ProcessStart start{
      .executable = request.game_exe,
      .arguments = arguments,
      .environment =
          game_environment(env.inherited_environment, request.runtime_profile, request.backend_url),
      .working_folder = game_folder};

  // A failure is logged and the start goes on, since only the display mode depends on it. This
  // runs before the process exists, so the game can't have read the older settings.
  if (auto borderless = force_borderless_display(env.local_app_data); !borderless) {
    log("warning: borderless display not set, launching anyway: " + borderless.error());
  } else if (*borderless == BorderlessOutcome::already_borderless) {
    log("borderless display: settings file already borderless");
  } else {
    log("borderless display: settings file updated");
  }

  auto process = env.jobs->start_held(start);
  if (!process) {
    // Shown as an unsigned 32-bit number: a code of -1 would read 4294967295.
    const auto code = number(static_cast<std::uint32_t>(process.error().code));
    shutdown_transport();
    log("CreateProcess failed (error " + code + ")");
    return std::unexpected(core::fill_sentence(kStartFailed, {{"code", code}}));
  }
  // Bound while still held. If it were resumed first, the game could run, and start processes of
  // its own, before it belonged to the job.
  if (auto bound = env.jobs->bind(*process, platform::JobKind::game); !bound) {
    // Should this fail, the process still ends: a held process dropped unresumed is ended.
    (void)process->terminate(kJobBindFailedExitCode);
    shutdown_transport();
    log("process protection failed: " + bound.error());
    return std::unexpected(bound.error());
  }
  if (auto resumed = process->resume(); !resumed) {
    const auto code = number(static_cast<std::uint32_t>(resumed.error().code));
    // Should this fail, the process still ends: a held process dropped unresumed is ended.
    (void)process->terminate(kResumeFailedExitCode);
    shutdown_transport();
    log("process resume failed (error " + code + ")");
    return std::unexpected(core::fill_sentence(kResumeFailed, {{"code", code}}));
  }

  // Copied because `process` is moved into the watcher below, while the id is still needed if that
  // fails.
  const std::uint32_t pid = process->pid();
  log("process created (pid " + number(pid) + ")");
  if (env.exit.session_logs != nullptr) logs::set_session_log_path(*env.exit.session_logs, session);
  // Published before the wait, so the game counts as the launched one during the crash check too.
  // The two outcomes that leave no watcher, an early exit and a failed `watch`, each clear the
  // record again.
  if (env.exit.tracking != nullptr) env.exit.tracking->publish(request.launch_scope, pid);

  GameExitWatch watch{.hooks = env.exit,
                      .session_folder = session,
                      .metadata = request.metadata,
                      .game_folder = game_folder,
                      .started = started,
                      .pid = pid};
  // A value means the process ended within `crash_check`, whatever its code: an exit with code 0
  // in that time is a failed start as well. No watcher exists yet, so this branch clears the
  // record and closes the session itself, and the caller learns of the exit from the returned
  // sentence.
  if (const auto code = process->wait_for(env.crash_check)) {
    if (env.exit.tracking != nullptr) env.exit.tracking->clear_if_current(pid);
    shutdown_transport();
    close_game_session(watch, *code, "exited immediately (code " + number(*code) + ")");
    return std::unexpected("Quellmark exited immediately (code: " + number(*code) + ").");
  }
  log("post-spawn crash check passed; monitoring in background");
  if (!env.watchers->watch(std::move(watch), std::move(*process))) {
    // No watcher: nothing would ever clear the record, so the game is no longer tracked; it
    // still runs in its job and ends with the launcher.
    if (env.exit.tracking != nullptr) env.exit.tracking->clear_if_current(pid);
    log("exit watcher could not start; the game is no longer tracked");
  }
  // Success even when no watcher could start, because the game itself is running.
  return {};
}

}  // namespace ql::launch
