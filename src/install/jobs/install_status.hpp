// `InstallStatus`: whether a server's game is located, with the executable's path and SHA-256,
// whether its runtime binaries need a repair, and what is wrong with the installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "install/install_state.hpp"

namespace ql::install {

inline constexpr char kLocalWarningBeforePlaying[] =
    "Read and accept the local server warning before playing here.";
inline constexpr char kPickInstallPathTitle[] = "Select your Quellmark installation folder";

// A server as the status needs it, resolved by the server list.
struct StatusServer {
  std::string id;
  std::string kind;  // "official", "velmora_realm" or "local"
  std::string name;
  std::optional<std::string> game_exe_path;       // the entry's gameExePath as stored
  std::optional<std::filesystem::path> game_exe;  // the resolved executable
  std::optional<std::string> folder_problem;      // the saved game folder cannot be used
  bool warning_accepted = false;                  // the local-server warning
  // An install that has not completed is under way or pending in the executable's folder: the
  // game is not located whatever is on disk.
  bool install_pending = false;
};

// The status of the server (blocking: it may hash the executable).
nlohmann::ordered_json install_status_for_server(InstallState& state, const StatusServer& server,
                                                 std::uint32_t target_changelist);

}  // namespace ql::install
