// Runs an install the way the launcher does, in a process of its own: the game_install_start
// command of the command table, the install job it starts and the job's threads, so that the
// install benchmark can set it beside download_game alone.
//   install_job_runner <manifest file> <manifest sha1> <game folder> <workers> <origin> x4
// The manifest copy is placed in the folder's ".installer" folder first, as a job that was
// started before finds it, so no backend is asked. Exit 0: installed, verified and recorded;
// 3: paused; 1: failed (the sentence on standard error). Prints the peak resident memory as
// "vm_hwm_kib=<n>" and the progress events sent as "progress_events=<n>".
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "install/jobs/install_folders.hpp"
#include "install/jobs/install_jobs.hpp"
#include "platform/clock.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/test_owners.hpp"

namespace {

namespace fs = std::filesystem;
using ql::commands::Reply;

void print_peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("vm_hwm_kib=%lld\n", std::atoll(line.c_str() + 6));
      return;
    }
  }
}

asio::awaitable<void> call_command(ql::commands::BoundCall bound, ql::commands::Context context,
                                   std::promise<Reply>* answer) {
  auto work = bound.async(context);
  Reply reply = co_await std::move(work);
  answer->set_value(std::move(reply));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s manifest sha1 game_folder workers origin0..origin3\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> manifest((std::istreambuf_iterator<char>(in)), {});
  const fs::path game = argv[3];

  ql::config::Settings settings{};
  settings.install.expected_manifest_sha1 = argv[2];
  settings.install.builtin_manifest = manifest;
  settings.install.manifest_file_name = "Quellmark_1.14.7.647472.manifest";
  for (int i = 0; i < 4; ++i) settings.cdn.origins[i] = argv[5 + i];
  settings.backend.official_url = "http://127.0.0.1:9";  // never asked: the copy is there

  fs::create_directories(game / ".installer");
  ql::testing::write_bytes(ql::install::manifest_copy_path(settings.install, game), manifest);
  const fs::path data = game.parent_path() / (game.filename().string() + "-data");
  fs::remove_all(data);
  ql::testing::FixedFolders folders{data / "roaming", data / "local"};

  std::atomic<int> events{0};
  const std::size_t workers = std::strtoull(argv[4], nullptr, 10);
  ql::testing::TestOwners owners(
      settings, folders,
      {.seams = {.install_jobs =
                     [workers](ql::install::InstallJobsEnv& env) { env.workers = workers; }},
       .install_progress = [&events](const nlohmann::ordered_json& snapshot) {
         (void)snapshot.dump();  // what the shell would send
         ++events;
       }});
  ql::install::InstallJobs& jobs = owners.owners.install.jobs();
  const ql::commands::Context& context = owners.context();
  const auto* row = ql::commands::find_command(ql::commands::command_table(), "game_install_start");
  auto bound = row->bind({nlohmann::json{{"gameDir", game.string()}}, false});
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().c_str());
    return 1;
  }
  std::promise<Reply> answer;
  auto replied = answer.get_future();
  context.core.tasks().spawn(call_command(std::move(*bound), context, &answer));
  const Reply started = replied.get();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  const auto end = jobs.current()->work().wait();
  const auto error = jobs.current()->work().error();
  owners.stop();
  print_peak_memory();
  std::printf("progress_events=%d\n", events.load());
  if (end == ql::core::JobState::failed) {
    std::fprintf(stderr, "%s\n", error.value_or("").c_str());
    return 1;
  }
  return end == ql::core::JobState::stopped ? 3 : 0;
}
