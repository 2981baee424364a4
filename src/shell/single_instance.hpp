// One running launcher per user: the first start listens on a Unix domain socket in a private
// folder under $XDG_RUNTIME_DIR; a later start hands its argument list and working directory
// over that socket and ends. Both sides check with SO_PEERCRED that the other is the same user.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ql::shell {

struct InstanceMessage {
  std::vector<std::string> args;  // the executable path first
  std::string cwd;
};

class InstanceListener {
 public:
  explicit InstanceListener(int fd, std::filesystem::path socket_path)
      : fd_(fd), path_(std::move(socket_path)) {}
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  int fd() const { return fd_; }
  // Accepts one waiting connection and reads its message; none when the peer is another user,
  // sends no valid message, or nothing is waiting (the socket is non-blocking).
  std::optional<InstanceMessage> accept_one();

 private:
  int fd_;
  std::filesystem::path path_;
};

// Reads one hand-over message ({"args": [...], "cwd": "..."}); none when malformed.
std::optional<InstanceMessage> parse_instance_message(std::string_view text);

struct HandedOver {};  // another launcher took the arguments: this start ends with code 0

// The private folder: $XDG_RUNTIME_DIR/games.velmora.launcher, or a per-user folder under /tmp
// when the variable is unset; created 0700 and refused when it is not ours or open to others.
std::expected<std::filesystem::path, std::string> instance_folder();

// Becomes the running launcher (a listener) or hands `message` to the running one.
std::expected<std::variant<std::unique_ptr<InstanceListener>, HandedOver>, std::string>
acquire_single_instance(const std::filesystem::path& folder, const InstanceMessage& message);

}  // namespace ql::shell
