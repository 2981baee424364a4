/*
 * Runs whole install and repair jobs against the fixture's local servers and checks their end
 * state, their events and what they leave on disk. A test takes env(), may replace its flush hook,
 * worker count or thread starter, starts a job and blocks in wait_end. Interruptions are placed by
 * counting flushes instead of by time, so they land in the middle of a download. To tell resumed
 * work from repeated work, tests read chunks.done before the second job and clear the CDN's
 * request log. The manifest test calls the download function directly, without a job.
 */
#include "install/jobs/install_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "install/download/game_folder.hpp"
#include "install/install_config.hpp"
#include "install/jobs/pending_job.hpp"
#include "platform/os_error.hpp"
#include "servers/model/editing.hpp"
#include "servers/selected_server.hpp"
#include "tests/install/jobs/install_job_fixture.hpp"

namespace ql::install {
namespace {

using ql::testing::OriginMode;
using testing_support::InstallJobFixture;
using testing_support::Json;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just like an empty file, so callers that
// need content check for it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every origin changes together, so a job cannot get round the mode by switching to another
// origin.
void set_all_origins(ql::testing::FakeCdn& cdn, OriginMode mode) {
  for (std::size_t i = 0; i < ql::testing::FakeCdn::kOrigins; ++i) cdn.set_mode(i, mode);
}

class InstallJobsTest : public InstallJobFixture {
 protected:
  fs::path pending_file() const { return roaming_.path() / kAppIdentifier / kPendingJobFileName; }

  // The chunk paths recorded as written in the folder's chunks.done.
  std::set<std::string> chunks_recorded_done() const {
    const std::string bytes = read_text(game() / ".installer/chunks.done");
    std::set<std::string> paths;
    // Each record is a four-byte index, lowest byte first. An incomplete record at the end is
    // ignored: ten bytes give two indexes.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::uint32_t index = 0;
      // Goes from the highest byte down, so 05 01 00 00 becomes 0x105, or 261. Without the
      // unsigned cast, a byte of 0x80 or above could be sign-extended and spoil the bits above it.
      for (int b = 3; b >= 0; --b) index = (index << 8) | static_cast<unsigned char>(bytes[at + b]);
      // An index beyond the build's chunk list is skipped, and the set merges repeated records.
      if (index < build_.chunk_paths.size()) paths.insert(build_.chunk_paths[index]);
    }
    return paths;
  }

  std::string installed_bytes() const { return read_text(exe()); }

  bool exe_runnable() const {
    return (fs::status(exe()).permissions() & fs::perms::owner_exec) != fs::perms::none;
  }
};

TEST_F(InstallJobsTest, InstallRunsInTheBackgroundWithProgressEventsAndIsRecorded) {
  InstallJobs jobs(env());
  set_all_origins(*cdn_, OriginMode::stall);  // the job waits for its first chunks
  auto first = jobs.start(InstallMode::install, game());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["state"], "running");
  EXPECT_EQ((*first)["mode"], "install");
  EXPECT_EQ((*first)["error"], nullptr);
  EXPECT_EQ((*first)["etaSeconds"], nullptr);
  // No chunk has arrived yet, so the first origin is shown, as a bare host without its scheme.
  EXPECT_EQ((*first)["cdn"], cdn_->origins()[0].substr(std::string("https://").size()));
  // The pending record is already there when start returns, so a launcher closed at this moment
  // could still resume.
  EXPECT_TRUE(fs::exists(pending_file()));

  // One job at a time, and the running one is untouched.
  EXPECT_EQ(jobs.start(InstallMode::install, game()).error(), kInstallAlreadyRunning);
  // A different mode and folder make no difference: the refusal depends only on a job being
  // active.
  EXPECT_EQ(jobs.start(InstallMode::repair, dir_ / "other").error(), kInstallAlreadyRunning);
  EXPECT_TRUE(jobs.running());

  while (events().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The origins are released only after two events were seen, which proves that progress is
  // reported while downloads are stalled.
  set_all_origins(*cdn_, OriginMode::normal);
  const Json end = wait_end(jobs);
  EXPECT_EQ(end["state"], "done");
  EXPECT_EQ(end["error"], nullptr);
  EXPECT_FALSE(jobs.running());

  const auto sent = events_through_final();
  for (const auto& event : sent) {
    // The JSON type keeps insertion order, so this fails on a missing, extra or moved key in any
    // event, not just the last.
    std::vector<std::string> keys;
    for (const auto& item : event.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("state", "mode", "gameDir", "phase", "downloadDone",
                                             "downloadTotal", "hashDone", "hashTotal", "chunksDone",
                                             "chunksTotal", "speed", "etaSeconds", "filesBad",
                                             "round", "cdn", "error"));
  }
  // The final event comes from the job thread, with the end state.
  EXPECT_EQ(sent.back()["state"], "done");
  EXPECT_EQ(sent.back()["chunksDone"], sent.back()["chunksTotal"]);
  // Recorded as the official install, startable, and nothing is pending any more.
  EXPECT_EQ(read_install_config(folders_), fs::canonical(exe()));
  EXPECT_TRUE(exe_runnable());
  EXPECT_FALSE(fs::exists(pending_file()));
  EXPECT_FALSE(fs::exists(game() / ".installer"));
}

TEST_F(InstallJobsTest, PausedJobResumesAfterARestartWithoutFetchingWrittenChunksAgain) {
  std::set<std::string> done_before;
  {
    // The hook has to exist before the jobs object, because the environment is moved into its
    // constructor. It therefore captures this pointer by reference, and the pointer must be set
    // before start lets a job thread call the hook.
    InstallJobs* running = nullptr;
    auto e = env();
    // One worker: the pause lands while chunks are still to be fetched.
    e.workers = 1;
    e.flush = flush_with_fault_at(3, [&running]() -> OsResult {
      running->pause();  // a pause while chunks are being written
      return {};
    });
    InstallJobs jobs(std::move(e));
    running = &jobs;
    ASSERT_TRUE(jobs.start(InstallMode::install, game()));
    const Json end = wait_end(jobs);
    ASSERT_EQ(end["state"], "paused");
    EXPECT_EQ(end["error"], nullptr);
    // Must be read now: a finished install removes the .installer folder along with this list.
    done_before = chunks_recorded_done();
  }
  // The launcher restarts: a new state and job slot on the same folders.
  ASSERT_FALSE(done_before.empty());
  // At least one chunk has to be missing, or the resumed job would have nothing to fetch and the
  // check at the end would prove nothing.
  ASSERT_LT(done_before.size(), chunk_count());
  auto pending = load_pending_job(folders_, settings_.install);
  ASSERT_TRUE(pending);
  // The comparison covers the whole record, so the members not named here must hold their
  // defaults.
  EXPECT_EQ(*pending, (PendingJob{.game_dir = game(), .mode = InstallMode::install}));

  // From here on fetched() covers the second job alone.
  cdn_->clear_requests();
  InstallState fresh_state;
  auto e = env();
  e.install = &fresh_state;
  InstallJobs jobs(std::move(e));
  ASSERT_TRUE(jobs.start(pending->mode, pending->game_dir));
  EXPECT_EQ(wait_end(jobs)["state"], "done");
  // Only recorded chunks are ruled out. One that was fetched but not yet recorded at the pause may
  // be fetched again.
  for (const auto& path : fetched()) EXPECT_FALSE(done_before.contains(path)) << path;
  EXPECT_EQ(read_install_config(folders_), fs::canonical(exe()));
}

TEST_F(InstallJobsTest, RepairFindsAndFixesADamagedFileWithoutTouchingTheRecord) {
  InstallJobs jobs(env());
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  ASSERT_EQ(wait_end(jobs)["state"], "done");
  const std::string good = installed_bytes();
  ASSERT_FALSE(good.empty());
  {
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // the file.
    std::fstream damage(exe(), std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(0);
    // XOR with a non-zero value is certain to change the byte, while the file size stays the same,
    // so a size check alone would not find the damage.
    damage.put(static_cast<char>(good[0] ^ 0x5a));
  }
  // Removes the execute bits as well, so the repair has to restore the permissions and not just
  // the content.
  fs::permissions(exe(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  // With the record from the install gone, a repair that wrote one would show up below.
  fs::remove(roaming_.path() / kAppIdentifier / "install.json");
  cdn_->clear_requests();

  ASSERT_TRUE(jobs.start(InstallMode::repair, game()));
  const Json end = wait_end(jobs);
  EXPECT_EQ(end["state"], "done");
  EXPECT_EQ(end["mode"], "repair");
  EXPECT_GT(end["hashTotal"].get<std::uint64_t>(), 0u);  // every file was checked first
  // Only the damaged file's chunks were fetched again.
  EXPECT_FALSE(fetched().empty());
  // Repeats count in this size, so it also limits how often the damaged file's chunks were
  // fetched.
  EXPECT_LT(fetched().size(), chunk_count());
  EXPECT_EQ(installed_bytes(), good);
  EXPECT_TRUE(exe_runnable());
  EXPECT_EQ(read_install_config(folders_), std::nullopt);  // a repair records nothing
  EXPECT_FALSE(fs::exists(pending_file()));
}

TEST_F(InstallJobsTest, FullDiskEndsTheJobFailedAndResumable) {
  auto e = env();
  e.flush = flush_with_fault_at(
      3, [] { return OsResult(std::unexpected(platform::os_error_from_code(ENOSPC))); });
  {
    // The scope destroys the first jobs object before a second one works on the same folder.
    InstallJobs jobs(std::move(e));
    ASSERT_TRUE(jobs.start(InstallMode::install, game()));
    const Json end = wait_end(jobs);
    EXPECT_EQ(end["state"], "failed");
    EXPECT_EQ(end["error"], "The disk is full. Free some space and resume the installation.");
    // The official install is recorded only after a complete job, so a failed one must leave no
    // path behind.
    EXPECT_EQ(read_install_config(folders_), std::nullopt);
  }
  // The job stays pending with its resume state, and goes on once there is space.
  ASSERT_TRUE(load_pending_job(folders_, settings_.install));
  InstallJobs jobs(env());
  // This environment has no fault in its flush, which stands for space having been freed.
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  EXPECT_EQ(wait_end(jobs)["state"], "done");
}

TEST_F(InstallJobsTest, AllOriginsFailingMidWayFailsAndTheNextStartResumes) {
  auto e = env();
  e.workers = 1;  // chunks are still to be fetched when the origins fail
  // The flush itself reports success, so the failure can only come from the fetches that follow
  // it.
  e.flush = flush_with_fault_at(3, [this]() -> OsResult {
    set_all_origins(*cdn_, OriginMode::error_page);
    return {};
  });
  std::set<std::string> done_before;
  {
    InstallJobs jobs(std::move(e));
    ASSERT_TRUE(jobs.start(InstallMode::install, game()));
    const Json end = wait_end(jobs);
    EXPECT_EQ(end["state"], "failed");
    EXPECT_EQ(end["error"], kNetworkFailure);
    done_before = chunks_recorded_done();
  }
  // Without a recorded chunk the loop at the end would pass without testing resumption.
  ASSERT_FALSE(done_before.empty());
  ASSERT_TRUE(load_pending_job(folders_, settings_.install));
  // Both steps come before the new job: the origins must answer again, and the log must hold only
  // its requests.
  set_all_origins(*cdn_, OriginMode::normal);
  cdn_->clear_requests();
  InstallJobs jobs(env());
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  EXPECT_EQ(wait_end(jobs)["state"], "done");
  for (const auto& path : fetched()) EXPECT_FALSE(done_before.contains(path)) << path;
}

TEST_F(InstallJobsTest, JobWhoseThreadCannotStartIsMarkedFailedNotLeftRunning) {
  auto e = env();
  // Held through a shared pointer so that copies of the starter use one count.
  auto failures = std::make_shared<int>(1);
  const ThreadStarter system = system_thread_starter();
  e.start_thread = [failures, system](std::string_view name,
                                      std::function<void(std::stop_token)> body)
      -> std::expected<std::jthread, platform::OsError> {
    // The name is tested first, so other threads do not use up the failure. The first game-install
    // start sees 1 and fails, the second sees 0 and gets a real thread.
    if (name == "game-install" && (*failures)-- > 0) {
      return std::unexpected(platform::os_error_from_code(EAGAIN));
    }
    return system(name, std::move(body));
  };
  InstallJobs jobs(std::move(e));
  const std::string text = platform::os_error_from_code(EAGAIN).message();
  EXPECT_EQ(jobs.start(InstallMode::install, game()).error(), text);
  // Although start returned an error, the job stays visible with the same text, so a window that
  // polls the snapshot can show it.
  const auto snapshot = jobs.snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["state"], "failed");
  EXPECT_EQ((*snapshot)["error"], text);
  EXPECT_FALSE(jobs.running());
  // The slot is free for the next start.
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  EXPECT_EQ(wait_end(jobs)["state"], "done");
}

TEST_F(InstallJobsTest, InstallCompletedWhileALaunchIsPreparedIsRecordedByTheNextStart) {
  InstallJobs jobs(env());
  {
    // Held until the end of this block, so the download can finish but the step that records the
    // install is refused.
    auto launch = process_.launch_lock()->try_acquire();
    ASSERT_TRUE(launch);
    ASSERT_TRUE(jobs.start(InstallMode::install, game()));
    const Json end = wait_end(jobs);
    EXPECT_EQ(end["state"], "failed");
    EXPECT_EQ(end["error"], kLaunchBeingPrepared);
    // The files are complete here, yet the launcher must not treat them as the official install
    // until the record succeeds.
    EXPECT_EQ(read_install_config(folders_), std::nullopt);
  }
  // Pending, marked complete: the next start records it without fetching or reading the files.
  auto pending = load_pending_job(folders_, settings_.install);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->completed);
  // Cleared so that the empty log below shows that not even a manifest was requested.
  cdn_->clear_requests();
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  const Json end = wait_end(jobs);
  EXPECT_EQ(end["state"], "done");
  // Zero hashed bytes shows that the completed mark was enough and the game files were not read
  // again.
  EXPECT_EQ(end["hashDone"], 0);
  EXPECT_TRUE(cdn_->requests().empty());
  EXPECT_EQ(read_install_config(folders_), fs::canonical(exe()));
  EXPECT_FALSE(fs::exists(pending_file()));

  // A running game refuses the record the same way.
  process_.launched_game_pid = 4242;
  EXPECT_EQ(lock_for_official_install_change(process_).error(), kCloseGameBeforeChange);
}

TEST_F(InstallJobsTest, InstallIntoALocalServersFolderIsNotRecordedAsTheOfficialInstall) {
  // A local server plays from a folder inside the one the install goes to.
  const auto list = servers_env();
  ASSERT_TRUE(servers::add_server(list, {.kind = servers::ServerKind::local,
                                         .name = "Home LAN",
                                         .backend_url = "https://lan.example:7777",
                                         .realm_name = std::nullopt}));
  // The id is not chosen by the test, so it is read back from the list, which holds just this
  // server.
  const std::string local_id = servers::read_server_list(list).servers.at(0).id;
  // The path lies below game(), not at it, so the refusal must also cover a folder nested inside
  // the target.
  ASSERT_TRUE(servers::set_server_game_path(
      list, local_id, game() / "Local/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe"));

  InstallJobs jobs(env());
  ASSERT_TRUE(jobs.start(InstallMode::install, game()));
  const Json end = wait_end(jobs);
  EXPECT_EQ(end["state"], "failed");
  // The sentence names the server, so the user can tell which one is using the folder.
  EXPECT_EQ(end["error"], servers::folder_taken_sentence("Home LAN"));
  EXPECT_EQ(read_install_config(folders_), std::nullopt);
  EXPECT_FALSE(fs::exists(pending_file()));  // refused by a rule, not by a launch: not retried
}

TEST_F(InstallJobsTest, ManifestComesFromTheFolderCopyOrTheBackendWithRetries) {
  const auto e = env();
  const std::string good(build_.manifest.begin(), build_.manifest.end());
  const std::string route = std::string("/launcher/v1/game/") + testing_support::kManifestName;
  // Without an error text the case expects a manifest. The request count pins the number of
  // attempts, which the result alone would not show.
  struct Case {
    const char* name;
    std::vector<ql::testing::Reply> answers;  // pushed in order; the route's own after them
    std::optional<std::string> error;
    std::size_t requests;
  };
  const auto not_found = ql::testing::Reply::error(404, "NOT_FOUND");
  const auto other = ql::testing::Reply::json(200, "not the manifest");
  // An empty answer counts as a mismatch too, even though its status is a success.
  const auto empty = ql::testing::Reply::json(204, "");
  // Four attempts are the limit. Three bad answers leave one request for the route's good
  // manifest; four bad ones end the download before that answer is reached. The last two cases
  // also show that a missing manifest and a wrong one give different errors.
  const Case cases[] = {
      {"good answer", {}, std::nullopt, 1},
      {"three mismatches, then good", {other, other, empty}, std::nullopt, 4},
      {"four not-found answers",
       {not_found, not_found, not_found, not_found},
       kManifestDownloadFailed,
       4},
      {"four mismatches", {other, other, other, empty}, std::string(kManifestIntegrity), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case is needed, because a manifest kept by an earlier case would answer without
    // any request.
    const fs::path folder = dir_ / c.name;
    backend_.clear_requests();
    for (const auto& answer : c.answers) backend_.push("GET", route, answer);
    auto manifest = download_game_manifest(e, folder, {});
    EXPECT_EQ(backend_.requests_to(route).size(), c.requests);
    if (c.error) {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(manifest) << manifest.error();
    // The outer check rules out an error, this one a null manifest inside a successful result.
    ASSERT_TRUE(*manifest);
    EXPECT_EQ((*manifest)->files.size(), spec_.files.size());
    // The copy kept in the folder serves the next job without a request.
    backend_.clear_requests();
    EXPECT_TRUE(download_game_manifest(e, folder, {}).value());
    EXPECT_TRUE(backend_.requests_to(route).empty());
  }
}

}  // namespace
}  // namespace ql::install
