// Co-op event lines: every event of the co-op code becomes one line, cut to size and cleaned of
// sensitive values, written to the current session's launcher.log and to the co-op session's
// own log, which is capped at 4 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/marked_lock.hpp"
#include "launch/logs/session_log_state.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::launch::logs {

// The co-op session's own log: the open file and the bytes written to it so far (the opener
// starts the count at the length of the header it wrote). Shared by every thread of the session.
class CoopSessionLog {
 public:
  struct File {
    platform::UniqueFd fd;  // open for writing
    std::uint64_t bytes_written = 0;
  };
  // Takes ownership of `fd`.
  CoopSessionLog(int fd, std::uint64_t bytes_written)
      : file_(File{platform::UniqueFd(fd), bytes_written}) {}
  CoopSessionLog(const CoopSessionLog&) = delete;
  CoopSessionLog& operator=(const CoopSessionLog&) = delete;

  core::MarkedLock<File>& file() { return file_; }

 private:
  core::MarkedLock<File> file_;
};

inline constexpr std::uint64_t kCoopSessionLogCap = 4 * 1024 * 1024;
inline constexpr char kLauncherSource[] = "launcher";
inline constexpr char kTransportSource[] = "transport";

// The line for one event: "[" source "] " message, the message cut to 4,096 characters, runs of
// white space collapsed to one space, sensitive values redacted, the line cut at 2,048 bytes.
//
// A word whose ASCII-lower-cased form contains ticket, capability, token, challenge, secret,
// signature, password or auth_password becomes "[redacted]", or "key=[redacted]" when it holds
// "=". Beyond that, the value that follows a label is redacted too: after a word ending in one
// of those names (optionally with ":"), or "key=" with nothing after the "=", or an HTTP
// credential label (Authorization:, Proxy-Authorization:, Cookie:, Set-Cookie:, Bearer), the
// next word becomes "[redacted]"; a credential scheme there (Bearer, Basic, Digest, Negotiate)
// hides the word after it as well.
std::string redact_log_line(std::string_view source, std::string_view message);

// The words of one line, joined by single spaces, with sensitive values redacted by the rules
// above; the text is cut to `limit` characters once it reaches `limit` bytes. `redacted` tells
// whether any word was hidden.
struct RedactedText {
  std::string text;
  bool redacted = false;
};
RedactedText redact_sensitive_words(std::string_view line,
                                    std::size_t limit = std::string_view::npos);

// Writes the event's line to the current session's launcher.log (when one is current) and to
// the session's own log, never past the 4 MiB cap; nothing is reported.
void write_redacted_log_line(SessionLogState& state, const std::shared_ptr<CoopSessionLog>& log,
                             std::string_view source, std::string_view message);

}  // namespace ql::launch::logs
