/*
 * Redacts one event message and sends the same line first to the launch session's log, then to the
 * co-op session's capped file.
 */
#include "coop/session/session_log.hpp"

#include <algorithm>
#include <string>

#include "logs/launcher_log.hpp"
#include "logs/log_line.hpp"
#include "logs/redacted_line.hpp"
#include "platform/file.hpp"

namespace ql::coop {

void write_redacted_log_line(logs::SessionLogState& state,
                             const std::shared_ptr<CoopSessionLog>& log, std::string_view source,
                             std::string_view message) {
  const std::string line = logs::redact_log_line(source, message);
  logs::append_current_session_log(state, line);
  if (!log) return;

  // Held until return, so threads cannot interleave between cap check, write and count.
  auto file = log->file().lock();
  if (file.marked() || file->bytes_written >= kCoopSessionLogCap) return;
  const std::string text = logs::escape_log_text(line) + '\n';
  // The last line is cut to fit: with 10 bytes left, a 30-byte text writes 10.
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(kCoopSessionLogCap - file->bytes_written, text.size()));
  // A failed write is dropped and not counted; the next line tries again.
  if (!file->file.write_all(std::string_view(text).substr(0, n))) return;
  file->bytes_written += n;
}

}  // namespace ql::coop
