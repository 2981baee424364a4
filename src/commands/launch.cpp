// Game launch commands: the secure launch sequence and whether the game runs.
#include <string>
#include <tuple>

#include "commands/command_table.hpp"
#include "launch/game_tracking.hpp"
#include "launch/secure_launch.hpp"

namespace ql::commands {
namespace {

struct SecureLaunchArgs {
  std::string expected_channel;
  static constexpr auto fields() {
    return std::tuple{arg("expectedChannel", &SecureLaunchArgs::expected_channel)};
  }
};

// Whether a game runs: the launched one, or a copy of the game that is not a dedicated server.
asio::awaitable<Reply> is_game_running(Context context, NoArgs) {
  launch::GameTracking* games = &context.launch.games();
  auto job = [games]() -> Reply {
    auto running = games->game_process_running();
    if (!running) return fail(std::move(running.error()));
    return *running;
  };
  auto awaitable = context.core.tasks().blocking(std::move(job));
  std::optional<Reply> result = co_await std::move(awaitable);
  if (!result) co_return job_lost();
  co_return std::move(*result);
}

// Play: null once the game runs, else the launch's sentence or bare code.
asio::awaitable<Reply> secure_launch(Context context, SecureLaunchArgs args) {
  const launch::SecureLaunchEnv* env = &context.secure_launch;
  auto launch = launch::secure_launch(env, std::move(args.expected_channel));
  std::expected<void, std::string> started = co_await std::move(launch);
  if (!started) co_return fail(std::move(started.error()));
  co_return nlohmann::json(nullptr);
}

}  // namespace

void register_launch_commands(Registry& r) {
  using enum Owner;
  r.add(async_command("is_game_running", launch, "The game status check stopped unexpectedly.",
                      is_game_running));
  r.add(async_command<SecureLaunchArgs>("secure_launch", launch, launch::kSecureLaunchLost,
                                        secure_launch));
}

}  // namespace ql::commands
