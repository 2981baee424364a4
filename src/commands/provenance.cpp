// Provenance: the installed builds compared with the published checksums.
#include "runtime/provenance.hpp"

#include <utility>

#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "config/version.hpp"
#include "install/install_config.hpp"
#include "install/verify.hpp"
#include "platform/process.hpp"
#include "servers/selected_server.hpp"

namespace ql::commands {
namespace {

// Gathers what the comparison needs from the context. The game folder and the fetcher are set only
// when their source is usable, so code reading the result must allow for both being unset.
runtime::ProvenanceInputs provenance_inputs(const Context& c) {
  runtime::ProvenanceInputs in;
  in.source = {.repository = c.settings.runtime.public_builds_repository,
               .download_origin = c.settings.runtime.public_release_download_origin,
               .api_origin = c.settings.runtime.public_release_api_origin,
               .extra_ca_pem = c.settings.backend.extra_ca_pem};
  // Set before the fetcher is made, which takes this version as an argument.
  in.launcher_version = std::string(config::kVersion);
  in.launcher_path = platform::current_executable_path();
  // With no selected executable, or one without a parent install folder, the field keeps its
  // default.
  if (const auto exe = servers::selected_game_exe_path(servers_env(c))) {
    if (auto folder = install::parent_install_folder(*exe)) in.game_folder = std::move(*folder);
  }
  // A repository path that does not read is never put into an address.
  if (runtime::valid_repository_path(in.source.repository))
    in.fetch = runtime::public_text_fetcher(in.source, in.launcher_version);
  // Holds a pointer to the install state, so the inputs must not outlive it.
  in.hash = [state = &c.install.state()](const std::filesystem::path& path) {
    return install::hash_file_if_regular(*state, path);
  };
  return in;
}

asio::awaitable<Reply> check_public_builds(Context c, NoArgs) {
  // The job has its own copy of the context and gathers the inputs on the pool, not on the calling
  // coroutine.
  auto work = [c] { return runtime::compare_with_public_builds(provenance_inputs(c)); };
  auto report = co_await c.core.tasks().blocking(std::move(work));
  // An empty result means that the task gave no report at all.
  if (!report) co_return job_lost();
  co_return runtime::report_json(*report);
}

}  // namespace

void register_provenance_commands(Registry& r) {
  // The closest family of this check is the installation check.
  r.add(async_command("check_public_builds", Owner::runtime, kInstallLost, check_public_builds));
}

}  // namespace ql::commands
