// Co-op event lines: any message gives one line of at most 2,048 characters, with no line
// break, in which no word still carries a sensitive name unredacted.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "logs/redacted_line.hpp"

namespace {

bool carries_secret_name(std::string word) {
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view name :
       {"ticket", "capability", "token", "challenge", "secret", "signature", "password"}) {
    if (word.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string line = ql::logs::redact_log_line("transport", message);
  std::size_t chars = 0;
  for (const unsigned char c : line) chars += (c & 0xC0) != 0x80;
  if (chars > 2048 || line.find('\n') != std::string::npos) std::abort();
  // The last word may be cut short by the line limit; every other one is whole.
  const bool cut = line.size() >= 2048;
  std::istringstream words(line);
  std::string word, next;
  words >> word;
  while (words >> next) {
    if (carries_secret_name(word) && word != "[redacted]" && !word.ends_with("=[redacted]")) {
      std::abort();
    }
    word = next;
  }
  if (!cut && carries_secret_name(word) && word != "[redacted]" && !word.ends_with("=[redacted]")) {
    std::abort();
  }
  return 0;
}
