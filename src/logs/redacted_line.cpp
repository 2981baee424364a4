/*
 * Cleans a log line word by word: the text is split at Unicode white space, each word is compared
 * in lower case with the name tables, and a counter carries the decision to hide over to the next
 * word. redact_log_line shortens the message, puts the source in front and passes the whole line
 * on, so the source is redacted by the same rules.
 */
#include "logs/redacted_line.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "core/ascii_case.hpp"

namespace ql::logs {

using core::ascii_lower;
namespace {

constexpr std::size_t kMessageLimitChars = 4096;
constexpr std::size_t kLineLimit = 2048;

// Searched for anywhere inside a lower-cased word, so entries must be lower case.
constexpr std::array<std::string_view, 8> kSensitiveWords = {
    "ticket", "capability", "token",    "challenge",
    "secret", "signature",  "password", "auth_password"};
// Compared with a whole word or a whole key, unlike the list above: "cookies" stays visible.
constexpr std::array<std::string_view, 5> kCredentialLabels = {
    "authorization", "proxy-authorization", "cookie", "set-cookie", "bearer"};
constexpr std::array<std::string_view, 4> kCredentialSchemes = {"bearer", "basic", "digest",
                                                                "negotiate"};

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The byte length of the first `limit` characters (UTF-8 scalar values) of `text`.
std::size_t prefix_of_chars(std::string_view text, std::size_t limit) {
  // Only bytes that begin a character are counted, so valid UTF-8 is not cut inside a character.
  // For "aéb" and a limit of 2, the bytes at 0 and 1 are counted, the one at 2 is skipped and the
  // length is 3.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (chars == limit) return i;
    ++chars;
  }
  return text.size();
}

// The length in bytes of the Unicode white-space character at text[i], or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  // A read past the end gives 0, which matches no white space, so a sequence cut short at the end
  // counts as ordinary text.
  const auto b = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  const unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned d = b(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The words are views into `text`, which must outlive them. A run of white space, also at either
// end, yields no empty word.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t ws = white_space_at(text, i); ws > 0) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += ws;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool contains_sensitive(std::string_view lower) {
  return std::ranges::any_of(kSensitiveWords,
                             [&](std::string_view w) { return lower.find(w) != lower.npos; });
}

bool is_one_of(std::string_view lower, std::span<const std::string_view> names) {
  return std::ranges::find(names, lower) != names.end();
}

// Whether the word names a value that follows it ("token", "sessionToken:", "Authorization:").
bool is_label(std::string_view lower) {
  // Only one closing colon is dropped. A sensitive name must end the word to make it a label:
  // "token_count" is hidden itself, but the word after it stays.
  if (lower.ends_with(':')) lower.remove_suffix(1);
  if (lower.empty()) return false;
  return is_one_of(lower, kCredentialLabels) ||
         std::ranges::any_of(kSensitiveWords,
                             [&](std::string_view w) { return lower.ends_with(w); });
}

}  // namespace

// For example, "Authorization: Bearer abc ok" becomes "Authorization: [redacted] [redacted] ok":
// the label hides "Bearer", and that scheme in turn hides "abc".
RedactedText redact_sensitive_words(std::string_view line, std::size_t limit) {
  RedactedText result;
  std::string& out = result.text;
  int hide_next = 0;  // how many of the following words are a label's value
  for (const std::string_view word : split_words(line)) {
    if (!out.empty()) out += ' ';
    const std::string lower = ascii_lower(word);
    const std::size_t eq = word.find('=');
    // Tested before anything else, so a label's value is hidden whatever it looks like.
    if (hide_next > 0) {
      --hide_next;
      out += "[redacted]";
      result.redacted = true;
      if (is_one_of(lower, kCredentialSchemes)) hide_next = 1;
    } else if (contains_sensitive(lower) ||
               (eq != word.npos && is_one_of(lower.substr(0, eq), kCredentialLabels))) {
      result.redacted = true;
      if (eq == word.npos) {
        out += "[redacted]";
        if (is_label(lower)) hide_next = 1;
      } else {
        out += word.substr(0, eq);
        out += "=[redacted]";
        const std::string_view value = std::string_view(lower).substr(eq + 1);
        // An empty value or a bare scheme means the secret is still to come: "token= abc" hides
        // "abc" too, while "token=abc def" leaves "def" readable.
        if (value.empty() || is_one_of(value, kCredentialSchemes)) hide_next = 1;
      }
    } else {
      out += word;
      // Sensitive names took the branch above, so only credential labels match here; the label
      // stays readable and its value is hidden.
      if (eq == word.npos && is_label(lower)) hide_next = 1;
    }
    if (out.size() >= limit) {
      out.resize(prefix_of_chars(out, limit));
      break;
    }
  }
  return result;
}

std::string redact_log_line(std::string_view source, std::string_view message) {
  // Cut before splitting, so a very long message costs a bounded amount of work.
  message = message.substr(0, prefix_of_chars(message, kMessageLimitChars));
  std::string line = "[";
  line += source;
  line += "] ";
  line += message;
  return redact_sensitive_words(line, kLineLimit).text;
}

}  // namespace ql::logs
