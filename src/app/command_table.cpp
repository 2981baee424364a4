// The command table: every command the web UI can call, its arguments in reading order, how it
// runs, who owns its work and the sentence for a task whose blocking job died.
#include <algorithm>

#include "app/dispatcher.hpp"
#include "app/records.hpp"

namespace ql::app {
namespace {

// These sentences stand for work that ended without a result, so they name a family of commands
// and not the single call. Realm rows share this one, except realm_host_join_requests, which uses
// the request list sentence below.
constexpr std::string_view kRealmLost = "The realm host request stopped unexpectedly.";
constexpr std::string_view kRequestListLost = "The request list stopped unexpectedly.";
// Used by the asynchronous rows owned by accounts and also by native_launcher_notices, which
// servers owns. The sentence is chosen row by row and does not follow from the owner, so changing
// an owner leaves the text as it was.
constexpr std::string_view kAuthLost = "The launcher authentication task stopped unexpectedly.";
constexpr std::string_view kServersLost = "The server list task stopped unexpectedly.";
constexpr std::string_view kInstallLost = "The installation check stopped unexpectedly.";
// The four asynchronous launch commands do unrelated work, so each has its own sentence: history,
// upload, game status and secure launch.
constexpr std::string_view kHistoryLost = "The session history task stopped unexpectedly.";
constexpr std::string_view kUploadLost = "The upload task stopped unexpectedly.";
constexpr std::string_view kGameStatusLost = "The game status check stopped unexpectedly.";
constexpr std::string_view kLaunchLost = "The secure launch task stopped unexpectedly.";
// The runtime commands begin with their account step, whose sentence covers the whole task.
constexpr std::string_view kAccountStepLost = "The account session task stopped unexpectedly.";

// Short names keep each row of the table readable. S and B go with Args::string and Args::boolean,
// which expect the key to be present; OS and OU go with the accessors that return nullopt for an
// absent key. A kind changed here therefore needs the matching accessor in the handler.
constexpr ArgKind S = ArgKind::string;
constexpr ArgKind OS = ArgKind::optional_string;
constexpr ArgKind B = ArgKind::boolean;
constexpr ArgKind OB = ArgKind::optional_boolean;
constexpr ArgKind OU = ArgKind::optional_u32;

// Fills a row that runs on the calling thread. There is no task to lose, so the last field stays
// empty and a failing handler has to bring its own message.
CommandSpec sync(std::string_view name, Owner owner, std::vector<ArgSpec> args = {}) {
  return CommandSpec{name, std::move(args), true, owner, {}};
}
// The lost sentence has no default, so an asynchronous row without one does not compile. It stands
// before the arguments so that commands taking none can leave the list off.
CommandSpec async(std::string_view name, Owner owner, std::string_view lost,
                  std::vector<ArgSpec> args = {}) {
  // The values are matched by position: false marks the row as asynchronous, where the helper
  // above passes true.
  return CommandSpec{name, std::move(args), false, owner, lost};
}

// Lists the rows and then sorts them, so a new command may be added at any place. Names must be
// unique: the lookup returns the first of equal names, and this sort does not keep equal rows in
// their written order, so a duplicate would hide one of the two unpredictably.
std::vector<CommandSpec> build_table() {
  using enum Owner;
  // Shared by the commands that can be called without naming a server; an absent id reaches the
  // handler as nullopt. Commands that act on one particular server, such as remove_server, spell
  // out their own serverId with kind S instead.
  const ArgSpec server_id{"serverId", OS};
  // Each argument is a key and a kind, and a record kind adds the reader that turns its JSON into
  // a typed value. That value travels as std::any, so the type a reader stores must be exactly the
  // one the handler asks Args for, or the cast throws. In native_register, for example, email and
  // password are required, while serverId, consent and displayName may be missing.
  std::vector<CommandSpec> t = {
      async("acknowledge_local_server", servers, kServersLost, {{"serverId", S}, {"remember", B}}),
      async("add_server", servers, kServersLost, {{"server", ArgKind::record, read_new_server}}),
      sync("cancel_launcher_handoff", accounts),
      // Compares builds with the published checksums: closest family is the installation check.
      async("check_public_builds", runtime, kInstallLost),
      async("check_runtime_update", runtime, kAccountStepLost, {{"channel", S}}),
      async("game_install_choose_folder", install, kInstallLost, {{"title", OS}}),
      async("game_install_overview", install, kInstallLost),
      sync("game_install_pause", install),
      async("game_install_repair", install, kInstallLost),
      sync("game_install_snapshot", install),
      async("game_install_start", install, kInstallLost, {{"gameDir", S}}),
      async("get_install_status", install, kInstallLost, {server_id}),
      async("install_runtime_update", runtime, kAccountStepLost, {{"channel", S}}),
      async("is_game_running", launch, kGameStatusLost),
      sync("launcher_update_hold_reason", runtime),
      async("list_servers", servers, kServersLost),
      async("native_accept_consent", accounts, kAuthLost,
            {server_id, {"termsVersion", S}, {"privacyVersion", S}, {"ageConfirmed", B}}),
      async("native_cancel_deletion", accounts, kAuthLost, {server_id}),
      sync("native_cancel_google", accounts),
      async("native_check_username", accounts, kAuthLost, {server_id, {"name", S}}),
      async("native_complete_google_link", accounts, kAuthLost, {{"code", S}, {"state", S}}),
      async("native_confirm_discord_unlink", accounts, kAuthLost, {{"code", OS}, {"password", OS}}),
      async("native_confirm_google_unlink", accounts, kAuthLost, {{"code", OS}, {"password", OS}}),
      async("native_consent_status", accounts, kAuthLost, {server_id}),
      async("native_deletion_status", accounts, kAuthLost, {server_id}),
      async("native_discord_complete", accounts, kAuthLost, {{"code", S}}),
      async("native_forget_session", accounts, kAuthLost, {server_id}),
      async("native_forgot_password", accounts, kAuthLost, {server_id, {"email", S}}),
      sync("native_get_log_paths", launch),
      sync("native_get_p2p_host_settings", coop),
      async("native_get_policy", accounts, kAuthLost, {server_id}),
      async("native_get_server_status", accounts, kAuthLost, {server_id}),
      async("native_google_complete", accounts, kAuthLost, {{"code", S}, {"state", S}}),
      async("native_launcher_notices", servers, kAuthLost),
      async("native_login", accounts, kAuthLost, {server_id, {"email", S}, {"password", S}}),
      async("native_logout", accounts, kAuthLost, {server_id}),
      async("native_official_play", accounts, kAuthLost),
      sync("native_open_log_folder", launch),
      async("native_recent_sessions", launch, kHistoryLost, {{"accountId", S}, {"limit", OU}}),
      async("native_refresh_account", accounts, kAuthLost, {server_id}),
      async("native_register", accounts, kAuthLost,
            {server_id,
             {"email", S},
             {"password", S},
             {"consent", ArgKind::optional_record, read_native_consent_input},
             {"displayName", OS}}),
      async("native_request_deletion", accounts, kAuthLost, {server_id, {"confirmUsername", S}}),
      async("native_resend_email_code", accounts, kAuthLost, {server_id, {"email", S}}),
      async("native_reset_password", accounts, kAuthLost,
            {server_id, {"email", S}, {"code", S}, {"newPassword", S}}),
      async("native_restore_session", accounts, kAuthLost, {server_id}),
      async("native_set_username", accounts, kAuthLost, {server_id, {"username", S}}),
      async("native_sign_in_providers", accounts, kAuthLost),
      async("native_start_discord_link", accounts, kAuthLost),
      async("native_start_discord_login", accounts, kAuthLost),
      async("native_start_discord_unlink", accounts, kAuthLost),
      async("native_start_google_link", accounts, kAuthLost),
      async("native_start_google_login", accounts, kAuthLost),
      async("native_start_google_unlink", accounts, kAuthLost),
      async("native_upload_last_session", launch, kUploadLost),
      async("native_verify_email", accounts, kAuthLost,
            {server_id, {"email", S}, {"password", S}, {"code", S}}),
      async("pick_install_path", install, kInstallLost,
            {server_id, {"ownFolder", OB}, {"title", OS}}),
      async("prepare_launcher_handoff", accounts, kAuthLost),
      async("realm_host_add_player", realm, kRealmLost, {{"username", S}}),
      async("realm_host_approve_request", realm, kRealmLost, {{"accountId", S}}),
      async("realm_host_ban", realm, kRealmLost, {{"accountId", S}, {"reason", OS}}),
      async("realm_host_deny_request", realm, kRealmLost, {{"accountId", S}}),
      async("realm_host_join_requests", realm, kRequestListLost),
      async("realm_host_kick", realm, kRealmLost, {{"accountId", S}}),
      async("realm_host_set_join_policy", realm, kRealmLost, {{"joinPolicy", S}}),
      async("realm_host_set_limits", realm, kRealmLost,
            {{"options", ArgKind::record, read_realm_host_options}}),
      async("realm_host_start", realm, kRealmLost,
            {{"options", ArgKind::record, read_realm_host_options}}),
      async("realm_host_status", realm, kRealmLost),
      async("realm_host_stop", realm, kRealmLost),
      async("realm_host_unban", realm, kRealmLost, {{"accountId", S}}),
      async("realm_lookup", servers, kServersLost, {{"serverId", S}}),
      async("remove_server", servers, kServersLost, {{"serverId", S}}),
      async("secure_launch", launch, kLaunchLost, {{"expectedChannel", S}}),
      async("select_server", servers, kServersLost, {{"serverId", S}}),
      async("set_realm_host_key", servers, kServersLost, {{"serverId", S}, {"hostPublicKey", S}}),
      async("set_server_game_exe", servers, kServersLost, {{"serverId", S}, {"path", S}}),
      sync("set_ui_locale", core, {{"locale", S}}),
      async("use_official_install", servers, kServersLost, {{"serverId", S}}),
      async("verify_installed_runtime", runtime, kAccountStepLost, {{"channel", S}}),
  };
  // The binary search in find_command is only valid on rows ordered by name under this same
  // comparison. The order is bytewise, so realm_host_unban comes before realm_lookup because 'h'
  // is less than 'l'.
  std::ranges::sort(t, {}, &CommandSpec::name);
  return t;
}

}  // namespace

// The table is built and sorted on the first call, and the language makes that initialisation run
// once even when threads race for it. It is const afterwards, so the span can be read from several
// threads and stays valid until the program's static objects are destroyed.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Finds a row by exact name, or returns null. lower_bound gives the first row not less than the
// name, which for an unknown name is merely a neighbour: "native_log" lands on native_login, and
// the comparison then rejects it.
const CommandSpec* find_command(std::string_view name) {
  auto table = command_table();
  auto it = std::ranges::lower_bound(table, name, {}, &CommandSpec::name);
  // The end test must come first, since a name sorting after the last row, such as "zoo", leaves
  // no row to dereference.
  if (it == table.end() || it->name != name) return nullptr;
  // Points into the static table, so the caller must not free it and may keep it after the local
  // span is gone.
  return &*it;
}

}  // namespace ql::app
