/*
 * Puts three yes-or-no questions to the caller's functions and turns the answers into at most one
 * reason to wait.
 */
#include "runtime/update_hold.hpp"

namespace ql::runtime {

namespace {

// Calling an empty std::function would throw.
bool ask(const std::function<bool()>& question) {
  return question ? question() : false;
}

}  // namespace

std::optional<std::string_view> launcher_update_hold_reason(const UpdateHoldQuestions& questions) {
  const bool game = ask(questions.game_process_running);
  const bool hosting = ask(questions.is_hosting_active);
  const bool install = ask(questions.install_job_running);
  // When several hold, the download's reason wins, then the game's.
  if (install) return kHoldForDownload;
  if (game) return kHoldForGame;
  if (hosting) return kHoldForHosting;
  return std::nullopt;
}

}  // namespace ql::runtime
