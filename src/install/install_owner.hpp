// The owner of the installation: its state, the install jobs' slot with the jobs' threads and the
// game-file warm-up threads. stop() ends them; destroying the owner does the same.
#pragma once

#include <filesystem>
#include <functional>
#include <iostream>

#include "config/settings.hpp"
#include "core/process_state.hpp"
#include "install/game_files.hpp"
#include "install/install_state.hpp"
#include "install/jobs/install_jobs.hpp"
#include "install/legacy_game_files.hpp"
#include "platform/folders.hpp"

namespace ql::install {

class InstallOwner {
 public:
  // `emit_progress` sends a job's progress to the page; `record_install` records a finished
  // official install in the server list. `tune`, when given, changes the jobs' timing, tuning
  // and workers before they are created.
  InstallOwner(const config::Settings& settings, const platform::KnownFolders& folders,
               core::ProcessState& process,
               std::function<void(const nlohmann::ordered_json&)> emit_progress,
               RecordOfficialInstall record_install,
               const std::function<void(InstallJobsEnv&)>& tune = {})
      : jobs_(jobs_env(InstallJobsEnv{.settings = &settings,
                                      .folders = &folders,
                                      .install = &state_,
                                      .process = &process,
                                      .emit_progress = std::move(emit_progress),
                                      .timing = {},
                                      .tuning = {},
                                      .flush = {},
                                      .workers = 64,
                                      .start_thread = {},
                                      .record_install = std::move(record_install)},
                       tune)),
        warm_up_(GameFilesCheckEnv{.install = &settings.install,
                                   .state = &state_,
                                   .remove_legacy_game_files =
                                       [](const std::filesystem::path& folder) {
                                         remove_legacy_game_files(folder, std::cerr);
                                       },
                                   .stop = {}}) {}
  InstallOwner(const InstallOwner&) = delete;
  InstallOwner& operator=(const InstallOwner&) = delete;

  InstallState& state() { return state_; }
  InstallJobs& jobs() { return jobs_; }
  GameFilesWarmUpThreads& warm_up() { return warm_up_; }

  // Ends the warm-ups, then pauses a running job (its resume state stays) and joins the threads
  // of every job.
  void stop() {
    warm_up_.stop();
    jobs_.shutdown();
  }

 private:
  static InstallJobsEnv jobs_env(InstallJobsEnv env,
                                 const std::function<void(InstallJobsEnv&)>& tune) {
    if (tune) tune(env);
    return env;
  }

  InstallState state_;
  InstallJobs jobs_;
  GameFilesWarmUpThreads warm_up_;
};

}  // namespace ql::install
