// Game installation commands: choosing the folder, starting, pausing and repairing the
// installation, and the progress the page polls.
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "commands/command_table.hpp"
#include "commands/install_answers.hpp"
#include "commands/lost_sentences.hpp"
#include "install/builtin_manifest.hpp"
#include "install/jobs/folder_picker.hpp"
#include "install/jobs/install_folders.hpp"
#include "install/jobs/install_jobs.hpp"
#include "launch/game_tracking.hpp"

namespace ql::commands {
namespace {

using install::InstallMode;

struct ChooseFolderArgs {
  std::optional<std::string> title;  // of the folder dialog
  static constexpr auto fields() { return std::tuple{arg("title", &ChooseFolderArgs::title)}; }
};

struct StartArgs {
  std::string game_dir;
  static constexpr auto fields() { return std::tuple{arg("gameDir", &StartArgs::game_dir)}; }
};

// Keeps an absent value in the answer as an explicit JSON null.
nlohmann::ordered_json or_null(std::optional<nlohmann::ordered_json> value) {
  return value ? std::move(*value) : nlohmann::ordered_json(nullptr);
}

// Runs as a blocking job and changes nothing itself. A pending job's folder takes the place of the
// default one, so the page shows the folder that job was working in.
[[nodiscard]] InstallAnswer overview(const Context& c) {
  const auto& settings = c.settings.install;
  const auto pending = install::load_pending_job(c.folders, settings);
  const auto folder = pending ? pending->game_dir : install::default_install_folder();
  const auto facts = install::builtin_manifest_facts(settings);
  nlohmann::ordered_json out;
  // Without manifest facts both sizes are 0; the rest of the overview is still answered.
  out["installBytes"] = facts ? facts->install_bytes : 0;
  out["downloadBytes"] = facts ? facts->download_bytes : 0;
  out["defaultFolder"] =
      install::install_overview_json(install::install_folder_overview(settings, folder));
  out["pending"] = pending ? install::pending_progress_json(settings, *pending)
                           : nlohmann::ordered_json(nullptr);
  out["job"] = or_null(c.install.jobs().snapshot());
  return out;
}

// Refuses in a fixed order: game already installed, unusable folder, too little space. Only then
// does the job start, so a refusal leaves the current job untouched.
[[nodiscard]] InstallAnswer start(const Context& c, const std::string& game_dir) {
  const auto& settings = c.settings.install;
  // An installed game blocks a new installation unless an unfinished job of mode install is
  // pending, which may go on. A pending repair does not lift the block: it is refused here and
  // continues through repair().
  if (install::installed_game_folder(c.folders)) {
    const auto pending = install::load_pending_job(c.folders, settings);
    if (!pending || pending->mode != InstallMode::install) {
      return std::unexpected(std::string(install::kAlreadyInstalled));
    }
  }
  auto folder = install::check_install_folder(game_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // From here on the checked folder is used, not the text the page sent, so the space check and
  // the job concern the same path.
  const auto space = install::install_folder_overview(settings, *folder);
  if (auto refused = install::not_enough_space_sentence(space)) {
    return std::unexpected(std::move(*refused));
  }
  return c.install.jobs().start(InstallMode::install, *folder);
}

[[nodiscard]] InstallAnswer repair(const Context& c) {
  // The game this launcher started, or a copy started by hand (a failed scan counts as none).
  const bool running = c.launch.games().game_process_running().value_or(false);
  // Tested before any pending job is read, so resuming an interrupted repair is refused as well
  // while the game runs.
  if (running) return std::unexpected(std::string(install::kCloseGameBeforeRepair));
  std::optional<std::filesystem::path> folder;
  // An interrupted repair continues in its own folder. A pending install does not count: the
  // folder then comes from the installed game, and with none found the answer is
  // kLocateOrInstallFirst.
  if (auto pending = install::load_pending_job(c.folders, c.settings.install);
      pending && pending->mode == InstallMode::repair) {
    folder = pending->game_dir;
  } else {
    folder = install::installed_game_folder(c.folders);
  }
  if (!folder) return std::unexpected(std::string(install::kLocateOrInstallFirst));
  return c.install.jobs().start(InstallMode::repair, *folder);
}

asio::awaitable<Reply> game_install_overview(Context c, NoArgs) {
  // Context holds references to objects that live as long as the process, so the job can keep its
  // own copy cheaply.
  auto work = [c] { return overview(c); };
  auto answer = co_await c.core.tasks().blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

asio::awaitable<Reply> game_install_start(Context c, StartArgs args) {
  auto work = [c, dir = std::move(args.game_dir)] { return start(c, dir); };
  auto answer = co_await c.core.tasks().blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

asio::awaitable<Reply> game_install_repair(Context c, NoArgs) {
  auto work = [c] { return repair(c); };
  auto answer = co_await c.core.tasks().blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

// Two blocking jobs in turn: the first waits for the dialog, the second inspects the chosen
// folder. Nothing is stored or started here; the page gets an overview of the folder to pass to
// game_install_start.
asio::awaitable<Reply> game_install_choose_folder(Context c, ChooseFolderArgs args) {
  std::string title = args.title.value_or(install::kChooseInstallFolderTitle);
  auto dialog = [picker = &c.folder_picker, title] { return picker->pick_folder(title); };
  auto picked = co_await c.core.tasks().blocking(std::move(dialog));
  // Two layers of optional: the outer one is empty when the job was lost, which is a failure; the
  // inner one is empty when the player cancelled, which answers null.
  if (!picked) co_return job_lost();
  if (!*picked) co_return nlohmann::json(nullptr);
  auto report = [c, folder = std::move(**picked)]() -> InstallAnswer {
    // The overview describes the target derived from the pick, which is not necessarily the picked
    // folder itself.
    const auto target = install::install_target_folder(c.settings.install, folder);
    return install::install_overview_json(
        install::install_folder_overview(c.settings.install, target));
  };
  auto answer = co_await c.core.tasks().blocking(std::move(report));
  co_return install_reply(std::move(answer));
}

// Answers on the calling thread, without a blocking job; null when pause() has nothing to report.
Reply game_install_pause(const Context& c, const NoArgs&) {
  return plain_json(or_null(c.install.jobs().pause()));
}

Reply game_install_snapshot(const Context& c, const NoArgs&) {
  return plain_json(or_null(c.install.jobs().snapshot()));
}

}  // namespace

void register_game_install_commands(Registry& r) {
  using enum Owner;
  // Inside this function a plain `install` is the Owner enumerator, not the namespace. The two
  // synchronous rows carry no lost sentence because they start no blocking job that could be lost.
  r.add(async_command<ChooseFolderArgs>("game_install_choose_folder", install, kInstallLost,
                                        game_install_choose_folder));
  r.add(async_command("game_install_overview", install, kInstallLost, game_install_overview));
  r.add(sync_command("game_install_pause", install, game_install_pause));
  r.add(async_command("game_install_repair", install, kInstallLost, game_install_repair));
  r.add(sync_command("game_install_snapshot", install, game_install_snapshot));
  r.add(async_command<StartArgs>("game_install_start", install, kInstallLost, game_install_start));
}

}  // namespace ql::commands
