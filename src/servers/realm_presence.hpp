// Realm presence: while the game runs on a realm, the official backend hears every 30 seconds
// that this account is still there, and once more when the player has left. One thread per
// launch does the requests and writes what it learns to the launch session's launcher.log;
// nothing of it ever reaches the player.
//
// The launch starts it once the game process runs on a realm entry (start, with the entry's
// realm name) and the game's exit watcher stops it (stop). A newer start stops the thread of
// the launch before, which then leaves at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "backend/official_backend.hpp"
#include "core/stop_wait.hpp"

namespace ql::servers {

inline constexpr std::chrono::seconds kPresenceInterval{30};
inline constexpr std::string_view kHeartbeatPath = "/launcher/v1/realms/presence/heartbeat";
inline constexpr std::string_view kLeavePath = "/launcher/v1/realms/presence/leave";
inline constexpr std::string_view kPresenceUnreachable = "Couldn't reach the realm server.";
inline constexpr std::string_view kPresenceMalformed = "The realm presence answer was malformed.";
inline constexpr std::string_view kPresenceLinePrefix = "realm presence: ";
inline constexpr std::string_view kHeartbeatFailedPrefix =
    "realm presence heartbeat failed, retrying in 30 s: ";
inline constexpr std::string_view kLeftLine = "realm presence: left the realm";
inline constexpr std::string_view kLeaveFailedPrefix =
    "realm presence leave failed (the backend expires it in two minutes): ";
// "{realm}: no realm presence yet (the game login binds it)"
std::string no_presence_summary(std::string_view realm_name);
// "the server answered {status}"
std::string presence_status_sentence(long status);

// Where the lines go: the launch logs, wired by the composition root (the launch starts and
// stops presence, so this folder does not reach into the launch's).
struct PresenceLog {
  // The current launch-session folder, or none.
  std::function<std::optional<std::filesystem::path>()> session_folder;
  // Appends one line (time-stamped) to launcher.log in the folder; failures are ignored.
  std::function<void(const std::filesystem::path& folder, std::string_view line)> append;
};

struct PresenceEnv {
  backend::OfficialBackend backend;
  // The game this launcher started; 0 when none (written by the launch).
  const std::atomic<std::uint32_t>& launched_game_pid;
  PresenceLog log;
  // The wait between heartbeats; tests decide when a period has passed.
  const core::StopWait& wait = core::system_stop_wait();
  // Set once the launcher is closing: a thread that stops then sends no leave, so that it never
  // holds up the exit for a request.
  const std::atomic<bool>* launcher_closing = nullptr;
};

// The heartbeat's answer read as its log summary: the no-presence summary with the thread's
// realm name, or "{name} hostOnline=… serving=… hubReady=…"; none when it does not read.
std::optional<std::string> read_presence_summary(std::string_view body,
                                                 std::string_view realm_name);

// POST "{}" to `path` on the official backend with the official token (one repeat after a 401
// or 403): the 2xx answer, or a sentence.
[[nodiscard]] std::expected<backend::Response, std::string> post_realm_presence(
    const backend::OfficialBackend& backend, std::string_view path);

// The thread body: heartbeats every period while the game is recorded and no stop was requested,
// then one leave when `leave_wanted` still holds (none while the launcher is closing).
void run_realm_presence(const PresenceEnv& env, std::string realm_name,
                        std::optional<std::filesystem::path> log_folder, std::stop_token stop,
                        const std::atomic<bool>& leave_wanted);

// The process-wide presence sender and the threads it started.
class RealmPresence {
 public:
  explicit RealmPresence(PresenceEnv env) : env_(env) {}
  RealmPresence(const RealmPresence&) = delete;
  RealmPresence& operator=(const RealmPresence&) = delete;
  // Stops every thread (the one of the last launch without its leave) and joins them, so none
  // outlives what it uses.
  ~RealmPresence() { shutdown(); }

  // Starts the thread of a new launch on the realm, stopping the one before.
  void start(std::string realm_name);
  // Stops the thread of the last launch; nothing when none runs.
  void stop();
  // Whether any presence thread is still running.
  bool running() const;
  // Stops every thread, the one of the last launch without its leave (the launcher is closing),
  // and joins them; starts none afterwards.
  void shutdown();

 private:
  struct Thread {
    std::atomic<bool> done{false};
    std::atomic<bool> leave_wanted{true};
    std::jthread thread;
  };

  PresenceEnv env_;
  mutable std::mutex mutex_;
  bool shut_down_ = false;     // guarded by mutex_
  Thread* current_ = nullptr;  // the last launch's thread, until stopped; guarded by mutex_
  std::list<Thread> threads_;  // guarded by mutex_
};

}  // namespace ql::servers
