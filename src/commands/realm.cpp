// Realm hosting commands: starting and stopping a hosted realm, its limits and join policy, and
// the players (join requests, kicks, bans).
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_table.hpp"

namespace ql::commands {
namespace {

constexpr std::string_view kRealmLost = "The realm host request stopped unexpectedly.";

// How a realm is hosted, as the page sent it.
struct RealmHostOptions : ObjectRecord<RealmHostOptions> {
  static constexpr std::string_view kTypeName = "RealmHostOptions";
};

struct OptionsArgs {
  RealmHostOptions options;
  static constexpr auto fields() { return std::tuple{arg("options", &OptionsArgs::options)}; }
};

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

struct BanArgs {
  std::string account_id;
  std::optional<std::string> reason;
  static constexpr auto fields() {
    return std::tuple{arg("accountId", &BanArgs::account_id), arg("reason", &BanArgs::reason)};
  }
};

struct JoinPolicyArgs {
  std::string join_policy;
  static constexpr auto fields() {
    return std::tuple{arg("joinPolicy", &JoinPolicyArgs::join_policy)};
  }
};

}  // namespace

void register_realm_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<AddPlayerArgs>("realm_host_add_player", realm, kRealmLost));
  r.add(async_command<AccountIdArgs>("realm_host_approve_request", realm, kRealmLost));
  r.add(async_command<BanArgs>("realm_host_ban", realm, kRealmLost));
  r.add(async_command<AccountIdArgs>("realm_host_deny_request", realm, kRealmLost));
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
