// The launcher's owners for a test, composed as the launcher composes them (app::LauncherOwners)
// over the test's settings and folders, with Play's surroundings, a folder dialog and a
// file-manager opener, and the commands' context over all of them:
//
//   ql::testing::TestOwners owners(settings, folders);
//   ql::app::dispatch_command(owners.context(), {"list_servers", {}, false, respond});
//
// Saved sessions stay in memory unless the test hands in its own store; the folder dialog
// cancels and the opener fails unless the test hands in its own. Link ql_app.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/owners.hpp"
#include "app/secure_launch_wiring.hpp"
#include "auth/session_store.hpp"
#include "commands/command.hpp"
#include "platform/clock.hpp"

namespace ql::testing {

// Saved sessions kept in memory, by server key; ending a session ends nothing.
class MemorySessionStore final : public auth::SessionStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget& target) override {
    std::scoped_lock lock(mutex_);
    const auto it = tokens_.find(auth::saved_session_names(target).vault_user);
    if (it == tokens_.end()) return std::optional<std::string>{};
    return it->second;
  }
  std::expected<void, std::string> write(const backend::BackendTarget& target,
                                         std::string_view token) override {
    std::scoped_lock lock(mutex_);
    tokens_[auth::saved_session_names(target).vault_user] = std::string(token);
    return {};
  }
  std::expected<void, std::string> clear(const backend::BackendTarget& target) override {
    std::scoped_lock lock(mutex_);
    tokens_.erase(auth::saved_session_names(target).vault_user);
    return {};
  }
  void end_session(const backend::BackendTarget&) override {}

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> tokens_;
};

// A folder dialog the player always cancels.
class CancelledFolderPicker final : public install::FolderPicker {
 public:
  std::optional<std::filesystem::path> pick_folder(std::string_view) override {
    return std::nullopt;
  }
};

// Settings under which a command that reaches out never leaves the machine: the official backend
// has no address (a request fails before it connects) and the public builds are on a loopback
// port where nothing listens.
inline config::Settings offline_settings() {
  config::Settings settings;
  settings.backend.official_url.clear();
  settings.runtime.public_release_download_origin = "https://127.0.0.1:9";
  settings.runtime.public_release_api_origin = "https://127.0.0.1:9";
  return settings;
}

// What a test puts in place of the launcher's own parts.
struct TestOwnerParts {
  // The owners' seams; the saved sessions stay in memory unless a store is given.
  app::OwnerSeams seams = {};
  // The commands' clock; none: the system's.
  const platform::Clock* clock = nullptr;
  // The folder dialog; none: one that cancels.
  install::FolderPicker* folder_picker = nullptr;
  // Opens a folder in the file manager; none: it fails, as without a shell.
  launch::FolderOpener open_folder = {};
  // What Play calls with the game's exit code.
  std::function<void(std::uint32_t)> game_exited = [](std::uint32_t) {};
  // Sends an install job's progress to the page.
  std::function<void(const nlohmann::ordered_json&)> install_progress =
      [](const nlohmann::ordered_json&) {};
};

class TestOwners {
 public:
  // `settings` and `folders` outlive this object.
  TestOwners(const config::Settings& settings, const platform::KnownFolders& folders,
             TestOwnerParts parts = {})
      : picker_(parts.folder_picker),
        open_folder_(parts.open_folder ? std::move(parts.open_folder)
                                       : launch::FolderOpener(fails_without_shell)),
        owners(settings, folders, std::move(parts.install_progress), with_store(parts.seams)),
        play(owners, std::move(parts.game_exited)),
        context_(owners.context(parts.clock ? *parts.clock : platform::system_clock(),
                                picker_ ? *picker_ : cancelled_picker_, open_folder_, play.env())) {
  }
  TestOwners(const TestOwners&) = delete;
  TestOwners& operator=(const TestOwners&) = delete;
  // Stops Play's threads, then every owner, as the launcher does when it ends.
  ~TestOwners() { stop(); }

  void stop() {
    play.stop();
    owners.stop();
  }

  const commands::Context& context() const { return context_; }

 private:
  static std::expected<void, std::string> fails_without_shell(const std::filesystem::path&) {
    return std::unexpected(std::string("no shell"));
  }
  static app::OwnerSeams with_store(app::OwnerSeams& seams) {
    if (!seams.session_store) seams.session_store = std::make_unique<MemorySessionStore>();
    return std::move(seams);
  }

  CancelledFolderPicker cancelled_picker_;
  install::FolderPicker* picker_;
  launch::FolderOpener open_folder_;

 public:
  app::LauncherOwners owners;
  app::SecureLaunchWiring play;

 private:
  commands::Context context_;
};

}  // namespace ql::testing
