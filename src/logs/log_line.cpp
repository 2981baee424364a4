/*
 * Escapes a message and frames it as one log line. Only the message is escaped: the time text goes
 * in as given, so it must hold no control characters.
 */
#include "logs/log_line.hpp"

namespace ql::logs {

std::string escape_log_text(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      // High half first: byte 0x1B gives the digits 1 and B, written as \x1B.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string timed_log_line(std::string_view time_text, std::string_view message) {
  std::string line;
  line.reserve(message.size() + time_text.size() + 4);
  line += '[';
  line += time_text;
  line += "] ";
  line += escape_log_text(message);
  line += '\n';
  return line;
}

}  // namespace ql::logs
