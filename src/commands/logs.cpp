// Log commands: the launcher's log folders, the session history and the upload of the last
// session's logs.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_table.hpp"

namespace ql::commands {
namespace {

struct RecentSessionsArgs {
  std::string account_id;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("accountId", &RecentSessionsArgs::account_id),
                      arg("limit", &RecentSessionsArgs::limit)};
  }
};

}  // namespace

void register_logs_commands(Registry& r) {
  using enum Owner;
  r.add(sync_command("native_get_log_paths", launch));
  r.add(sync_command("native_open_log_folder", launch));
  r.add(async_command<RecentSessionsArgs>("native_recent_sessions", launch,
                                          "The session history task stopped unexpectedly."));
  r.add(
      async_command("native_upload_last_session", launch, "The upload task stopped unexpectedly."));
}

}  // namespace ql::commands
