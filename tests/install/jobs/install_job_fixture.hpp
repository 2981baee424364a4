// A generated game build served for real: the fake backend hands out its manifest, the fake CDN
// its chunks, and the launcher data and game folders are temporary.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "core/process_state.hpp"
#include "install/download/game_folder.hpp"
#include "install/epic_chunk.hpp"
#include "install/install_state.hpp"
#include "install/jobs/install_jobs.hpp"
#include "servers/server_views.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_cdn/fake_cdn.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install::testing_support {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Both the backend route and the settings use this name, and the manifest test builds its request
// path from it, so all three must keep agreeing.
inline constexpr char kManifestName[] = "Quellmark_1.14.7.647472.manifest";

class InstallJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = ql::testing::generated_build_spec(6u << 20, 9, 1u << 20, 50, 11);
    // The chunks have to be on disk before the CDN below serves that folder, and build_ supplies
    // the manifest bytes and digest for the steps after it.
    build_ = ql::testing::write_game_build(spec_, dir_ / "cdn");
    cdn_ = std::make_unique<ql::testing::FakeCdn>(dir_ / "cdn", kCloudBuildPath, 16,
                                                  ql::testing::FakeCdn::Scheme::https);
    backend_.add_routes(ql::testing::install_routes(
        kManifestName, std::string(build_.manifest.begin(), build_.manifest.end())));
    settings_.backend.official_url = backend_.url();
    settings_.backend.extra_ca_pem = ql::testing::FakeBackend::ca_pem();
    const auto origins = cdn_->origins();
    for (std::size_t i = 0; i < origins.size(); ++i) settings_.cdn.origins[i] = origins[i];
    settings_.cdn.extra_ca_pem = ql::testing::FakeCdn::ca_pem();
    // Digest, built-in manifest and served manifest come from the same build, so a downloaded copy
    // can pass the integrity check.
    settings_.install.expected_manifest_sha1 = build_.manifest_sha1;
    settings_.install.builtin_manifest = build_.manifest;
    settings_.install.manifest_file_name = kManifestName;
  }

  // Each call gives a fresh environment that a test may alter before handing it to InstallJobs. It
  // points into the fixture's members, so jobs made from it must end before the fixture does.
  InstallJobsEnv env() {
    InstallJobsEnv e;
    e.settings = &settings_;
    e.folders = &folders_;
    e.install = &install_;
    e.process = &process_;
    // Runs on the job's side while the test thread reads the list, hence the lock.
    e.emit_progress = [this](const Json& snapshot) {
      std::lock_guard guard(events_lock_);
      events_.push_back(snapshot);
    };
    e.timing.progress_interval = std::chrono::milliseconds(20);
    e.timing.manifest_retry_base = std::chrono::milliseconds(1);
    e.tuning.backoff_base = std::chrono::milliseconds(1);
    // Tests that act on the third flush need it to come while chunks are still missing, so the
    // batch is kept as small as possible.
    e.tuning.durable_batch_bytes = 1;
    e.workers = 4;
    // Recording goes through the real servers code, so its refusals reach the job as they would in
    // the launcher.
    e.record_install = [this](const fs::path& game_exe, bool* refused) {
      return servers::record_official_game_path(servers_env(), process_, game_exe, refused);
    };
    return e;
  }

  // Shares folders and state with record_install above, so a server that a test adds through this
  // is seen when the job records its install.
  servers::ServersEnv servers_env() {
    return {&folders_, settings_.backend.official_url, &servers_state_};
  }

  // Calls `fault` on the n-th flush of the download (1-based) and flushes for real otherwise.
  static FlushGameFolder flush_with_fault_at(int n, std::function<OsResult()> fault) {
    // The counter is shared because copies of the returned function must count together, and
    // atomic because several workers may flush. With n = 3, flushes one and two sync, the third
    // returns the fault's result without syncing, and the fourth syncs again.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [count, n, fault](const GameFolder& folder) -> OsResult {
      if (++*count == n) return fault();
      return folder.sync();
    };
  }

  std::vector<Json> events() {
    std::lock_guard guard(events_lock_);
    return events_;
  }

  // Waits (without a time limit of its own: ctest's ends a hang) until the job has ended.
  static Json wait_end(InstallJobs& jobs) {
    // The job pointer is used unchecked, so a start must have come first.
    auto job = jobs.current();
    job->work().wait();
    return jobs.snapshot_of(*job);
  }

  // The events once the job thread's final one (an end state) has arrived; it follows the end of
  // the work itself.
  std::vector<Json> events_through_final() {
    // Gives up after 6000 waits of 10 ms, about a minute, and then returns whatever arrived, so
    // the caller's checks fail instead of hanging.
    for (int i = 0; i < 6000; ++i) {
      auto sent = events();
      if (!sent.empty() && sent.back()["state"] != "running" && sent.back()["state"] != "pausing") {
        return sent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return events();
  }

  // Chunk paths the CDN answered with 200.
  std::multiset<std::string> fetched() const {
    // A multiset keeps repeats: a chunk fetched twice counts twice in size().
    std::multiset<std::string> paths;
    for (const auto& r : cdn_->requests()) {
      if (r.status == 200) paths.insert(r.path);
    }
    return paths;
  }

  fs::path game() const { return dir_ / "game"; }
  fs::path exe() const { return game() / "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe"; }
  std::size_t chunk_count() const { return build_.chunk_paths.size(); }

  // Order matters here: folders_ is built from roaming_, and members are destroyed in reverse, so
  // the temporary folders outlive the servers and state that use them.
  ql::testing::TempDir dir_{"ql-install-jobs"};
  ql::testing::TempDir roaming_{"ql-roaming"};
  ql::testing::FixedFolders folders_{roaming_.path(), std::nullopt};
  ql::testing::BuildSpec spec_;
  ql::testing::BuildOutput build_;
  std::unique_ptr<ql::testing::FakeCdn> cdn_;
  ql::testing::FakeBackend backend_;
  config::Settings settings_{};
  InstallState install_;
  core::ProcessState process_;
  servers::ServersState servers_state_;
  std::mutex events_lock_;
  std::vector<Json> events_;
};

}  // namespace ql::install::testing_support
