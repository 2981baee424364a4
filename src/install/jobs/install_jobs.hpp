// The launcher's one install or repair job at a time: the job slot, the start and the pause,
// the two threads of a job ("game-install" runs it, "game-install-progress" sends a snapshot
// every 500 ms), the fetch of the game manifest every job begins with, and the recording of a
// completed install as the official install.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "core/async_semaphore.hpp"
#include "core/process_state.hpp"
#include "install/download/download_game.hpp"
#include "install/install_state.hpp"
#include "install/jobs/install_progress.hpp"
#include "install/jobs/pending_job.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace ql::install {

inline constexpr char kInstallAlreadyRunning[] = "The game installation is already running.";
inline constexpr char kManifestDownloadFailed[] =
    "Couldn't download the game file list. Check your internet connection and try again.";
inline constexpr char kLaunchBeingPrepared[] = "A launch is being prepared. Please wait a moment.";
inline constexpr char kCloseGameBeforeChange[] =
    "Close Quellmark before changing servers or install folders.";

// The game executable relative to a game folder.
inline constexpr char kGameExeInFolder[] = "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe";
inline constexpr char kProgressEvent[] = "game-install-progress";

// Takes the launch-lock permit without waiting, for a change of the official install: refused
// while a launch is being prepared (the permit is taken) or the launched game runs.
[[nodiscard]] std::expected<core::AsyncSemaphore::Permit, std::string>
lock_for_official_install_change(core::ProcessState& process);

// Waits and limits of a job; the defaults are the launcher's, tests shorten them.
struct InstallJobTiming {
  std::chrono::milliseconds progress_interval{500};
  std::chrono::milliseconds manifest_retry_base{2000};  // waits 1x, 2x, 3x before retries
  std::chrono::milliseconds manifest_timeout{120'000};
};

// Starts a named thread running `body`; the system's error when it cannot be created.
using ThreadStarter = std::function<std::expected<std::jthread, platform::OsError>(
    std::string_view name, std::function<void(std::stop_token)> body)>;
ThreadStarter system_thread_starter();

// Stores a completed install's game executable as the official install under the server list's
// rules; sets the flag when a launch or the running game refused the change (the install itself
// is fine and can be recorded later).
using RecordOfficialInstall = std::function<std::expected<void, std::string>(
    const std::filesystem::path& game_exe, bool* refused)>;

struct InstallJobsEnv {
  const config::Settings* settings = nullptr;
  const platform::KnownFolders* folders = nullptr;
  InstallState* install = nullptr;
  core::ProcessState* process = nullptr;
  // Sends "game-install-progress" with a snapshot to the web UI; failures are the sender's.
  std::function<void(const nlohmann::ordered_json&)> emit_progress;
  InstallJobTiming timing;
  DownloadTuning tuning;
  FlushGameFolder flush;  // none: the download's own
  std::size_t workers = 64;
  ThreadStarter start_thread;  // none: system threads
  // None: install.json is written under the launch lock (a launcher without a server list).
  RecordOfficialInstall record_install;
};

// The manifest of the configured build for the folder: its ".installer" copy when that is the
// expected build, else downloaded from the official backend (up to 4 attempts) and copied
// there. A raised stop token ends the waits between attempts (none then).
[[nodiscard]] std::expected<std::optional<GameManifest>, std::string> download_game_manifest(
    const InstallJobsEnv& env, const std::filesystem::path& folder, std::stop_token stop);

// Validates the folder's game executable and stores it in install.json under the launch lock.
// `refused` is set when the lock refused (the install itself is fine and can be recorded later).
[[nodiscard]] std::expected<void, std::string> record_official_install(
    const InstallJobsEnv& env, const std::filesystem::path& folder, bool* refused = nullptr);

class InstallJobs;

// Whether an install (not a repair) that has not completed is under way or pending in the game
// folder that holds `game_exe` (Tessel/Binaries/Win64 below it): the current job's, the
// pending-job file's, or the resume state left in the folder. Its executable may then be the
// pre-sized, unwritten file of that install. `jobs` may be null.
bool install_pending_for(const InstallJobs* jobs, const platform::KnownFolders& folders,
                         const config::InstallSettings& install,
                         const std::filesystem::path& game_exe);

class InstallJobs {
 public:
  explicit InstallJobs(InstallJobsEnv env);
  InstallJobs(const InstallJobs&) = delete;
  InstallJobs& operator=(const InstallJobs&) = delete;
  // Pauses a running job (its resume state stays) and joins every thread.
  ~InstallJobs();

  const InstallJobsEnv& env() const { return env_; }

  // Claims the slot for a new job in `folder`, writes game-install.json and starts the job's
  // threads; the new job's snapshot, or a sentence.
  [[nodiscard]] std::expected<nlohmann::ordered_json, std::string> start(
      InstallMode mode, const std::filesystem::path& folder);
  // Asks the current job to pause; its snapshot, or none without a job.
  std::optional<nlohmann::ordered_json> pause();
  std::shared_ptr<InstallJob> current() const;
  bool running() const;
  std::optional<nlohmann::ordered_json> snapshot() const;
  nlohmann::ordered_json snapshot_of(InstallJob& job) const;

  // Pauses the current job and joins the threads of every job (the launcher is closing).
  void shutdown();

 private:
  void run_job(const std::shared_ptr<InstallJob>& job, bool verify_first);
  void forward_progress(const std::shared_ptr<InstallJob>& job, std::stop_token stop);
  [[nodiscard]] core::JobOutcome<void> job_work(InstallJob& job, bool verify_first,
                                                std::stop_token stop);
  void emit(const nlohmann::ordered_json& snapshot) const;
  // Every file of the manifest still carries the stamp it was verified with in the folder.
  bool files_match_verified_stamps(const GameManifest& manifest,
                                   const std::filesystem::path& folder);

  InstallJobsEnv env_;
  std::vector<std::string> origins_;

  mutable std::mutex slot_lock_;
  std::shared_ptr<InstallJob> slot_;

  // The threads of every job, joined by shutdown (and the ended ones by the next start).
  std::mutex threads_lock_;
  std::vector<std::jthread> threads_;
  // Wakes the progress threads early when a job ends or the launcher closes.
  std::mutex wake_lock_;
  // Orders the progress thread's snapshots before the job's final one.
  std::mutex emit_lock_;
  std::condition_variable_any wake_;
};

}  // namespace ql::install
