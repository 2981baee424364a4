// Whether the launcher's own update must wait, and why: it restarts the launcher, which would
// pause a game download, close the game or end the realm's servers.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace ql::runtime {

inline constexpr std::string_view kHoldForDownload =
    "Installs after the game download finishes: installing restarts the launcher, which pauses "
    "the download.";
inline constexpr std::string_view kHoldForGame =
    "Installs after you close the game: installing restarts the launcher, which closes the game.";
inline constexpr std::string_view kHoldForHosting =
    "Installs after you stop hosting: installing restarts the launcher, which ends your realm's "
    "servers.";

// The three questions; an empty one counts as "no".
struct UpdateHoldQuestions {
  // The game runs (a failed check counts as not running).
  std::function<bool()> game_process_running;
  // The realm host runs or a player-hosted co-op session is registered.
  std::function<bool()> is_hosting_active;
  // A game download or repair job runs or is pausing.
  std::function<bool()> install_job_running;
};

// Every question is asked, in the order above, before the answer is chosen; none: the update
// may install now.
std::optional<std::string_view> launcher_update_hold_reason(const UpdateHoldQuestions& questions);

}  // namespace ql::runtime
