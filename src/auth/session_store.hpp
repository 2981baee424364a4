// The saved session: a server's refresh token kept across restarts in two copies, one in the
// credential vault and one in a file sealed with the user's data protection, in the launcher's
// data folder. The access token is never stored.
//
// Names per server (server key "official" or a local server's id):
//   vault user "refresh-token" / "refresh-token:<id>", service "games.velmora.launcher";
//   file "session.dpapi" / "session-<id>.dpapi".
//
// The token never appears in a sentence or a log line; sentences name the two copies' failures.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/target.hpp"
#include "coop/host_sessions.hpp"
#include "platform/credential_vault.hpp"
#include "platform/data_protection.hpp"

namespace ql::auth {

// The exit code the launched game's processes end with when its sign-in session ends.
inline constexpr std::uint32_t kSessionEndedExitCode = 58116;

struct SavedSessionNames {
  std::string vault_user;
  std::string file_name;
};
SavedSessionNames saved_session_names(const backend::BackendTarget& target);

// What every session flow uses to load, save and clear a server's saved session, and to end what
// ran under it. Tests hand in their own.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The token, none when the server has no saved session, or the read sentence.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget& target) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write(const backend::BackendTarget& target,
                                                               std::string_view token) = 0;
  // Succeeds only when both copies are gone (an absent copy counts as gone).
  [[nodiscard]] virtual std::expected<void, std::string> clear(
      const backend::BackendTarget& target) = 0;
  // Ends what ran under the server's session; reports nothing.
  virtual void end_session(const backend::BackendTarget& target) = 0;
};

// What the end of a session stops: the player-host co-op sessions (official server only) and the
// launched game, when it was started for that server (or, on the official server, when no
// launched game is recorded).
struct SessionEnders {
  coop::HostSessions* host_sessions = nullptr;
  // Ends the launched game's processes (hosted internal servers keep running) with the exit
  // code; failures are the game launch's to report. Unset: there is no game to end.
  std::function<void(std::uint32_t exit_code)> end_launched_game;
  // The server key of the launched game that still runs; none when none is recorded.
  std::function<std::optional<std::string>()> current_game_server;
};

class VaultSessionStore final : public SessionStore {
 public:
  // `vault` and `protection` must outlive the store; `data_folder` is created when needed.
  VaultSessionStore(platform::CredentialVault& vault, platform::DataProtection& protection,
                    std::filesystem::path data_folder, SessionEnders enders);

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget& target) override;
  [[nodiscard]] std::expected<void, std::string> write(const backend::BackendTarget& target,
                                                       std::string_view token) override;
  [[nodiscard]] std::expected<void, std::string> clear(
      const backend::BackendTarget& target) override;
  void end_session(const backend::BackendTarget& target) override;

  // The sealed copy's path (the data folder is created first), or the failure's description.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> fallback_path(
      const backend::BackendTarget& target) const;

 private:
  platform::CredentialVault& vault_;
  platform::DataProtection& protection_;
  std::filesystem::path data_folder_;
  SessionEnders enders_;
};

}  // namespace ql::auth
