// What the exit clean-up and the end of a session ask of the game launch: ending every
// process in the launcher's jobs (the game and hosted internal servers), or only the game's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace ql::launch {

class JobControl {
 public:
  virtual ~JobControl() = default;
  // Ends every process of every job with `exit_code`, going on past failures; success when
  // there is none or every one ended, else "Couldn't terminate protected launcher processes
  // (error <n>)." for the last failure.
  [[nodiscard]] virtual std::expected<void, std::string> terminate_job_processes(
      std::uint32_t exit_code) = 0;
  // The same for the game's jobs only: hosted internal servers keep running.
  [[nodiscard]] virtual std::expected<void, std::string> end_launched_game(
      std::uint32_t exit_code) = 0;
};

}  // namespace ql::launch
