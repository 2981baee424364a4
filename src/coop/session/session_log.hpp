// A co-op session's own log: the open file every thread of the session writes its event lines
// to, redacted and capped at 4 MiB, each line written to the current launch session's
// launcher.log as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/marked_lock.hpp"
#include "logs/session_log_state.hpp"
#include "platform/file.hpp"

namespace ql::coop {

// The co-op session's own log: the open file and the bytes written to it so far (the opener
// starts the count at the length of the header it wrote). Shared by every thread of the session.
class CoopSessionLog {
 public:
  struct Open {
    platform::File file;  // open for writing
    std::uint64_t bytes_written = 0;
  };
  CoopSessionLog(platform::File file, std::uint64_t bytes_written)
      : file_(Open{std::move(file), bytes_written}) {}
  CoopSessionLog(const CoopSessionLog&) = delete;
  CoopSessionLog& operator=(const CoopSessionLog&) = delete;

  core::MarkedLock<Open>& file() { return file_; }

 private:
  core::MarkedLock<Open> file_;
};

inline constexpr std::uint64_t kCoopSessionLogCap = 4 * 1024 * 1024;
inline constexpr char kLauncherSource[] = "launcher";
inline constexpr char kTransportSource[] = "transport";

// Writes the event's line (logs::redact_log_line) to the current session's launcher.log (when
// one is current) and to the session's own log, never past the 4 MiB cap; nothing is reported.
void write_redacted_log_line(logs::SessionLogState& state,
                             const std::shared_ptr<CoopSessionLog>& log, std::string_view source,
                             std::string_view message);

}  // namespace ql::coop
