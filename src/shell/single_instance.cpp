#include "shell/single_instance.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace ql::shell {
namespace {

constexpr std::chrono::milliseconds kInstanceTimeout{5000};
constexpr char kInstanceChannel[] = "instance";
constexpr platform::LocalChannelLimits kInstanceLimits{
    .max_line = kMaxInstanceMessage, .time_out = kInstanceTimeout, .max_peers = 16};

// The sentence for a start that could neither hand over nor listen.
std::string claim_failure(const platform::ChannelError& error) {
  using platform::ChannelStep;
  switch (error.step) {
    case ChannelStep::place:
      return "the instance socket path is too long";
    case ChannelStep::lock:
      return "cannot lock the instance folder: " + error.error.message();
    case ChannelStep::open:
      return "cannot create a socket: " + error.error.message();
    case ChannelStep::other_user:
      return "the running launcher's socket belongs to another user";
    case ChannelStep::busy:
      return "the running launcher does not answer";
    case ChannelStep::connect:
      return "cannot reach the running launcher: " + error.error.message();
    case ChannelStep::listen:
      break;
  }
  return "cannot listen for other starts: " + error.error.message();
}

}  // namespace

InstanceListener::InstanceListener(platform::LocalChannelListener channel)
    : channel_(std::move(channel)) {}

// The reader's stop (requested when the listener goes) wakes the channel's serve(); the reader
// is joined before the channel closes.
InstanceListener::~InstanceListener() = default;

void InstanceListener::start(Deliver deliver) {
  if (reader_.joinable()) return;
  reader_ = std::jthread([this, deliver = std::move(deliver)](const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] { channel_.stop(); });
    channel_.serve(kInstanceLimits,
                   [&deliver](std::string_view line,
                              const platform::LocalChannelListener::Acknowledge& acknowledge) {
                     auto message = parse_instance_message(line);
                     if (!message) return;
                     acknowledge();
                     deliver(std::move(*message));
                   });
  });
}

std::optional<InstanceMessage> parse_instance_message(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("args") || !json["args"].is_array() ||
      !json.contains("cwd") || !json["cwd"].is_string())
    return std::nullopt;
  InstanceMessage message;
  for (const auto& arg : json["args"]) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = json["cwd"].get<std::string>();
  return message;
}

std::expected<std::filesystem::path, std::string> instance_folder() {
  return platform::local_channel_folder("games.velmora.launcher", kInstanceChannel);
}

std::expected<std::variant<std::unique_ptr<InstanceListener>, HandedOver>, std::string>
acquire_single_instance(const std::filesystem::path& folder, const InstanceMessage& message) {
  auto claimed = platform::claim_local_channel(folder, kInstanceChannel, kInstanceTimeout);
  if (!claimed) return std::unexpected(claim_failure(claimed.error()));
  if (auto* listener = std::get_if<platform::LocalChannelListener>(&*claimed))
    return std::make_unique<InstanceListener>(std::move(*listener));

  const nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
  const std::string line =
      json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (line.size() > kMaxInstanceMessage)
    return std::unexpected("the arguments are too large to hand over to the running launcher (" +
                           std::to_string(line.size()) + " bytes, at most " +
                           std::to_string(kMaxInstanceMessage) + ")");
  if (!std::get<platform::LocalChannelConnection>(*claimed).hand_over(line, kInstanceTimeout))
    return std::unexpected("the running launcher did not take the arguments within " +
                           std::to_string(kInstanceTimeout.count() / 1000) + " seconds");
  return HandedOver{};
}

}  // namespace ql::shell
