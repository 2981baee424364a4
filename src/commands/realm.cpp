// Realm commands: the realm directory (who hosts a realm of the list, and pinning the host key
// the player agreed to), and realm hosting: starting and stopping a hosted realm, its limits and
// join policy, and the players (join requests, kicks, bans).
#include <optional>
#include <string>
#include <tuple>

#include "auth/accounts_state.hpp"
#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "servers/realm_directory.hpp"

namespace ql::commands {
namespace {

// Answered when a hosting task is lost; the two directory commands answer the server list sentence
// instead.
constexpr std::string_view kRealmLost = "The realm host request stopped unexpectedly.";
constexpr std::string_view kServersLost = "The server list task stopped unexpectedly.";

// fields() pairs the name used by the page with the member it fills, so a renamed member can keep
// its name on the page's side.
struct RealmServerArgs {
  std::string server_id;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &RealmServerArgs::server_id)};
  }
};

struct SetRealmHostKeyArgs {
  std::string server_id;
  std::string host_public_key;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &SetRealmHostKeyArgs::server_id),
                      arg("hostPublicKey", &SetRealmHostKeyArgs::host_public_key)};
  }
};

// Looks up a realm of the list through the official backend. The list pointer is taken before the
// job starts; the accounts state comes from the job itself.
asio::awaitable<Reply> realm_lookup(Context context, RealmServerArgs args) {
  servers::RealmServerList* list = &context.servers.realm_servers();
  return run_account_job(context, [list, args](auth::AccountsState& accounts) -> Reply {
    auth::Sessions& sessions = accounts.sessions();
    // Built over the sessions' own clients and settings, and used only within this job.
    const backend::OfficialBackend backend{*sessions.env().clients, *sessions.env().settings,
                                           sessions};
    auto view = servers::realm_lookup(*list, backend, args.server_id);
    if (!view) return fail(std::move(view.error()));
    return nlohmann::json(servers::write_realm_lookup_view(*view));
  });
}

// Pins the key and answers with the rows that pin_host_key returns, so the list is not read a
// second time here. It needs no accounts state, hence await_account_job and not run_account_job.
asio::awaitable<Reply> set_realm_host_key(Context context, SetRealmHostKeyArgs args) {
  servers::RealmServerList* list = &context.servers.realm_servers();
  return await_account_job(context, [list, args]() -> Reply {
    auto rows = list->pin_host_key(args.server_id, args.host_public_key);
    if (!rows) return fail(std::move(rows.error()));
    // Moves the rows out of the result, which is not used again.
    return *std::move(rows);
  });
}

// How a realm is hosted, as the page sent it.
struct RealmHostOptions : ObjectRecord<RealmHostOptions> {
  static constexpr std::string_view kTypeName = "RealmHostOptions";
};

// Read by both realm_host_start and realm_host_set_limits.
struct OptionsArgs {
  RealmHostOptions options;
  static constexpr auto fields() { return std::tuple{arg("options", &OptionsArgs::options)}; }
};

// Shared by the approve, deny, kick and unban commands, which need nothing but the account.
struct AccountIdArgs {
  std::string account_id;
  static constexpr auto fields() {
    return std::tuple{arg("accountId", &AccountIdArgs::account_id)};
  }
};

struct AddPlayerArgs {
  std::string username;
  static constexpr auto fields() { return std::tuple{arg("username", &AddPlayerArgs::username)}; }
};

// A ban has its own struct because it can carry a reason; an absent reason stays empty and is
// distinct from an empty text.
struct BanArgs {
  std::string account_id;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    return std::tuple{arg("accountId", &BanArgs::account_id), arg("reason", &BanArgs::reason)};
  }
};

// The policy is kept as the text the page sent; this struct does not check it against a set of
// values.
struct JoinPolicyArgs {
  std::string join_policy;
  static constexpr auto fields() {
    return std::tuple{arg("joinPolicy", &JoinPolicyArgs::join_policy)};
  }
};

}  // namespace

void register_realm_commands(Registry& r) {
  using enum Owner;
  // Inside this function the using enum line makes servers and realm name owners, not namespaces.
  // The owner and the lost-task sentence go together: directory commands take the servers pair,
  // hosting commands the realm owner.
  r.add(async_command<RealmServerArgs>("realm_lookup", servers, kServersLost, realm_lookup));
  r.add(async_command<SetRealmHostKeyArgs>("set_realm_host_key", servers, kServersLost,
                                           set_realm_host_key));
  r.add(async_command<AddPlayerArgs>("realm_host_add_player", realm, kRealmLost));
  r.add(async_command<AccountIdArgs>("realm_host_approve_request", realm, kRealmLost));
  r.add(async_command<BanArgs>("realm_host_ban", realm, kRealmLost));
  r.add(async_command<AccountIdArgs>("realm_host_deny_request", realm, kRealmLost));
  // Has a sentence of its own, because a lost task here concerns reading the list and not a change
  // to the host.
  r.add(async_command("realm_host_join_requests", realm, "The request list stopped unexpectedly."));
  r.add(async_command<AccountIdArgs>("realm_host_kick", realm, kRealmLost));
  r.add(async_command<JoinPolicyArgs>("realm_host_set_join_policy", realm, kRealmLost));
  r.add(async_command<OptionsArgs>("realm_host_set_limits", realm, kRealmLost));
  r.add(async_command<OptionsArgs>("realm_host_start", realm, kRealmLost));
  r.add(async_command("realm_host_status", realm, kRealmLost));
  r.add(async_command("realm_host_stop", realm, kRealmLost));
  r.add(async_command<AccountIdArgs>("realm_host_unban", realm, kRealmLost));
}

}  // namespace ql::commands
