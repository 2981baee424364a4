/*
 * Converts between bytes and base64 text, six bits to a digit. Both decoders first settle length
 * and padding in their own way, then share decode_digits, which gathers digit values into bytes;
 * the encoder goes the other way in groups of three bytes and writes the standard alphabet only.
 */
#include "core/base64.hpp"

namespace ql::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum class Alphabet { standard, url };

int digit_value(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (alphabet == Alphabet::standard ? '+' : '-')) return 62;
  if (c == (alphabet == Alphabet::standard ? '/' : '_')) return 63;
  // Padding signs and the other alphabet's two signs end here too, so "=" anywhere but in the
  // stripped end fails the decoding.
  return -1;
}

// The bytes of base64 digits without padding; the unused bits of the last digit must be zero.
std::optional<std::vector<std::uint8_t>> decode_digits(std::string_view digits, Alphabet alphabet) {
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : digits) {
    const int v = digit_value(c, alphabet);
    if (v < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Keeps only the bits not yet written. For "TQ" the values 19 and 16 make 1232; its upper
      // eight bits give 77 and the four left over are zero. "TR" would leave 1 and be refused
      // below.
      accumulator &= (1u << bits) - 1;
    }
  }
  if (accumulator != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // An empty text passes and decodes to no bytes, which is not a failure.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  return decode_digits(text.substr(0, text.size() - padding), Alphabet::standard);
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  // One leftover digit holds six bits, too few for a byte. A lone "A" has the value 0 and would
  // otherwise pass the check for leftover bits.
  if (text.size() % 4 == 1) return std::nullopt;
  return decode_digits(text, Alphabet::url);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: the single byte 77 gives the digits 19 and 16, hence
    // "TQ==".
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace ql::core
