// Redacted event lines: an event becomes one line, cut to size and cleaned of sensitive values,
// before it is written to a log that may leave the machine (launcher.log, a co-op session's log,
// an uploaded log).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ql::logs {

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

}  // namespace ql::logs
