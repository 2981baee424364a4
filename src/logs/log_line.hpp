// The one shape of a line in every log file the launcher writes (launcher.log, launcher-exit.log,
// realm-host.log, a co-op session's own log): "[" time text "] " message LF, where the message
// carries no control character of its own. Texts from outside (a display name, a server's
// answer) can then never start a line of their own: CR is written as \r, LF as \n and every
// other control character (below 0x20, and 0x7F) as \xNN with two upper-case hex digits; all
// other bytes pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace ql::logs {

std::string escape_log_text(std::string_view text);

// "[" time "] " escaped message LF.
std::string timed_log_line(std::string_view time_text, std::string_view message);

}  // namespace ql::logs
