// The per-user channel between the starts of one program: the first start listens on it; a later
// start connects, makes sure the listener is of its own user, sends one line and waits for the
// listener's one-byte acknowledgement. POSIX: a Unix domain socket "<name>.sock" in a private
// folder of this user, with a lock file "<name>.lock" beside it that orders two starts at the same
// moment; both sides check with SO_PEERCRED that the other end is of this user.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/os_error.hpp"

namespace ql::platform {

// What the listener allows each peer.
struct LocalChannelLimits {
  std::size_t max_line = 0;               // the largest line, its line feed included
  std::chrono::milliseconds time_out{0};  // for a peer's whole line
  std::size_t max_peers = 0;              // connections read at once; more are dropped at once
};

// The listening end (moved, never copied). Dropping it closes the channel and removes its socket.
class LocalChannelListener {
 public:
  using Acknowledge = std::function<void()>;
  using TakeLine = std::function<void(std::string_view line, const Acknowledge& acknowledge)>;

  // Reads the peers' lines until stop(), several peers at once, so that a silent or slow one
  // never holds up another. A peer of another user, one that sends more than `limits.max_line`
  // bytes, closes before its line feed or does not complete its line within `limits.time_out` is
  // dropped. `take` gets each complete line without its line feed, on the calling thread;
  // `acknowledge` sends that peer the acknowledgement. Each connection ends after its line.
  void serve(const LocalChannelLimits& limits, const TakeLine& take);
  // Makes serve() return; from any thread, before or while it runs.
  void stop();

  // The system's side, ended by the platform's own code.
  struct State;
  struct Drop {
    void operator()(State* state) const;
  };
  explicit LocalChannelListener(std::unique_ptr<State, Drop> state) : state_(std::move(state)) {}

 private:
  std::unique_ptr<State, Drop> state_;
};

// A later start's connection to the listener of its own user (moved, never copied).
class LocalChannelConnection {
 public:
  // Sends `line` (its line feed included) and waits at most `time_out` for the listener's
  // acknowledgement; false when the line could not be sent or was not acknowledged in time.
  [[nodiscard]] bool hand_over(std::string_view line, std::chrono::milliseconds time_out) const;

  struct State;
  struct Drop {
    void operator()(State* state) const;
  };
  explicit LocalChannelConnection(std::unique_ptr<State, Drop> state) : state_(std::move(state)) {}

 private:
  std::unique_ptr<State, Drop> state_;
};

// Where claiming the channel failed.
enum class ChannelStep {
  place,       // the channel's address does not fit (POSIX: the socket path is too long)
  lock,        // the lock that orders two starts
  open,        // a new socket
  other_user,  // a listener answered, of another user
  busy,        // a listener exists but does not take connections in time
  connect,     // reaching the listener failed otherwise
  listen,      // becoming the listener
};
struct ChannelError {
  ChannelStep step;
  OsError error;
};

// Becomes the listener of the channel `name` in `folder`, or connects to the one listening there.
// Connecting gives up after `time_out`. A socket left by a listener that ended abnormally is
// replaced.
[[nodiscard]] std::expected<std::variant<LocalChannelListener, LocalChannelConnection>,
                            ChannelError>
claim_local_channel(const std::filesystem::path& folder, std::string_view name,
                    std::chrono::milliseconds time_out);

// The private folder for the channel `name` of the program whose per-user folder name is
// `program`. POSIX: $XDG_RUNTIME_DIR/<program>, else <program> in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), else <program>-<uid> in the temporary folder ($TMPDIR, else
// /tmp): the first where the channel's socket path fits a Unix domain socket (an unset variable
// counts as not fitting); created 0700 and refused when it is not this user's or open to others.
// Fails with a sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_channel_folder(
    std::string_view program, std::string_view name);

}  // namespace ql::platform
