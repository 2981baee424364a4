// What the exit clean-up asks of the game launch: ending every process in the launcher's job
// objects (the game included).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace ql::launch {

class JobControl {
 public:
  virtual ~JobControl() = default;
  // Ends every process of every job object with `exit_code`, going on past failures; success
  // when there is none or every one ended, else "Couldn't terminate protected launcher
  // processes (error <n>)." for the last failure.
  virtual std::expected<void, std::string> terminate_job_processes(std::uint32_t exit_code) = 0;
};

}  // namespace ql::launch
