/*
 * Splits a query into pairs before decoding them, so an escaped separator stays inside its value:
 * "a=1%262&b" gives ("a", "1&2") and ("b", ""). Order and duplicate names are kept, and empty
 * pieces are skipped.
 */
#include "auth/form_query.hpp"

#include "core/utf8.hpp"

namespace ql::auth {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Each escape is decoded once: "%2541" gives 2 * 16 + 5 = 37, a "%", and the "41" after it
      // is copied, leaving "%41".
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Converted only when all bytes are gathered, since a character such as "%C3%A9" spans two
  // escapes.
  return core::utf8_lossy(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    pairs.emplace_back(
        decode_component(piece.substr(0, eq)),
        eq == std::string_view::npos ? std::string{} : decode_component(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace ql::auth
