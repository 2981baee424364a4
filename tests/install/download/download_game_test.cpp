// The whole download against the fake CDN on 127.0.0.1: installs with origins down, slow or
// corrupt, resumes after a kill, repairs damaged files, and never writes through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "config/version.hpp"
#include "install/download/download_game.hpp"
#include "install/download/install_state.hpp"
#include "install/epic_chunk.hpp"
#include "platform/file.hpp"
#include "platform/file_facts.hpp"
#include "platform/folder.hpp"
#include "testing/fake_cdn/fake_cdn.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/temp_dir.hpp"

extern char** environ;

namespace ql::install {
namespace {

namespace fs = std::filesystem;
using ql::testing::FakeCdn;
using InstallJob = core::Job<void, DownloadProgress>;
using ql::core::Completion;
using ql::testing::OriginMode;

// Records go straight to chunks.done (the files are flushed elsewhere).
const ChunksDoneLog::Flush no_flush = [] { return std::expected<void, std::string>(); };

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

class DownloadGameTest : public ::testing::Test {
 protected:
  void make_build(ql::testing::BuildSpec spec) {
    spec_ = std::move(spec);
    build_ = ql::testing::write_game_build(spec_, chunk_root());
    auto manifest = read_game_manifest(build_.manifest, build_.manifest_sha1);
    ASSERT_TRUE(manifest) << manifest.error();
    manifest_ = std::move(*manifest);
    cdn_ = std::make_unique<FakeCdn>(chunk_root(), kCloudBuildPath, 16, FakeCdn::Scheme::https);
  }
  // A few MiB in 1 MiB windows, files sharing windows, part compressible.
  void make_small_build() {
    make_build(ql::testing::generated_build_spec(6u << 20, 9, 1u << 20, 50, 7));
  }

  fs::path chunk_root() const { return dir_ / "cdn"; }
  fs::path game() const { return dir_ / "game"; }

  DownloadRequest request(std::size_t workers = 8) const {
    DownloadRequest r;
    r.game_folder = game();
    const auto origins = cdn_->origins();
    r.cdn_base_urls = cdn_base_urls(origins);
    r.workers = workers;
    r.manifest_sha1 = build_.manifest_sha1;
    r.tuning.backoff_base = std::chrono::milliseconds(2);
    r.extra_ca_pem = FakeCdn::ca_pem();
    return r;
  }

  core::JobOutcome<void> run(const DownloadRequest& r) {
    return download_game(manifest_, r, progress_, std::stop_token());
  }

  // The download as the work of an install job.
  auto download_work(DownloadRequest r) {
    return [this, r = std::move(r)](std::stop_token stop, DownloadProgress& progress) {
      return download_game(manifest_, r, progress, std::move(stop));
    };
  }

  // The files whose bytes differ from the manifest's SHA-1.
  std::vector<std::string> mismatching_files() const {
    std::vector<std::string> bad;
    for (const auto& file : manifest_.files) {
      const auto path = join_manifest_path(game(), file.name);
      if (fs::is_symlink(path) || ql::testing::writer_sha1(read_bytes(path)) != file.sha1) {
        bad.push_back(file.name);
      }
    }
    return bad;
  }

  std::set<std::string> chunk_paths_of_file(std::size_t file_index) const {
    std::set<std::string> paths;
    for (const auto& part : manifest_.files[file_index].parts) {
      paths.insert(chunk_relative_path(manifest_, manifest_.chunks[part.chunk_index]));
    }
    return paths;
  }

  // install_runner on the game folder with 2 workers, trusting the test CA and recording each
  // chunk as soon as it is durable; its standard error goes to `errors` when given. The child's
  // id, or -1.
  pid_t spawn_runner(const fs::path& manifest_file, const fs::path& errors = {}) const {
    const fs::path ca_file = dir_ / "ca.pem";
    std::ofstream(ca_file) << FakeCdn::ca_pem();
    const auto r = request(2);
    std::vector<std::string> args = {INSTALL_RUNNER, manifest_file.string(), build_.manifest_sha1,
                                     game().string(), "2"};
    args.insert(args.end(), r.cdn_base_urls.begin(), r.cdn_base_urls.end());
    args.insert(args.end(), {ca_file.string(), "1"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    pid_t child = 0;
    const int rc = posix_spawn(&child, INSTALL_RUNNER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? child : -1;
  }

  std::set<std::string> fetched_paths() const {
    std::set<std::string> paths;
    for (const auto& r : cdn_->requests()) {
      if (r.status == 200) paths.insert(r.path);
    }
    return paths;
  }

  ql::testing::TempDir dir_;
  ql::testing::BuildSpec spec_;
  ql::testing::BuildOutput build_;
  GameManifest manifest_;
  std::unique_ptr<FakeCdn> cdn_;
  DownloadProgress progress_;
};

TEST_F(DownloadGameTest, InstallsWithOneOriginDownAndOneSlow) {
  make_small_build();
  cdn_->set_mode(0, OriginMode::down);
  cdn_->set_slow_rate(1, 2u << 20);
  cdn_->set_mode(1, OriginMode::slow);
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(game() / ".installer"));
  EXPECT_EQ(progress_.phase.load(), InstallPhase::finishing);
  EXPECT_EQ(progress_.download_done.load(), progress_.download_total.load());
  EXPECT_EQ(progress_.chunks_done.load(), manifest_.chunks.size());
  EXPECT_EQ(progress_.round.load(), 0u);
  // Every chunk was fetched, none from the origin that is down.
  EXPECT_EQ(fetched_paths().size(), manifest_.chunks.size());
  for (const auto& r : cdn_->requests()) {
    EXPECT_NE(r.origin, 0u);
    EXPECT_EQ(r.user_agent, "QuellmarkLauncher/" + std::string(config::kVersion));
  }
}

TEST_F(DownloadGameTest, VerifyFirstIgnoresASavedStateThatTrustsAnEmptyFolder) {
  make_small_build();
  auto folder = GameFolder::open(game(), true);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(write_install_state(*folder, {build_.manifest_sha1, {}, 0}));
  // Trusted, the saved state says nothing is pending: the call finishes without a fetch.
  ASSERT_TRUE(run(request()));
  EXPECT_TRUE(cdn_->requests().empty());
  EXPECT_FALSE(fs::exists(game() / ".installer"));

  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(write_install_state(*folder, {build_.manifest_sha1, {}, 0}));
  auto r = request();
  r.verify_first = true;
  r.files = std::vector<std::uint64_t>{0, 4, 99};  // 99 is not a file of the manifest
  const auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  std::set<std::string> expected = chunk_paths_of_file(0);
  expected.merge(chunk_paths_of_file(4));
  EXPECT_EQ(fetched_paths(), expected);
  EXPECT_TRUE(fs::exists(join_manifest_path(game(), manifest_.files[4].name)));
  EXPECT_FALSE(fs::exists(join_manifest_path(game(), manifest_.files[1].name)));
}

TEST_F(DownloadGameTest, SampleBuildWithSharedChunksAndUtf16NamesInstalls) {
  make_build(ql::testing::sample_build_spec(3));
  const auto result = run(request(3));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
}

TEST_F(DownloadGameTest, CorruptChunkIsRefusedAndFetchedAgainElsewhere) {
  make_small_build();
  cdn_->set_mode(2, OriginMode::corrupt);
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  std::set<std::string> corrupt_served;
  std::set<std::string> good_served;
  for (const auto& r : cdn_->requests()) {
    if (r.status != 200) continue;
    (r.origin == 2 ? corrupt_served : good_served).insert(r.path);
  }
  ASSERT_FALSE(corrupt_served.empty());
  for (const auto& path : corrupt_served) EXPECT_TRUE(good_served.contains(path)) << path;
  EXPECT_LT(progress_.cdn.speed[2].load(), progress_.cdn.speed[0].load());
}

TEST_F(DownloadGameTest, DamagedFileIsFoundAndRepairedInARepairRound) {
  make_small_build();
  ql::testing::write_game_files(spec_, game());
  // The saved round lists file 3 as pending and all its chunks as written, but one byte of it
  // is wrong: the round fetches nothing, its verification finds the damage, round 1 repairs.
  const auto& damaged = manifest_.files[3];
  {
    std::fstream f(join_manifest_path(game(), damaged.name),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(damaged.size / 2));
    f.put('\x7f');
  }
  auto folder = GameFolder::open(game(), false);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(write_install_state(*folder, {build_.manifest_sha1, {3}, 0}));
  ASSERT_TRUE(reset_chunks_done(*folder));
  {
    auto log = ChunksDoneLog::open(*folder, no_flush, 0);
    ASSERT_TRUE(log);
    for (const auto& part : damaged.parts) ASSERT_TRUE(log->append(part.chunk_index, 1));
  }
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  EXPECT_EQ(progress_.round.load(), 1u);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_EQ(fetched_paths(), chunk_paths_of_file(3));
}

TEST_F(DownloadGameTest, FilesStillFailingAfterThreeRepairRoundsEndTheInstall) {
  make_small_build();
  manifest_.files[1].sha1[0] ^= 0xFF;  // no download can ever match this digest
  const auto result = run(request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "1 game files still fail verification after repair. Check the disk and try again.");
  EXPECT_EQ(progress_.round.load(), 3u);
  EXPECT_EQ(progress_.files_bad.load(), 1u);
  auto folder = GameFolder::open(game(), false);
  ASSERT_TRUE(folder);
  const auto state = read_install_state(*folder, build_.manifest_sha1, manifest_.files.size());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->round, 3u);
  EXPECT_EQ(state->pending, std::vector<std::uint64_t>{1});
}

TEST_F(DownloadGameTest, GoodFolderGoesStraightToFinishingWithoutFetching) {
  make_small_build();
  ql::testing::write_game_files(spec_, game());
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  EXPECT_TRUE(cdn_->requests().empty());
  EXPECT_FALSE(fs::exists(game() / ".installer"));
  // The stamps handed to the verified-files cache are the ones its own check reads later.
  std::lock_guard guard(progress_.verified_lock);
  EXPECT_EQ(progress_.verified.size(), manifest_.files.size());
  for (const auto& [name, stamp] : progress_.verified) {
    const auto st =
        platform::file_facts(join_manifest_path(game(), name), platform::Links::described);
    ASSERT_TRUE(st);
    EXPECT_EQ(stamp, st->stamp) << name;
  }
}

TEST_F(DownloadGameTest, TwentyFourFailedAttemptsEndWithTheNetworkSentence) {
  make_small_build();
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::error_page);
  const auto result = run(request(2));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNetworkFailure);
  // The first chunk went round the four origins six times.
  std::map<std::string, std::vector<std::size_t>> by_path;
  for (const auto& r : cdn_->requests()) by_path[r.path].push_back(r.origin);
  ASSERT_FALSE(by_path.empty());
  const auto max_attempts =
      std::max_element(by_path.begin(), by_path.end(), [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
      })->second;
  ASSERT_EQ(max_attempts.size(), 24u);
  for (std::size_t j = 1; j < max_attempts.size(); ++j) {
    EXPECT_EQ(max_attempts[j], (max_attempts[0] + j) % 4);
  }
}

TEST_F(DownloadGameTest, LinksPlantedInTheGameFolderNeverRedirectWrites) {
  make_small_build();
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "Content");
  std::ofstream(outside / "victim.bin") << "keep me";
  // A link where a game file belongs, and a link for a folder on the path of the others.
  const auto first = join_manifest_path(game(), manifest_.files[0].name);
  fs::create_directories(first.parent_path());
  fs::create_symlink(outside / "victim.bin", first);
  fs::create_symlink(outside, game() / "Engine");
  fs::create_symlink(outside, game() / ".installer");

  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(outside / "victim.bin").size(), 7u);
  EXPECT_TRUE(fs::is_empty(outside / "Content"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game() / "Engine")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game() / ".installer")) ||
              !fs::exists(fs::symlink_status(game() / ".installer")));
}

TEST_F(DownloadGameTest, SixteenMiBWindowStoredUncompressedIsDownloadable) {
  auto spec = ql::testing::generated_build_spec(16u << 20, 1, 16u << 20, 0, 5);
  spec.compress_chunks = false;
  make_build(std::move(spec));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  ASSERT_GT(manifest_.chunks[0].file_size, std::int64_t{16} << 20);
  const auto result = run(request(2));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
}

TEST_F(DownloadGameTest, PauseKeepsTheStateAndTheNextCallResumes) {
  make_small_build();
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::stall);
  InstallJob job;
  std::jthread worker([&] { job.run(download_work(request())); });
  while (cdn_->requests().empty() && job.progress().phase.load() != InstallPhase::downloading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  job.request_stop();
  EXPECT_EQ(job.wait(), core::JobState::stopped) << job.error().value_or("");
  EXPECT_TRUE(fs::exists(game() / ".installer/state.json"));
  EXPECT_TRUE(fs::exists(game() / ".installer/chunks.done"));

  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::normal);
  DownloadProgress again;
  const auto resumed = download_game(manifest_, request(), again, std::stop_token());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, Completion::finished);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
}

TEST_F(DownloadGameTest, StalledFetchIsRacedByAnIdleWorkerAndTheLoserStops) {
  make_build(ql::testing::generated_build_spec(300'000, 1, 1u << 20, 100, 3));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  cdn_->set_mode(0, OriginMode::stall);  // the first request always starts at origin 0
  auto r = request(2);
  r.tuning.hedge_after = std::chrono::milliseconds(300);
  const auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  // The twin fetched from origin 1; the stalled fetch was stopped, not counted as a failure.
  EXPECT_EQ(progress_.cdn.samples[0].load(), 0u);
  EXPECT_EQ(progress_.cdn.samples[1].load(), 1u);
  EXPECT_EQ(progress_.chunks_done.load(), 1u);
}

// A transfer that receives nothing fails once the stall limit has passed, however long a
// whole request may take, and the chunk moves to the next origin.
TEST_F(DownloadGameTest, AFetchThatReceivesNothingFailsAtTheStallLimitAndMovesOn) {
  make_build(ql::testing::generated_build_spec(300'000, 1, 1u << 20, 100, 3));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  cdn_->set_mode(0, OriginMode::stall);  // the first request always starts at origin 0
  auto r = request(1);
  r.tuning.hedge_after = std::chrono::hours(1);
  r.tuning.stall_limit = std::chrono::seconds(1);
  const auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_EQ(progress_.cdn.samples[0].load(), 1u) << "the stalled attempt failed";
  EXPECT_EQ(progress_.cdn.samples[1].load(), 1u);
}

// The whole CDN behind a slow line: the download asks for each chunk once (nothing raced, nothing
// cut off and fetched again), shows bytes before its first chunk is complete, and finishes.
TEST_F(DownloadGameTest, SlowLinkFetchesEachChunkOnceAndShowsBytesBeforeTheFirstChunk) {
  make_build(ql::testing::generated_build_spec(4u << 20, 4, 512u << 10, 0, 5));
  cdn_->set_total_rate(512u << 10);
  auto r = request(64);
  InstallJob job;
  std::atomic<bool> bytes_before_a_chunk{false};
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto& p = job.progress();
      if (p.chunks_done.load() == 0 && p.download_done.load() > 0 && p.fetched_bytes.load() > 0) {
        bytes_before_a_chunk = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(job.run(download_work(r)), core::JobState::succeeded) << job.error().value_or("");
  watcher.request_stop();
  watcher.join();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_TRUE(bytes_before_a_chunk.load());
  EXPECT_EQ(cdn_->requests().size(), manifest_.chunks.size());
  EXPECT_EQ(fetched_paths().size(), manifest_.chunks.size());
  EXPECT_EQ(job.progress().download_done.load(), job.progress().download_total.load());
  EXPECT_LT(job.progress().fetch_limit.load(), 64u) << "the fetches followed the link";
}

// Waits that a pause must end at once are an hour long here: the test's time-out is the guard.
constexpr auto kLongWait = std::chrono::hours(1);

TEST_F(DownloadGameTest, PauseDuringABackOffEndsTheFetchWithoutAnotherAttempt) {
  make_small_build();
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::error_page);
  auto client = build_download_client(1, FakeCdn::ca_pem());
  ASSERT_TRUE(client) << client.error();
  auto session = (*client)->session();
  const auto bases = cdn_base_urls(cdn_->origins());
  DownloadTuning tuning;
  tuning.backoff_base = kLongWait;
  CdnStats stats;
  std::stop_source pause;
  auto fetch = std::async(std::launch::async, [&] {
    return download_chunk(*session, bases, manifest_, manifest_.chunks[0], stats, pause.get_token(),
                          tuning);
  });
  while (cdn_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pause.request_stop();
  const auto fetched = fetch.get();
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_FALSE(*fetched);
  EXPECT_EQ(cdn_->requests().size(), 1u);
}

// One chunk on a stalled origin: one worker waits in the transfer, the other idles until a twin
// fetch would be due an hour later. The pause ends both.
TEST_F(DownloadGameTest, PauseWakesIdleWorkersAndEndsTheJobStopped) {
  make_build(ql::testing::generated_build_spec(300'000, 1, 1u << 20, 100, 3));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  cdn_->set_mode(0, OriginMode::stall);
  auto r = request(2);
  r.tuning.hedge_after = kLongWait;
  InstallJob job;
  std::jthread worker([&] { job.run(download_work(r)); });
  // The stalled origin logs its request only when it answers: wait for the phase instead.
  while (job.progress().phase.load() != InstallPhase::downloading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(job.request_stop(), core::JobState::stopping);
  EXPECT_EQ(job.wait(), core::JobState::stopped) << job.error().value_or("");
  EXPECT_EQ(job.progress().chunks_done.load(), 0u);
  EXPECT_TRUE(fs::exists(game() / ".installer/state.json"));
}

// The idle worker would wait an hour for a twin fetch; writing the last chunk wakes it.
TEST_F(DownloadGameTest, WritingTheLastChunkWakesTheIdleWorkers) {
  make_build(ql::testing::generated_build_spec(300'000, 1, 1u << 20, 0, 3));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::slow);
  auto r = request(2);
  r.tuning.hedge_after = kLongWait;
  InstallJob job;
  EXPECT_EQ(job.run(download_work(r)), core::JobState::succeeded) << job.error().value_or("");
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_EQ(fetched_paths().size(), 1u);
}

TEST_F(DownloadGameTest, ResumeProgressCountsTheWrittenChunksOfTheSavedRound) {
  make_small_build();
  EXPECT_EQ(install_resume_progress(manifest_, game(), build_.manifest_sha1), std::nullopt)
      << "nothing saved yet";
  auto folder = GameFolder::open(game(), true);
  ASSERT_TRUE(folder);
  EXPECT_EQ(install_resume_progress(manifest_, game(), build_.manifest_sha1), std::nullopt)
      << "no saved state";
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(write_install_state(*folder, {std::string(40, 'f'), {2, 5}, 1}));
  EXPECT_EQ(install_resume_progress(manifest_, game(), build_.manifest_sha1), std::nullopt)
      << "the state of another manifest";
  ASSERT_TRUE(write_install_state(*folder, {build_.manifest_sha1, {2, 5}, 1}));
  ASSERT_TRUE(reset_chunks_done(*folder));
  const auto jobs = build_chunk_jobs(manifest_, std::vector<std::uint64_t>{2, 5});
  ASSERT_GE(jobs.size(), 2u);
  std::uint64_t total = 0;
  for (const auto& job : jobs) total += manifest_.chunks[job.chunk_index].file_size;
  {
    auto log = ChunksDoneLog::open(*folder, no_flush, 0);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append(jobs[0].chunk_index, 1));
  }
  EXPECT_EQ(install_resume_progress(manifest_, game(), build_.manifest_sha1),
            (std::pair<std::uint64_t, std::uint64_t>{
                manifest_.chunks[jobs[0].chunk_index].file_size, total}));
  ASSERT_TRUE(write_install_state(*folder, {build_.manifest_sha1, {}, 1}));
  EXPECT_EQ(install_resume_progress(manifest_, game(), build_.manifest_sha1),
            (std::pair<std::uint64_t, std::uint64_t>{0, 0}))
      << "a valid state with nothing pending";
}

// The installing process killed with SIGKILL mid-way: the next run fetches no chunk that
// chunks.done lists.
TEST_F(DownloadGameTest, KilledInstallResumesWithoutFetchingWrittenChunksAgain) {
  make_build(ql::testing::generated_build_spec(12u << 20, 12, 1u << 20, 50, 11));
  const fs::path manifest_file = dir_ / "game.manifest";
  ql::testing::write_bytes(manifest_file, build_.manifest);
  for (std::size_t o = 0; o < 4; ++o) {
    cdn_->set_slow_rate(o, 1u << 20);
    cdn_->set_mode(o, OriginMode::slow);
  }
  const pid_t child = spawn_runner(manifest_file);
  ASSERT_GT(child, 0);
  const auto chunks_done = game() / ".installer/chunks.done";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto size = fs::file_size(chunks_done, ec);
    if (!ec && size >= 12) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install ended before it was killed";

  auto folder = GameFolder::open(game(), false);
  ASSERT_TRUE(folder);
  const auto done = read_chunks_done(*folder, manifest_.chunks.size());
  std::set<std::string> written;
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (done[i]) written.insert(chunk_relative_path(manifest_, manifest_.chunks[i]));
  }
  ASSERT_GE(written.size(), 3u);
  ASSERT_LT(written.size(), manifest_.chunks.size());

  cdn_->clear_requests();
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::normal);
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  const auto fetched = fetched_paths();
  for (const auto& path : written) EXPECT_FALSE(fetched.contains(path)) << path;
  EXPECT_EQ(fetched.size() + written.size(), manifest_.chunks.size());
}

TEST_F(DownloadGameTest, TwoEntriesForOneFileAreRefusedBeforeAnythingIsWritten) {
  make_small_build();
  // The last file repeats the first one's name in other letter case and separators: on the
  // game's file system both are one file, and one content would silently win.
  std::string twin = manifest_.files.front().name;
  std::ranges::replace(twin, '/', '\\');
  manifest_.files.back().name = core::ascii_lower(twin);
  ASSERT_TRUE(has_duplicate_file_name(manifest_));
  const auto result = run(request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kManifestCorrupt);
  EXPECT_TRUE(cdn_->requests().empty());
  EXPECT_FALSE(fs::exists(game() / kInstallerFolder));
}
// Every origin takes the connection and never answers: the progress says so after a short
// quiet, and the install ends with the network sentence once nothing has arrived for the limit,
// its state kept so that it resumes.
TEST_F(DownloadGameTest, AllOriginsSilentEndsWithTheNetworkSentenceAndResumes) {
  make_small_build();
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::stall);
  auto r = request(4);
  r.tuning.hedge_after = kLongWait;
  r.tuning.quiet_notice = std::chrono::milliseconds(50);
  r.tuning.no_data_limit = std::chrono::milliseconds(1500);
  InstallJob job;
  std::jthread worker([&] { job.run(download_work(r)); });
  // The test's time-out is the guard: the flag must rise while the job still waits.
  while (!job.progress().waiting_for_data.load() && !core::job_ended(job.state())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(job.progress().waiting_for_data.load());
  EXPECT_EQ(job.wait(), core::JobState::failed);
  EXPECT_EQ(job.error(), std::optional<std::string>(kNetworkFailure));
  EXPECT_EQ(job.progress().chunks_done.load(), 0u);
  EXPECT_FALSE(job.progress().waiting_for_data.load());
  EXPECT_TRUE(fs::exists(game() / ".installer/state.json"));

  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::normal);
  const auto resumed = run(request());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, Completion::finished);
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
}

// An origin that sends far more than a chunk can be is cut off early, the worker's buffer never
// keeps more than this chunk may take, and the chunk comes from the next origin.
TEST_F(DownloadGameTest, OversizedAnswerIsCutAndTheBufferKeepsNoMoreThanAChunk) {
  make_small_build();
  cdn_->set_mode(0, OriginMode::oversized);
  auto client = build_download_client(1, FakeCdn::ca_pem());
  ASSERT_TRUE(client) << client.error();
  auto session = (*client)->session();
  // Left large by an earlier answer: given back, not kept.
  session->body_buffer().reserve(48u << 20);
  const auto bases = cdn_base_urls(cdn_->origins());
  const auto& chunk = manifest_.chunks[0];
  CdnStats stats;
  const auto fetched = download_chunk(*session, bases, manifest_, chunk, stats, {}, {});
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(*fetched);
  EXPECT_EQ((*fetched)->size(), chunk.window_size);
  EXPECT_LE(session->body_buffer().capacity(), max_chunk_body(chunk));
  // Origin 0 was asked first and failed; origin 1 delivered.
  const auto log = cdn_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].origin, 0u);
  EXPECT_EQ(log[1].origin, 1u);
  EXPECT_EQ(stats.samples[1].load(), 1u);
  // 64 MiB offered: what left the origin is what the sockets buffered before the cut.
  EXPECT_LT(cdn_->bytes_sent(0), std::uint64_t{24} << 20);
  EXPECT_EQ(max_chunk_body(chunk), std::size_t{chunk.window_size} + 65536);
}

// A file pre-sized by length alone holds no blocks: the space check counts all of it until the
// install reserves the blocks, so a second run on a full disk is refused up front.
TEST_F(DownloadGameTest, SpaceStillNeededCountsSparseFilesAndReservationsHoldIt) {
  make_small_build();
  auto folder = GameFolder::open(game(), true);
  ASSERT_TRUE(folder);
  std::vector<std::uint64_t> all(manifest_.files.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i;
    total += manifest_.files[i].size;
  }
  EXPECT_EQ(space_still_needed(manifest_, *folder, all), total);
  for (const auto& file : manifest_.files) {
    ASSERT_TRUE(folder->make_folders(file.name, false));
    auto fd = folder->open_write(file.name, true);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(fd->resize(file.size));
  }
  EXPECT_EQ(space_still_needed(manifest_, *folder, all), total);

  // Paused right after allocating: the files hold their blocks.
  auto r = request();
  r.tuning.hedge_after = kLongWait;
  for (std::size_t o = 0; o < 4; ++o) cdn_->set_mode(o, OriginMode::stall);
  InstallJob job;
  std::jthread worker([&] { job.run(download_work(r)); });
  while (job.progress().phase.load() != InstallPhase::downloading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  job.request_stop();
  EXPECT_EQ(job.wait(), core::JobState::stopped) << job.error().value_or("");
  EXPECT_EQ(space_still_needed(manifest_, *folder, all), 0u);
}

// While one installer holds the game folder a second one is turned away with a sentence and
// touches nothing; once the first is done the folder is free again.
TEST_F(DownloadGameTest, SecondInstallerOnTheFolderIsTurnedAway) {
  make_small_build();
  auto folder = GameFolder::open(game(), true);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  {
    const auto held = folder->lock_file(kInstallLockFile);
    ASSERT_TRUE(held);
    const auto refused = run(request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kFolderBusy);
    EXPECT_TRUE(cdn_->requests().empty());
    EXPECT_FALSE(fs::exists(game() / ".installer/state.json"));

    // The same from another process: it ends failed with the sentence.
    const fs::path manifest_file = dir_ / "game.manifest";
    ql::testing::write_bytes(manifest_file, build_.manifest);
    const fs::path errors = dir_ / "runner-errors.txt";
    const pid_t child = spawn_runner(manifest_file, errors);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, kFolderBusy);
    EXPECT_TRUE(cdn_->requests().empty());
  }
  const auto result = run(request());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
}

// The written chunks are flushed to disk before they are recorded and before the verification
// that leads to "complete": the flush runs while downloading, and a flush that fails records
// nothing and completes nothing.
TEST_F(DownloadGameTest, WrittenChunksAreFlushedBeforeTheyAreRecordedOrVerified) {
  make_small_build();
  std::vector<InstallPhase> phases_at_flush;
  std::vector<bool> installer_at_flush;
  auto r = request();
  r.tuning.durable_batch_bytes = 1;
  r.flush = [&](const GameFolder& folder) -> OsResult {
    phases_at_flush.push_back(progress_.phase.load());
    installer_at_flush.push_back(fs::exists(game() / ".installer/state.json"));
    return folder.sync();
  };
  const auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Completion::finished);
  ASSERT_FALSE(phases_at_flush.empty());
  EXPECT_LE(phases_at_flush.size(), manifest_.chunks.size());
  for (const auto phase : phases_at_flush) EXPECT_EQ(phase, InstallPhase::downloading);
  EXPECT_EQ(installer_at_flush, std::vector<bool>(installer_at_flush.size(), true));

  fs::remove_all(game());
  DownloadProgress failing_progress;
  r.flush = [](const GameFolder&) -> OsResult {
    return std::unexpected(platform::os_error_from_code(EIO));
  };
  const auto failed = download_game(manifest_, r, failing_progress, std::stop_token());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), install_io_error_message(platform::os_error_from_code(EIO)));
  EXPECT_EQ(fs::file_size(game() / ".installer/chunks.done"), 0u);
  EXPECT_TRUE(fs::exists(game() / ".installer/state.json"));
}

// The origins speak HTTPS with a certificate from the run's CA: trusted through the request's
// extra CA, refused without it (every attempt fails, none is taken as data).
TEST_F(DownloadGameTest, OriginsAreReachedOverVerifiedHttps) {
  make_small_build();
  const auto bases = cdn_base_urls(cdn_->origins());
  ASSERT_TRUE(bases[0].starts_with("https://127.0.0.1:"));
  DownloadTuning tuning;
  tuning.backoff_base = std::chrono::milliseconds(1);
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    auto client = build_download_client(1, trusted ? FakeCdn::ca_pem() : std::string());
    ASSERT_TRUE(client) << client.error();
    auto session = (*client)->session();
    CdnStats stats;
    const auto fetched =
        download_chunk(*session, bases, manifest_, manifest_.chunks[0], stats, {}, tuning);
    if (trusted) {
      ASSERT_TRUE(fetched) << fetched.error();
      EXPECT_TRUE(*fetched);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error(), kNetworkFailure);
    }
  }
  EXPECT_EQ(fetched_paths().size(), 1u);
}

// The stalled origin answers late, after the racing twin wrote the chunk: the late copy is
// dropped (its fetch was stopped, or its data comes second), so the chunk is written, recorded
// and counted once.
TEST_F(DownloadGameTest, LateAnswerOfAStalledOriginIsDroppedAfterTheTwinWrote) {
  make_build(ql::testing::generated_build_spec(300'000, 1, 1u << 20, 100, 3));
  ASSERT_EQ(manifest_.chunks.size(), 1u);
  cdn_->set_mode(0, OriginMode::stall);
  auto r = request(2);
  r.tuning.hedge_after = std::chrono::milliseconds(300);
  r.tuning.durable_batch_bytes = 1;
  std::size_t flushes = 0;
  r.flush = [&](const GameFolder& folder) -> OsResult {
    // The twin's chunk is written: let the stalled origin deliver now.
    if (flushes++ == 0) cdn_->set_mode(0, OriginMode::normal);
    return folder.sync();
  };
  const auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mismatching_files(), std::vector<std::string>{});
  EXPECT_EQ(progress_.chunks_done.load(), 1u);
  EXPECT_EQ(progress_.download_done.load(), progress_.download_total.load());
  EXPECT_EQ(progress_.fetched_bytes.load(), progress_.download_total.load());
  EXPECT_EQ(flushes, 1u);
}

}  // namespace
}  // namespace ql::install
