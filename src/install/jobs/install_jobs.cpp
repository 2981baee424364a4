/*
 * Runs one install or repair at a time and reports it as JSON snapshots. start() saves the pending
 * job to disk, puts the job in the slot, then starts one thread that sends snapshots at intervals
 * and one that fetches the manifest, downloads or checks files and records the install. slot_lock_
 * guards the current job, threads_lock_ the thread handles and emit_lock_ the sending, which keeps
 * the final snapshot last. pause() only asks the job to stop, and a stopped job leaves its pending
 * file behind for a later start; shutdown() also joins the threads, and the destructor calls it.
 */
#include "install/jobs/install_jobs.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "backend/clients.hpp"
#include "backend/http_client.hpp"
#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "core/wait_unless_stopped.hpp"
#include "install/builtin_manifest.hpp"
#include "install/download/game_folder.hpp"
#include "install/epic_chunk.hpp"
#include "install/install_config.hpp"
#include "install/jobs/install_folders.hpp"
#include "install/verified_cache.hpp"
#include "platform/thread.hpp"

namespace ql::install {

namespace {

constexpr int kManifestAttempts = 4;
constexpr int kManifestMaxRedirects = 10;

std::string sha1_hex(std::string_view bytes) {
  const auto digest =
      sha1_digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return core::to_lower_hex(digest);
}

// The game's executable is written like every other game file. Where a program runs only with
// its execute permission (POSIX), the finished install or repair gives it that permission: the
// manifest does not carry it.
void make_game_exe_runnable([[maybe_unused]] const std::filesystem::path& folder) {
#ifndef _WIN32
  namespace fs = std::filesystem;
  const fs::path exe = join_manifest_path(folder, kGameExeInFolder);
  std::error_code ignored;
  // symlink_status does not follow links, so a link at this path is left alone and its target's
  // permissions stay as they are.
  if (!fs::is_regular_file(fs::symlink_status(exe, ignored))) return;
  // Adding keeps the bits already set: a file with mode 0644 ends with 0755.
  fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ignored);
#endif
}

}  // namespace

std::expected<core::AsyncSemaphore::Permit, std::string> lock_for_official_install_change(
    core::ProcessState& process) {
  // Does not wait: a launch in preparation turns the change down at once. The game's process id is
  // read with the permit in hand, and on success the caller gets the permit and must keep it until
  // its change is done.
  auto permit = process.launch_lock()->try_acquire();
  if (!permit) return std::unexpected(std::string(kLaunchBeingPrepared));
  if (process.launched_game_pid.load() != 0) {
    return std::unexpected(std::string(kCloseGameBeforeChange));
  }
  return std::move(*permit);
}

ThreadStarter system_thread_starter() {
  return [](std::string_view name, std::function<void(std::stop_token)> body)
             -> std::expected<std::jthread, platform::OsError> {
    try {
      // The name is copied because the view may end before the thread reads it. A jthread that
      // cannot start throws, and the catch below turns that into a returned error for start() to
      // handle.
      return std::jthread([name = std::string(name), body = std::move(body)](std::stop_token s) {
        platform::set_current_thread_name(name);
        body(std::move(s));
      });
    } catch (const std::system_error& error) {
      return std::unexpected(platform::os_error_from_code(error.code().value()));
    }
  };
}

// Gives a manifest, an empty optional when a stop cut a retry wait short, or an error sentence.
// The stop is looked at only in those waits; a request already sent runs until it ends or times
// out.
std::expected<std::optional<GameManifest>, std::string> download_game_manifest(
    const InstallJobsEnv& env, const std::filesystem::path& folder, std::stop_token stop) {
  const auto& install = env.settings->install;
  if (auto copy = read_manifest_copy(install, folder)) {
    return std::optional<GameManifest>(std::move(*copy));
  }
  backend::ClientOptions options{.connect_timeout = env.settings->backend.connect_timeout,
                                 .header_timeout = env.timing.manifest_timeout,
                                 .body_timeout = env.timing.manifest_timeout,
                                 .max_redirects = kManifestMaxRedirects,
                                 .extra_ca_pem = env.settings->backend.extra_ca_pem};
  auto client = backend::BackendClient::build(std::move(options));
  if (!client) return std::unexpected(std::string(backend::kClientBuildFailed));
  const std::string url =
      env.settings->backend.official_url + "/launcher/v1/game/" + install.manifest_file_name;

  std::string message = kManifestDownloadFailed;
  for (int attempt = 0; attempt < kManifestAttempts; ++attempt) {
    // The wait grows with the attempt: none before the first, then one, two and three times the
    // base, so four failures in a row cost six base intervals plus the requests.
    if (attempt > 0 && !core::wait_unless_stopped(env.timing.manifest_retry_base * attempt, stop)) {
      return std::optional<GameManifest>();
    }
    // The manifest that passes its digest check is the built-in one: nothing larger is read.
    auto answer = client->send(backend::Request{
        .method = backend::Method::get,
        .url = url,
        .headers = {},
        .body = std::nullopt,
        .time_limit = std::nullopt,
        .max_body_bytes = std::max<std::size_t>(2 * env.settings->install.builtin_manifest.size(),
                                                backend::kDefaultMaxBodyBytes)});
    if (!answer || (answer->status >= 400 && answer->status <= 599) || !answer->body_complete) {
      message = kManifestDownloadFailed;
      continue;
    }
    const std::string digest = sha1_hex(answer->body);
    if (digest.size() != 40 ||
        !core::equal_ignoring_ascii_case(digest, install.expected_manifest_sha1)) {
      message = kManifestIntegrity;
      continue;
    }
    const auto& body = answer->body;
    auto manifest = read_game_manifest(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
        install.expected_manifest_sha1);
    // Not retried: these bytes already matched the expected digest, so another download would
    // bring the same ones.
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    std::error_code made;
    std::filesystem::create_directories(folder / kInstallerFolder, made);
    if (made) return std::unexpected(platform::os_error_from_code(made.value()).message());
    // A copy that cannot be written is fetched again by the next job.
    std::ofstream(manifest_copy_path(install, folder), std::ios::binary | std::ios::trunc)
        .write(body.data(), static_cast<std::streamsize>(body.size()));
    return std::optional<GameManifest>(std::move(*manifest));
  }
  return std::unexpected(std::move(message));
}

std::expected<void, std::string> record_official_install(const InstallJobsEnv& env,
                                                         const std::filesystem::path& folder,
                                                         bool* refused) {
  auto exe = validate_game_exe_path(join_manifest_path(folder, kGameExeInFolder));
  if (!exe) return std::unexpected(std::move(exe.error()));
  // The hook takes over both the lock and the write, and gets the same pointer to report a
  // refusal. Without a hook, the permit below lives until the return, so the record is written
  // under the launch lock.
  if (env.record_install) return env.record_install(*exe, refused);
  auto permit = lock_for_official_install_change(*env.process);
  if (!permit) {
    // Tells a busy launch or a running game, which will pass, from other failures. It is left
    // untouched otherwise, so the caller starts it as false.
    if (refused) *refused = true;
    return std::unexpected(std::move(permit.error()));
  }
  return write_install_config(*env.folders, *exe);
}

bool install_pending_for(const InstallJobs* jobs, const platform::KnownFolders& folders,
                         const config::InstallSettings& install,
                         const std::filesystem::path& game_exe) {
  namespace fs = std::filesystem;
  // Only the layout an install writes: <game folder>/Tessel/Binaries/Win64/<executable>.
  fs::path folder = game_exe.parent_path();
  for (const std::string_view name : {"Win64", "Binaries", "Tessel"}) {
    if (!core::equal_ignoring_ascii_case(folder.filename().string(), name)) return false;
    folder = folder.parent_path();
  }
  if (folder.empty()) return false;
  const auto same_folder = [&folder](const fs::path& other) {
    std::error_code ec;
    return fs::equivalent(folder, other, ec) || (ec && folder == other);
  };
  // The job in memory is asked first. An install that has not succeeded, be it running, stopped or
  // failed, is pending; one that succeeded falls through to the checks on disk. A repair returns
  // false even with resume files in the folder.
  if (auto job = jobs ? jobs->current() : nullptr; job && same_folder(job->game_dir())) {
    if (job->mode() == InstallMode::repair) return false;
    if (job->work().state() != core::JobState::succeeded) return true;
  }
  if (auto pending = read_pending_job_file(folders); pending && same_folder(pending->game_dir)) {
    // A completed mark means the files are in place and only the record is waiting, so the game
    // does not count as half installed.
    if (pending->mode == InstallMode::repair || pending->completed) return false;
  }
  return has_valid_resume_state(install, folder);
}

InstallJobs::InstallJobs(InstallJobsEnv env) : env_(std::move(env)) {
  if (!env_.start_thread) env_.start_thread = system_thread_starter();
  for (const auto& origin : env_.settings->cdn.origins) origins_.push_back(origin);
}

InstallJobs::~InstallJobs() {
  shutdown();
}

void InstallJobs::shutdown() {
  // run_job ignores its thread's stop token, so the job has to be stopped through its own work
  // object; stopping the thread would not reach it.
  if (auto job = current()) job->work().request_stop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard guard(threads_lock_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.request_stop();
  wake_.notify_all();
  threads.clear();  // joins
}

std::shared_ptr<InstallJob> InstallJobs::current() const {
  std::lock_guard guard(slot_lock_);
  return slot_;
}

bool InstallJobs::running() const {
  auto job = current();
  return job && job->active();
}

nlohmann::ordered_json InstallJobs::snapshot_of(InstallJob& job) const {
  return install_progress_snapshot(job, origins_);
}

std::optional<nlohmann::ordered_json> InstallJobs::snapshot() const {
  auto job = current();
  if (!job) return std::nullopt;
  return snapshot_of(*job);
}

std::optional<nlohmann::ordered_json> InstallJobs::pause() {
  auto job = current();
  if (!job) return std::nullopt;
  job->work().request_stop();
  return snapshot_of(*job);
}

void InstallJobs::emit(const nlohmann::ordered_json& snapshot) const {
  if (env_.emit_progress) env_.emit_progress(snapshot);
}

std::expected<nlohmann::ordered_json, std::string> InstallJobs::start(
    InstallMode mode, const std::filesystem::path& folder) {
  std::shared_ptr<InstallJob> job;
  bool verify_first = false;
  {
    // Held over the check, the pending file and the slot, so of two calls at once the second finds
    // the first one's job in place.
    std::lock_guard guard(slot_lock_);
    if (slot_ && slot_->active()) return std::unexpected(std::string(kInstallAlreadyRunning));
    verify_first =
        mode == InstallMode::repair && !has_valid_resume_state(env_.settings->install, folder);
    // A pending install that completed but could not be recorded keeps its mark while the same
    // folder is started again, so the next job records it without checking every file.
    PendingJob pending{.game_dir = folder, .mode = mode, .completed = false};
    if (auto old = read_pending_job_file(*env_.folders);
        old && old->completed && old->game_dir == folder && old->mode == mode) {
      pending.completed = true;
    }
    // Written before the slot changes, so a failed write leaves the earlier job there and starts
    // nothing.
    if (auto written = write_pending_job(*env_.folders, pending); !written) {
      return std::unexpected(std::move(written.error()));
    }
    job = std::make_shared<InstallJob>(folder, mode);
    slot_ = job;
  }

  // The threads of ended jobs end on their own at once; join them before adding new ones.
  std::vector<std::jthread> ended;
  {
    std::lock_guard guard(threads_lock_);
    ended.swap(threads_);
  }
  // Wakes a progress thread that is still sleeping out its interval, so the joins in clear() are
  // not held up by it.
  wake_.notify_all();
  ended.clear();

  // The progress thread first: should the job thread then fail to start, the job is marked
  // failed and the progress thread sees it ended.
  auto forwarder = env_.start_thread(
      "game-install-progress", [this, job](std::stop_token stop) { forward_progress(job, stop); });
  std::optional<platform::OsError> failure;
  if (forwarder) {
    // Both threads hold the job by shared pointer, so it outlives a change of slot. They also use
    // this, which is why shutdown() must join them before the object goes.
    auto runner = env_.start_thread(
        "game-install", [this, job, verify_first](std::stop_token) { run_job(job, verify_first); });
    std::lock_guard guard(threads_lock_);
    threads_.push_back(std::move(*forwarder));
    if (runner) {
      threads_.push_back(std::move(*runner));
    } else {
      failure = runner.error();
    }
  } else {
    failure = forwarder.error();
  }
  if (failure) {
    // Never left "running": the job ends failed with the system's text.
    std::string text = failure->message();
    // Runs on the calling thread and ends at once with the error, which moves the job out of its
    // active state. The text may be captured by reference because run() is done with the body
    // before it returns.
    job->work().run([&text](std::stop_token, JobProgress&) -> core::JobOutcome<void> {
      return std::unexpected(text);
    });
    wake_.notify_all();
    return std::unexpected(std::move(text));
  }
  return snapshot_of(*job);
}

void InstallJobs::forward_progress(const std::shared_ptr<InstallJob>& job, std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(wake_lock_);
      wake_.wait_for(lock, stop, env_.timing.progress_interval, [&] { return !job->active(); });
    }
    // Checked and sent under the emit lock: no running snapshot can follow the final one.
    std::lock_guard emit_guard(emit_lock_);
    if (!job->active() || stop.stop_requested()) return;
    emit(snapshot_of(*job));
  }
}

void InstallJobs::run_job(const std::shared_ptr<InstallJob>& job, bool verify_first) {
  job->work().run([this, &job, verify_first](std::stop_token stop, JobProgress&) {
    return job_work(*job, verify_first, std::move(stop));
  });
  // The end state (with its error) is set before the final snapshot is built.
  {
    std::lock_guard emit_guard(emit_lock_);
    emit(snapshot_of(*job));
  }
  { std::lock_guard guard(wake_lock_); }
  // The empty block above takes wake_lock_ once, so the progress thread is either still to test
  // active() or already waiting. Without it the notice could fall between the two, and that thread
  // would sleep out its interval.
  wake_.notify_all();
}

core::JobOutcome<void> InstallJobs::job_work(InstallJob& job, bool verify_first,
                                             std::stop_token stop) {
  const auto& install = env_.settings->install;
  JobProgress& progress = job.work().progress();
  auto manifest = download_game_manifest(env_, job.game_dir(), stop);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (!*manifest) return core::Completion::stopped;

  // An install that completed before and only waits to be recorded: its files still carry the
  // stamps they were verified with, so it is recorded without reading them again.
  const auto pending = read_pending_job_file(*env_.folders);
  // The stamps are compared last because that check opens the listed files. A repair does not take
  // this path, so it goes through download_game.
  const bool record_only = job.mode() == InstallMode::install && pending && pending->completed &&
                           pending->game_dir == job.game_dir() &&
                           files_match_verified_stamps(**manifest, job.game_dir());

  if (!record_only) {
    DownloadRequest request{.game_folder = job.game_dir(),
                            .cdn_base_urls = cdn_base_urls(env_.settings->cdn.origins),
                            .files = std::nullopt,
                            .workers = env_.workers,
                            .verify_first = verify_first,
                            .manifest_sha1 = install.expected_manifest_sha1,
                            .extra_ca_pem = env_.settings->cdn.extra_ca_pem,
                            .tuning = env_.tuning,
                            .flush = env_.flush};
    auto outcome = download_game(**manifest, request, progress, stop);
    // A failure or a stop leaves here with the pending file untouched, so a later start can take
    // the folder up again.
    if (!outcome || *outcome == core::Completion::stopped) return outcome;
    std::vector<std::pair<std::string, FileStamp>> stamps;
    {
      std::lock_guard guard(progress.verified_lock);
      stamps = progress.verified;
    }
    // Done before the install is recorded: if that is refused, the next start compares against
    // these stamps and can skip the download.
    record_verified_files(*env_.install, install.expected_manifest_sha1, job.game_dir(), stamps);
  }
  make_game_exe_runnable(job.game_dir());

  if (job.mode() == InstallMode::install) {
    bool refused = false;
    auto recorded = record_official_install(env_, job.game_dir(), &refused);
    if (!recorded) {
      if (refused) {
        // Installed and verified, but a launch holds the lock: the job stays pending, marked
        // complete, so the next start records it.
        (void)write_pending_job(*env_.folders, PendingJob{.game_dir = job.game_dir(),
                                                          .mode = InstallMode::install,
                                                          .completed = true});
      } else {
        // Other failures drop the pending job; only a refusal is worth keeping, since the same
        // record can succeed once the launch is over.
        clear_pending_job(*env_.folders);
      }
      return std::unexpected(std::move(recorded.error()));
    }
  }
  clear_pending_job(*env_.folders);
  return core::Completion::finished;
}

bool InstallJobs::files_match_verified_stamps(const GameManifest& manifest,
                                              const std::filesystem::path& folder) {
  auto game = GameFolder::open(folder, false);
  if (!game) return false;
  for (const auto& file : manifest.files) {
    auto fd = game->open_read(file.name);
    if (!fd) return false;
    // The stamp is taken from the opened file, not by path, so it belongs to the file that was
    // opened. The first file that cannot be opened or differs ends the check, and job_work
    // downloads instead.
    auto stamp = stamp_of(*fd);
    // The cache is asked with a lower-case name and forward slashes: Tessel\Binaries\A.dll becomes
    // tessel/binaries/a.dll.
    std::string key = core::ascii_lower(file.name);
    std::ranges::replace(key, '\\', '/');
    if (!stamp ||
        !verified_stamp_matches(*env_.install, env_.settings->install.expected_manifest_sha1,
                                folder, key, *stamp)) {
      return false;
    }
  }
  return true;
}

}  // namespace ql::install
