// One running launcher per user: the first start listens on the per-user local channel
// (platform/local_channel.hpp) in a private folder; a later start hands its argument list and
// working directory over that channel and ends. Both sides make sure the other is the same user.
// The running launcher reads hand-overs on a thread of its own, each bounded in size and time, so
// that a silent or slow peer never holds up its event loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/local_channel.hpp"

namespace ql::shell {

struct InstanceMessage {
  std::vector<std::string> args;  // the executable path first
  std::string cwd;
};

// The largest hand-over message, its line feed included.
inline constexpr std::size_t kMaxInstanceMessage = std::size_t{1} << 20;

class InstanceListener {
 public:
  using Deliver = std::function<void(InstanceMessage)>;

  explicit InstanceListener(platform::LocalChannelListener channel);
  ~InstanceListener();  // stops and joins the reader, then closes the channel
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Starts the reader thread. It serves several connections at once, drops a peer of another
  // user, one that sends more than kMaxInstanceMessage bytes, nothing valid, or not a whole
  // message within 5 seconds, and acknowledges each complete, checked message before it calls
  // `deliver` with it (on the reader thread). Called at most once.
  void start(Deliver deliver);

 private:
  platform::LocalChannelListener channel_;
  std::jthread reader_;  // after the channel: stopped and joined before the channel closes
};

// Reads one hand-over message ({"args": [...], "cwd": "..."}); none when malformed.
std::optional<InstanceMessage> parse_instance_message(std::string_view text);

struct HandedOver {};  // another launcher took the arguments: this start ends with code 0

// The private folder of the instance channel (platform::local_channel_folder for
// "games.velmora.launcher"): on POSIX $XDG_RUNTIME_DIR/games.velmora.launcher, else
// games.velmora.launcher in the user's cache folder, else a per-user folder in the temporary
// folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_folder();

// Becomes the running launcher (a listener) or hands `message` to the running one. Fails with a
// sentence when a running launcher exists but does not take the message (it does not answer
// within 5 seconds, or the message is larger than kMaxInstanceMessage).
[[nodiscard]] std::expected<std::variant<std::unique_ptr<InstanceListener>, HandedOver>,
                            std::string>
acquire_single_instance(const std::filesystem::path& folder, const InstanceMessage& message);

}  // namespace ql::shell
