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
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "backend/official_backend.hpp"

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

// A stop channel without messages: its sending end is dropped (disconnect) to stop the thread.
class PresenceStop {
 public:
  void disconnect();
  // Stops the thread without its leave: the launcher is closing, and the backend lets the
  // presence expire by itself.
  void disconnect_without_leave();
  bool disconnected() const;
  bool leave_wanted() const;
  // Waits at most `period`; true when the channel is (or becomes) disconnected.
  bool wait_for(std::chrono::milliseconds period);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool disconnected_ = false;
  bool leave_wanted_ = true;
};

// The wait between heartbeats. Production waits on the channel for real; tests decide when a
// period has passed.
class PresenceTimer {
 public:
  virtual ~PresenceTimer() = default;
  // Waits `period` for the stop; true when the stop came first.
  virtual bool wait_for_stop(PresenceStop& stop, std::chrono::milliseconds period) = 0;
};
PresenceTimer& real_presence_timer();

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
  PresenceTimer& timer = real_presence_timer();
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
std::expected<backend::Response, std::string> post_realm_presence(
    const backend::OfficialBackend& backend, std::string_view path);

// The thread body: heartbeats every period while the game is recorded and the channel is
// connected, then one leave (none while the launcher is closing).
void run_realm_presence(const PresenceEnv& env, std::string realm_name,
                        std::optional<std::filesystem::path> log_folder,
                        std::shared_ptr<PresenceStop> stop);

// The process-wide presence sender and the threads it started.
class RealmPresence {
 public:
  explicit RealmPresence(PresenceEnv env) : env_(env) {}
  RealmPresence(const RealmPresence&) = delete;
  RealmPresence& operator=(const RealmPresence&) = delete;
  // Stops every thread (the one of the last launch without its leave) and joins them, so none
  // outlives what it uses.
  ~RealmPresence();

  // Starts the thread of a new launch on the realm, stopping the one before.
  void start(std::string realm_name);
  // Stops the thread of the last launch; nothing when none runs.
  void stop();
  // Whether any presence thread is still running.
  bool running() const;

 private:
  struct Thread {
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  PresenceEnv env_;
  std::mutex sender_mutex_;
  std::shared_ptr<PresenceStop> sender_;
  mutable std::mutex threads_mutex_;
  std::list<Thread> threads_;
};

}  // namespace ql::servers
