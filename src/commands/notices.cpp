// The launcher notices: the service's announcements and tags, always from the official backend.
#include "servers/notices.hpp"
#include "auth/accounts_state.hpp"
#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"

namespace ql::commands {
namespace {

asio::awaitable<Reply> native_launcher_notices(Context context, NoArgs) {
  return run_account_job(context, [](auth::AccountsState& accounts) -> Reply {
    const auth::SessionsEnv& env = accounts.sessions().env();
    auto notices = servers::fetch_notices(*env.clients, *env.settings, env.settings->official_url);
    if (!notices) return fail(std::move(notices.error()));
    return nlohmann::json(servers::write_launcher_notices(*notices));
  });
}

}  // namespace

void register_notices_commands(Registry& r) {
  // A lost task answers the sign-in commands' sentence.
  r.add(
      async_command("native_launcher_notices", Owner::servers, kAuthLost, native_launcher_notices));
}

}  // namespace ql::commands
