#include "app/run.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/hooks.hpp"
#include "app/lifecycle.hpp"
#include "app/owners.hpp"
#include "app/platform_factory.hpp"
#include "app/provider_shell.hpp"
#include "app/second_instance.hpp"
#include "app/secure_launch_wiring.hpp"
#include "config/settings.hpp"
#include "config/web_assets.hpp"
#include "core/fatal_exit.hpp"
#include "core/process_state.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "runtime/self_update.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace ql::app {
namespace {

// The self-update's target name in the update address.
constexpr char kUpdateTarget[] = "linux";
constexpr char kUpdatesUnavailable[] = "Launcher updates are not available in this build.";

// The shell's plugins, in the order they are registered.
constexpr std::string_view kPlugins[] = {"single-instance", "opener",  "dialog", "deep-link",
                                         "window-state",    "process", "updater"};

struct ConfigJob {
  std::function<config::AppContext()> build;
  std::optional<config::AppContext> result;
  std::string error;
};

void run_config_job(ConfigJob& job) {
  try {
    job.result = job.build();
  } catch (const std::exception& e) {
    job.error = e.what();
  } catch (...) {
    job.error = "unknown failure";
  }
}

// One updater operation on the blocking-task pool; the answer goes back through `respond`.
asio::awaitable<void> updater_task(core::TaskRuntime* tasks, ql::runtime::SelfUpdater* updater,
                                   std::string operation, shell::Responder respond) {
  auto job = [updater, operation] {
    return ql::runtime::run_updater_operation(*updater, operation);
  };
  auto outcome = co_await tasks->blocking(std::move(job));
  if (!outcome)
    respond(std::unexpected(std::string(ql::runtime::kUpdateInstallFailed)));
  else
    respond(std::move(*outcome));
}

// "game-exited" to the page while a shell is attached; dropped before and after.
class GameExitEvents {
 public:
  void attach(shell::Shell* shell) {
    std::scoped_lock lock(mutex_);
    shell_ = shell;
  }
  void emit(std::uint32_t exit_code) {
    std::scoped_lock lock(mutex_);
    if (shell_ != nullptr) shell_->emit("game-exited", exit_code);
  }

 private:
  std::mutex mutex_;
  shell::Shell* shell_ = nullptr;
};

}  // namespace

void fatal_start_error(std::string_view message, std::source_location where) {
  core::exit_fatally(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " +
                     std::string(message));
}

std::expected<config::AppContext, ConfigThreadFailure> build_on_config_thread(
    std::function<config::AppContext()> build) {
  ConfigJob job{std::move(build), std::nullopt, {}};
  // "app-config": the builder of the fixed configuration.
  auto ran = platform::run_on_new_thread("app-config", kConfigThreadStack,
                                         [&job] { run_config_job(job); });
  if (!ran) {
    return std::unexpected(
        ConfigThreadFailure{ConfigThreadFailure::Kind::thread_not_created, ran.error().message()});
  }
  if (!job.result)
    return std::unexpected(
        ConfigThreadFailure{ConfigThreadFailure::Kind::build_failed, std::move(job.error)});
  return std::move(*job.result);
}

config::AppContext build_configuration_or_exit(std::function<config::AppContext()> build) {
  auto context = build_on_config_thread(std::move(build));
  if (context) return std::move(*context);
  if (context.error().kind == ConfigThreadFailure::Kind::thread_not_created)
    fatal_start_error("unable to create thread with 8MiB stack: " + context.error().message);
  core::exit_fatally("the fixed configuration failed while being created: " +
                     context.error().message);
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Automation only when WebKitWebDriver started the launcher: the flag together with the
  // driver's inspector address on the loopback.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  const bool automation = std::ranges::find(args, "--automation") != args.end() && inspector &&
                          std::string_view(inspector).starts_with("127.0.0.1:");

  // The composition root: everything the launcher keeps for its life is created here and
  // handed down through `app`. Each subsystem's owner is created in the order of their
  // dependencies (app/owners.hpp); they are stopped the other way round once the event loop has
  // ended, and destroyed after that.
  const config::Settings settings = config::production_settings();
  // Where this program was started from: a restart after a self-update runs the file found
  // there now, not the replaced one this process still maps.
  const auto own_executable = platform::current_executable_path();
  const auto folders = platform::system_known_folders();
  // The install jobs send their progress to the page through the shell once it exists.
  std::atomic<shell::Shell*> page{nullptr};
  LauncherOwners owners(settings, *folders, [&page](const nlohmann::ordered_json& snapshot) {
    if (shell::Shell* shell = page.load())
      shell->emit(install::kProgressEvent, nlohmann::json::parse(snapshot.dump()));
  });
  LifecycleThreads threads;
  // The shell while it exists, for the commands' folder dialog and file-manager opener.
  shell::Shell* desktop = nullptr;
  ShellFolderPicker folder_picker(desktop);
  const launch::FolderOpener open_folder = shell_folder_opener(desktop);
  // Play, with "game-exited" for the page while a shell exists: a game's exit watcher may
  // outlive the event loop.
  auto exit_events = std::make_shared<GameExitEvents>();
  SecureLaunchWiring secure_launch(owners,
                                   [exit_events](std::uint32_t code) { exit_events->emit(code); });
  // What every command, the lifecycle hooks and the dispatcher work with, built once.
  const commands::Context command_context =
      owners.context(platform::system_clock(), folder_picker, open_folder, secure_launch.env());
  App app{
      .context = command_context, .shell = nullptr, .hooks = owners.hooks(), .threads = threads};

  // The self-update, configured from the fixed configuration once it is built; it restarts
  // through the shell.
  std::optional<ql::runtime::SelfUpdater> self_updater;
  shell::gtk::GtkShell* gtk_shell = nullptr;

  // The builder and its plugins, in order.
  const auto local = launcher_data_folder(folders->local_app_data());
  shell::gtk::ShellBuilder builder(
      {.automation = automation,
       .start_args = args,
       .state_folder = launcher_data_folder(folders->roaming_app_data()),
       .web_data_folder = local / "webview",
       .web_cache_folder = local / "webview-cache"});
  for (std::string_view name : kPlugins) {
    if (auto added = builder.plugin(name); !added)
      fatal_start_error("failed to register plugin " + std::string(name) + ": " + added.error());
  }
  // The invoke handler and the setup hook (and the hooks the shell calls later).
  builder.hooks({
      .invoke =
          [&command_context](std::string name, nlohmann::json call_args, bool bytes,
                             shell::Responder respond) {
            return dispatch_command(
                command_context,
                Invocation{std::move(name), std::move(call_args), bytes, std::move(respond)});
          },
      .setup = [&app] { on_app_setup(app); },
      .run_event = [&app](const shell::RunEvent& event) { on_run_event(app, event); },
      .second_instance =
          [&app](const shell::InstanceMessage& message) {
            on_second_instance(app, message.args, message.cwd);
          },
      .updater =
          [&tasks = owners.core.tasks(), &self_updater](std::string_view operation,
                                                        shell::Responder respond) {
            if (!self_updater) return respond(std::unexpected(std::string(kUpdatesUnavailable)));
            tasks.spawn(
                updater_task(&tasks, &*self_updater, std::string(operation), std::move(respond)));
          },
  });

  // The fixed configuration, on its own thread.
  auto context = std::make_shared<const config::AppContext>(build_configuration_or_exit(
      [&settings] { return config::build_app_context(config::embedded_web_assets(), settings); }));
  if (const auto updater = context->updater(); !updater.endpoints.empty()) {
    ql::runtime::SelfUpdateSettings update;
    update.endpoint = updater.endpoints.front();
    update.pubkey = updater.pubkey;
    update.running_version = context->config.identity.version;
    update.target = kUpdateTarget;
    update.extra_ca_pem = settings.backend.extra_ca_pem;
    update.executable = own_executable;
    update.restart = [&gtk_shell] {
      if (gtk_shell) gtk_shell->request_restart();
    };
    self_updater.emplace(std::move(update));
  }

  // A second start hands its arguments over and ends here. A start that can neither hand
  // over nor become the one running launcher ends with a sentence: it never builds a second
  // window beside a running launcher.
  auto folder = shell::instance_folder();
  if (!folder) core::exit_fatally("Quellmark Launcher cannot start: " + folder.error() + ".");
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto instance = shell::acquire_single_instance(*folder, {args, cwd});
  if (!instance) core::exit_fatally("Quellmark Launcher cannot start: " + instance.error() + ".");
  if (std::holds_alternative<shell::HandedOver>(*instance)) return 0;
  builder.instance_listener(
      std::move(std::get<std::unique_ptr<shell::InstanceListener>>(*instance)));
  auto shell = builder.build(std::move(context));
  if (!shell) fatal_start_error("the application could not be built: " + shell.error());
  app.shell = shell->get();
  desktop = app.shell;
  page = app.shell;
  // The provider flows reach the shell (and the deep links their source) before the setup hook.
  ShellProviderBridge provider_shell(*app.shell, args);
  owners.accounts.providers().attach(provider_shell);
  auth::attach_deep_links(owners.accounts.deep_links(), owners.accounts.providers(),
                          provider_shell);
  gtk_shell = shell->get();
  exit_events->attach(app.shell);

  // The event loop; window "main" and the setup hook come when it is ready.
  const shell::gtk::RunOutcome outcome = (*shell)->run();
  // The window rebuild calls the shell, and tasks still running may answer the page: stop and
  // join the owned threads and end the tasks while the shell exists (a job still running is
  // paused, its resume state stays).
  threads.stop();
  secure_launch.stop();
  owners.stop();
  gtk_shell = nullptr;
  exit_events->attach(nullptr);
  app.shell = nullptr;
  desktop = nullptr;
  page = nullptr;
  shell->reset();
  if (outcome.restart) {
    const auto failed = restart_in_place(own_executable, argv);
    std::fprintf(stderr, "restart failed: %s\n", failed.message().c_str());
  }
  return outcome.exit_code;
}

}  // namespace ql::app
