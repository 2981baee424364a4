// The neighbouring subsystems' operations that the setup hook, the exit handling and the legacy
// clean-up call. Each subsystem fills in its hooks when it lands; until then default_services()
// holds stand-ins that do nothing (documented on each), and tests hand in recording fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "platform/credential_vault.hpp"
#include "platform/registry.hpp"

namespace ql::app {

struct Services {
  // ---- Accounts: deep links -----------------------------------------------------------------
  // Subscribes to deep links handed to the running launcher. Stand-in: nothing.
  std::function<void(App)> register_deep_link_listener;
  // Hands the deep links the launcher was started with to the handler. Stand-in: nothing.
  std::function<void(App)> handle_launch_deep_links;

  // ---- Runtime files ------------------------------------------------------------------------
  // The detached background prefetch of the runtime files. Stand-in: ends at once.
  std::function<asio::awaitable<void>(App)> runtime_prefetch_task;

  // ---- Co-op --------------------------------------------------------------------------------
  // Bodies of the two co-op background threads; both end once p2p_control_stop is set.
  // Stand-ins: return at once.
  std::function<void(App)> client_world_ready_thread;
  std::function<void(App)> p2p_control_thread;
  // Whether a hosted co-op session runs. Stand-in: never.
  std::function<bool(App)> find_running_host_session;
  // Asks every hosted session to stop; answers how many were asked. Stand-in: 0.
  std::function<std::uint32_t(App)> stop_all_player_host_sessions;
  // Waits (polling) until no hosted session is registered; false when the time ran out with
  // sessions left. Stand-in: true at once (there are none).
  std::function<bool(App, std::chrono::milliseconds)> wait_player_host_sessions_gone;
  // Shuts the co-op transport module down and unloads it. Stand-in: nothing (none is loaded).
  std::function<void(App)> shutdown_transport_module;

  // ---- Server list and installation ---------------------------------------------------------
  // The selected server's resolved game executable, absent while none is located.
  std::function<std::optional<std::filesystem::path>(App)> selected_game_exe;
  // Starts the "game-files-warm-up" thread for the folder holding the game executable and
  // returns at once.
  std::function<void(App, const std::filesystem::path&)> spawn_game_files_warm_up;

  // ---- Game launch --------------------------------------------------------------------------
  // Terminates every process in the launcher's job objects with `exit_code`.
  // Stand-in: success (no job object exists).
  std::function<std::expected<void, std::string>(std::uint32_t exit_code)> terminate_job_processes;

  // ---- Platform, for the legacy clean-up ----------------------------------------------------
  // Stand-ins: a registry with nothing to remove (Linux has no registry) and no credential
  // store (the saved-session vault is not built yet); null skips the step.
  platform::UserRegistry* user_registry = nullptr;
  platform::CredentialVault* credential_vault = nullptr;

  // ---- Waiting ------------------------------------------------------------------------------
  // The window-rebuild thread's pause between passes. Production: std::this_thread::sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep_for;
};

// The production services: the subsystems' hooks where they exist, stand-ins elsewhere.
const Services& default_services();

// The services of `app`: its own, or default_services() when it has none.
const Services& services_of(const App& app);

}  // namespace ql::app
