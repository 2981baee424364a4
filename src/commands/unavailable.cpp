// The commands whose subsystems are not built yet. Each later piece of work removes its names
// from here as it binds their bodies.
#include "commands/handlers.hpp"

namespace ql::commands {
namespace {

constexpr std::string_view kNotYetAvailable[] = {
    // accounts and sign-in
    "native_accept_consent",
    "native_cancel_deletion",
    "native_cancel_google",
    "native_check_username",
    "native_complete_google_link",
    "native_confirm_discord_unlink",
    "native_confirm_google_unlink",
    "native_consent_status",
    "native_deletion_status",
    "native_discord_complete",
    "native_forget_session",
    "native_forgot_password",
    "native_get_policy",
    "native_get_server_status",
    "native_google_complete",
    "native_login",
    "native_logout",
    "native_official_play",
    "native_refresh_account",
    "native_register",
    "native_request_deletion",
    "native_resend_email_code",
    "native_reset_password",
    "native_restore_session",
    "native_set_username",
    "native_sign_in_providers",
    "native_start_discord_link",
    "native_start_discord_login",
    "native_start_discord_unlink",
    "native_start_google_link",
    "native_start_google_login",
    "native_start_google_unlink",
    "native_verify_email",
    "prepare_launcher_handoff",
    // server list, realm directory and notices
    "acknowledge_local_server",
    "add_server",
    "list_servers",
    "native_launcher_notices",
    "realm_lookup",
    "remove_server",
    "select_server",
    "set_realm_host_key",
    "set_server_game_exe",
    "use_official_install",
    // game installation
    "game_install_choose_folder",
    "game_install_overview",
    "game_install_pause",
    "game_install_repair",
    "game_install_snapshot",
    "game_install_start",
    "get_install_status",
    "pick_install_path",
    // runtime files, updates and provenance
    "check_public_builds",
    "check_runtime_update",
    "install_runtime_update",
    "launcher_update_hold_reason",
    "verify_installed_runtime",
    // game launch, history and logs
    "is_game_running",
    "native_get_log_paths",
    "native_open_log_folder",
    "native_recent_sessions",
    "native_upload_last_session",
    "secure_launch",
    // co-op
    "native_get_p2p_host_settings",
    // realm hosting
    "realm_host_add_player",
    "realm_host_approve_request",
    "realm_host_ban",
    "realm_host_deny_request",
    "realm_host_join_requests",
    "realm_host_kick",
    "realm_host_set_join_policy",
    "realm_host_set_limits",
    "realm_host_start",
    "realm_host_status",
    "realm_host_stop",
    "realm_host_unban",
};

}  // namespace

std::span<const std::string_view> not_yet_available() {
  return kNotYetAvailable;
}

}  // namespace ql::commands
