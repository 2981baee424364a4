// Holds a game in the launcher's job the way the launcher does: starts the program given as
// its argument held, binds it to a game job, resumes it, prints its process id on a line of its
// own and then waits to be killed. Tests kill this process with SIGKILL to show that the game
// does not outlive the launcher.
#include <unistd.h>

#include <cstdio>

#include "platform/game_job.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <program>\n", argv[0]);
    return 2;
  }
  ql::platform::ProcessJobs jobs;
  const std::filesystem::path program = argv[1];
  auto game = jobs.start_held({.executable = program,
                               .arguments = {},
                               .environment = {"QL_FAKE_GAME_DELAY_MS=forever"},
                               .working_folder = program.parent_path()});
  if (!game) {
    std::fprintf(stderr, "start failed: %s\n", game.error().message().c_str());
    return 1;
  }
  if (!jobs.bind(*game, ql::platform::JobKind::game) || !game->resume()) return 1;
  std::printf("%u\n", game->pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
