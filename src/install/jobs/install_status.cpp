/*
 * Builds the status JSON of one server in two steps: locate finds the executable and stops at the
 * first problem, then install_status_for_server adds the server's own fields. A located game is
 * not necessarily usable, since "located" can be true while "error" is set.
 */
#include "install/jobs/install_status.hpp"

#include <system_error>

#include "core/utf8.hpp"
#include "install/install_config.hpp"
#include "install/verify.hpp"

namespace ql::install {

namespace {

using Json = nlohmann::ordered_json;

struct Located {
  bool located = false;
  Json exe_path = nullptr;
  Json exe_sha256 = nullptr;
  bool runtime_repair = false;
  Json error = nullptr;
};

Located locate(InstallState& state, const StatusServer& server) {
  // Comes before any look at the disk: the server counts as located so that the folder's problem
  // is reported rather than a missing game.
  if (server.folder_problem) {
    return {.located = true,
            .exe_path = server.game_exe_path ? Json(*server.game_exe_path) : Json(nullptr),
            .exe_sha256 = nullptr,
            .runtime_repair = false,
            .error = *server.folder_problem};
  }
  std::error_code ignored;
  // A file that cannot be queried counts as absent, because the error_code overload answers false
  // instead of throwing.
  if (!server.game_exe || server.install_pending ||
      !std::filesystem::is_regular_file(*server.game_exe, ignored)) {
    return {};
  }
  Located out;
  out.located = true;
  out.exe_path = core::utf8_lossy(server.game_exe->string());
  const auto folder = server.game_exe->parent_path();
  if (folder.empty()) {
    out.error = kInvalidInstallPath;
    return out;
  }
  // Runs before the hash, so a folder needing a repair is reported without the cost of hashing,
  // and its SHA-256 stays null.
  if (server.kind != "local") {
    if (auto binaries = check_runtime_binaries(folder); !binaries) {
      out.runtime_repair = true;
      out.error = binaries.error();
      return out;
    }
  }
  if (auto digest = hash_file_cached(state, *server.game_exe, true)) {
    out.exe_sha256 = *digest;
  } else {
    out.error = digest.error();
  }
  return out;
}

}  // namespace

nlohmann::ordered_json install_status_for_server(InstallState& state, const StatusServer& server,
                                                 std::uint32_t target_changelist) {
  const Located found = locate(state, server);
  const bool local = server.kind == "local";
  Json out;
  out["located"] = found.located;
  out["exePath"] = found.exe_path;
  out["exeSha256"] = found.exe_sha256;
  out["runtimeRepairRequired"] = found.runtime_repair;
  out["error"] = found.error;
  out["targetChangelist"] = target_changelist;
  out["serverId"] = server.id;
  out["serverKind"] = server.kind;
  out["serverName"] = server.name;
  // Blocks play only for a local server whose warning was not accepted; this is separate from
  // "error".
  out["playBlockedReason"] =
      local && !server.warning_accepted ? Json(kLocalWarningBeforePlaying) : Json(nullptr);
  out["runtimeManaged"] = !local;
  return out;
}

}  // namespace ql::install
