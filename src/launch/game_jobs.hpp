// The launcher's jobs behind launch::JobControl: it owns the jobs every started process (the
// game, hosted internal servers) is bound to, and their spawner thread, which stop() ends.
#pragma once

#include "launch/job_control.hpp"
#include "platform/game_job.hpp"

namespace ql::launch {

class GameJobs final : public JobControl {
 public:
  platform::ProcessJobs& processes() { return jobs_; }

  [[nodiscard]] std::expected<void, std::string> terminate_job_processes(
      std::uint32_t exit_code) override {
    return jobs_.terminate(exit_code);
  }
  [[nodiscard]] std::expected<void, std::string> end_launched_game(
      std::uint32_t exit_code) override {
    return jobs_.terminate(exit_code, platform::JobKind::game);
  }
  // Ends the spawner thread and with it every process the jobs still hold; no process starts
  // afterwards.
  void stop() { jobs_.stop(); }

 private:
  platform::ProcessJobs jobs_;
};

}  // namespace ql::launch
