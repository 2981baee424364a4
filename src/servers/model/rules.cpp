/*
 * Checks and normalises the values a server entry is made of: address, display name, realm name,
 * host key and id. An address takes the longest path: validate_server_address splits off scheme
 * and port and hands the host to parse_host, which recognises a domain, IPv4 or IPv6 host and
 * writes it back in one canonical spelling before the remaining rules are applied. Accepted values
 * come back as cleaned text, refusals as a sentence for the user. Other code compares addresses as
 * plain strings, so an address must have passed through validate_server_address before it is
 * stored or compared.
 */
#include "servers/model/rules.hpp"

#include <fmt/format.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/utf8.hpp"
#include "servers/model/text.hpp"

namespace ql::servers {
namespace {

using Fail = std::unexpected<std::string>;

Fail fail(std::string_view sentence) {
  return Fail(std::string(sentence));
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// ---- The host of an address, as the URL standard parses and serialises it -------------

struct Host {
  enum class Type { domain, ipv4, ipv6 } type = Type::domain;
  std::string text;  // serialised
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// Reads one part of an IPv4 host, where the prefix chooses the base: "0x10" is 16, "010" is 8 and
// "10" is 10. "08" is refused because 8 is not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  // Only a bare "0x" gets here, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Clamping keeps a long run of digits from wrapping round to a small number. The clamp lies
    // above 2^32, the largest limit parse_ipv4 applies, so such a part is still refused there.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // stays "too large"
  }
  return value;
}

// Gives one more part than there are separators, so the result is never empty and callers may use
// back() at once. Empty parts are kept; the views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host must be read as IPv4, by its last label alone. One trailing dot is
// ignored. A host that answers true here but does not parse as IPv4 is refused by parse_host, not
// treated as a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave over. "127.1" has two numbers, so the
  // last may be up to 2^24 - 1, and the result is 127 * 2^24 + 1, which is 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Parses the text between the brackets. Pieces are stored from the left as they are read; if "::"
// occurred, the ones after it are moved to the right end afterwards.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives a zero character, which matches no digit or separator, so the tests
  // below need no bounds check of their own.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one zero piece at once, and compress holds the index of the piece after
    // it.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex(at(p)) >= 0) {
      value = value * 16 + hex(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // step back and read them again. Four octets need two pieces, hence the limit of 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!(at(p) >= '0' && at(p) <= '9')) return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int n = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = n;
          } else if (ipv4_piece == 0) {
            // A leading zero is refused here, unlike in a plain IPv4 host, where it means octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + n;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that does not follow.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", piece is 3 and compress
    // is 2, so one swap exchanges address[7] with address[2], giving 1, six zeros, 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Starting best_len at 1 means a lone zero piece is written as "0". The strict comparison below
  // makes the first of equally long runs win, so an address has one spelling only.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one colon, so a second completes the "::"; a
      // run at the start has to write both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// RFC 3492 encoding of one label's code points (the part after "xn--").
std::optional<std::string> punycode(const std::u32string& input) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  // The ASCII characters come first, then each other character as a number that encodes its value
  // and position. For "bücher", out is "bcher-", delta starts as (0xFC - 0x80) * 6 = 744 and grows
  // to 745 on passing the "b", and 745 is written as "kva", giving "bcher-kva".
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    std::uint32_t m = 0x10FFFF;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Tests for overflow before the multiplication on the next line; a wrapped delta would encode
    // a different name.
    if ((m - n) > (0xFFFFFFFFu - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) ++delta;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (base - t)));
          q = (q - t) / (base - t);
        }
        out.push_back(digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Domain to ASCII: lower-cased, the ideographic full stops read as ".", labels with other than
// ASCII in their "xn--" form.
std::optional<std::string> domain_to_ascii(std::string_view decoded) {
  // The bytes may come from percent escapes: "%FF" is plain ASCII in the typed address and becomes
  // invalid only once decoded. The loop below dereferences each scalar untested, so bad input has
  // to stop here.
  if (!core::is_valid_utf8(decoded)) return std::nullopt;
  std::string lowered = unicode_lower(decoded);
  std::u32string label;
  std::string out;
  bool ascii_only = true;
  // Writes out the collected label and resets the state for the next one. Encoding is per label,
  // so in "bücher.example" only the first label gets the "xn--" form.
  auto flush = [&]() -> bool {
    if (ascii_only) {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
    } else {
      auto encoded = punycode(label);
      if (!encoded) return false;
      out += "xn--" + *encoded;
    }
    label.clear();
    ascii_only = true;
    return true;
  };
  for (std::size_t pos = 0; pos < lowered.size();) {
    const auto scalar = core::decode_utf8_at(lowered, pos);
    pos += scalar->length;
    char32_t c = scalar->code_point;
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
    if (c == '.') {
      if (!flush()) return std::nullopt;
      out.push_back('.');
      continue;
    }
    if (c >= 0x80) ascii_only = false;
    label.push_back(c);
  }
  // The last label has no dot after it to trigger the flush.
  if (!flush()) return std::nullopt;
  return out;
}

// Decodes once only. An incomplete or malformed escape keeps its "%", which parse_host then
// refuses, as it does a "%" produced by decoding "%25".
std::string percent_decode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<Host> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{Host::Type::ipv6, serialise_ipv6(*address), 0, *address};
  }
  // The order matters: escapes are decoded before the forbidden characters are looked for, so a
  // "%2F" is caught as the "/" it stands for.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    const std::uint32_t v = *ipv4;
    return Host{Host::Type::ipv4,
                fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255),
                v,
                {}};
  }
  return Host{Host::Type::domain, *ascii, 0, {}};
}

// Invalid UTF-8 counts as disallowed, as do white space and control characters anywhere in the
// text.
bool has_disallowed_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto scalar = core::decode_utf8_at(text, pos);
    if (!scalar) return true;
    pos += scalar->length;
    const char32_t c = scalar->code_point;
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c)) return true;
  }
  return false;
}

}  // namespace

std::string address_empty_sentence() {
  return fmt::format("Enter the server address, for example {}.", kExampleAddress);
}

std::string address_only_origin_sentence() {
  return fmt::format(
      "Use only the scheme, host and optional port, like {} or {}:8443 (no path, query, fragment "
      "or user name).",
      kExampleAddress, kExampleAddress);
}

// Returns scheme, host and any non-default port in canonical form, so giving the result back to
// this function yields the same text; validate_server_entry relies on that.
std::expected<std::string, std::string> validate_server_address(std::string_view input) {
  const std::string_view text = trim_white_space(input);
  if (text.empty()) return Fail(address_empty_sentence());
  if (count_chars(text, 300) > 300 || has_disallowed_char(text))
    return fail(kAddressDisallowedChars);
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail(kAddressNeedsScheme);
  const std::string scheme = core::ascii_lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail(kAddressBadScheme);
  std::string_view rest = text.substr(sep + 3);
  if (text.ends_with('/') && !rest.empty()) rest.remove_suffix(1);
  if (rest.empty()) return fail(kAddressNoHost);
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) {
    return Fail(address_only_origin_sentence());
  }
  // Host and optional port: the port follows the last ":" outside the brackets of an IPv6 host.
  std::string_view host_text = rest;
  std::optional<std::string_view> port_text;
  const std::size_t bracket = rest.rfind(']');
  const std::size_t colon = rest.rfind(':');
  // In "[::1]" the last colon lies inside the brackets and starts no port; in "[::1]:8443" it
  // comes after them.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host_text = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  // More than one colon without brackets is an IPv6 address written bare, where host and port
  // cannot be told apart.
  if (rest.front() != '[' && host_text.find(':') != std::string_view::npos) {
    return fail(kAddressInvalid);
  }
  std::optional<unsigned> port;
  if (port_text && !port_text->empty()) {
    unsigned value = 0;
    for (char c : *port_text) {
      if (c < '0' || c > '9') return fail(kAddressInvalid);
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Testing after each digit also keeps value from overflowing on a long port.
      if (value > 65535) return fail(kAddressInvalid);
    }
    const unsigned default_port = scheme == "https" ? 443 : 80;
    if (value != default_port) port = value;
  }
  const auto host = parse_host(host_text);
  if (!host) return fail(kAddressInvalid);
  if (port == 0u) return fail(kAddressBadPort);
  if (scheme == "http" && host->text != "localhost" && host->text != "127.0.0.1" &&
      host->text != "[::1]") {
    return fail(kAddressHttpOnlyLoopback);
  }
  if (host->type == Host::Type::ipv4) {
    const std::uint32_t first = host->ipv4 >> 24;
    if ((first >= 224 && first <= 239) || host->ipv4 == 0 || host->ipv4 == 0xFFFFFFFFu) {
      return fail(kAddressIpNotServer);
    }
  }
  if (host->type == Host::Type::ipv6) {
    const bool all_zero = host->ipv6 == std::array<std::uint16_t, 8>{};
    // The IPv6 counterparts: multicast starts with the byte ff, and "::" is the unspecified
    // address.
    if ((host->ipv6[0] >> 8) == 0xFF || all_zero) return fail(kAddressIpNotServer);
  }
  if (host->type == Host::Type::domain && !is_valid_host_name(host->text)) {
    return fail(kAddressBadHostName);
  }
  std::string out = scheme + "://" + host->text;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

// Expects lower-case ASCII, as parse_host produces. A trailing dot leaves an empty last label, so
// "example.com." is refused.
bool is_valid_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (auto label : split(text, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!is_id_char(c)) return false;
    }
  }
  return true;
}

bool is_official_address(std::string_view address, std::string_view official_url) {
  const auto official = validate_server_address(official_url);
  // An official URL that is invalid or uses plain http matches nothing, so no address is then
  // taken for the official one.
  if (!official || official->starts_with("http://")) return false;
  return address == *official;
}

// Unlike the realm name, a display name may contain spaces inside and characters of any script;
// only invalid UTF-8, control characters and excess length are refused.
std::expected<std::string, std::string> validate_server_name(std::string_view input) {
  const std::string_view name = trim_white_space(input);
  if (name.empty()) return fail(kNameEmpty);
  if (count_chars(name, 40) > 40) return fail(kNameTooLong);
  for (std::size_t pos = 0; pos < name.size();) {
    const auto scalar = core::decode_utf8_at(name, pos);
    if (!scalar) return fail(kNameDisallowedChars);
    pos += scalar->length;
    const char32_t c = scalar->code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail(kNameDisallowedChars);
  }
  return std::string(name);
}

std::expected<std::string, std::string> validate_realm_name(std::string_view input) {
  const std::string_view name = trim_white_space(input);
  // Counting bytes equals counting characters here, since the loop below admits ASCII only.
  // Upper-case letters are refused, not converted.
  if (name.size() < 3 || name.size() > 24) return fail(kRealmNameRule);
  for (char c : name) {
    if (!is_id_char(c)) return fail(kRealmNameRule);
  }
  return std::string(name);
}

// Checks the form only: length and an alphabet that covers both common Base64 variants. The key is
// not decoded.
std::expected<std::string, std::string> check_realm_host_key(std::string_view input) {
  const std::string_view key = trim_white_space(input);
  if (key.size() < 16 || key.size() > 512) return fail(kHostKeyRefused);
  for (char c : key) {
    if (!core::is_ascii_letter_or_digit(c) &&
        std::string_view("+-/=_").find(c) == std::string_view::npos)
      return fail(kHostKeyRefused);
  }
  return std::string(key);
}

std::string host_key_fingerprint(std::string_view key) {
  // Up to 16 characters the two halves would meet or overlap, so the key is shown whole. Cutting
  // by bytes cannot split a character, because keys accepted by check_realm_host_key are ASCII.
  if (key.size() <= 16) return std::string(key);
  return fmt::format("{}\u2026{}", key.substr(0, 8), key.substr(key.size() - 8));
}

bool is_valid_stored_id(std::string_view id) {
  // The official id is refused so that no stored entry can stand in its place.
  if (id.empty() || id.size() > 40 || id == kOfficialServerId) return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

std::expected<std::optional<backend::BackendTarget>, std::string> validate_server_entry(
    const ServerEntry& entry, std::string_view official_url) {
  // This is success with an empty optional: official and realm entries are not errors, they simply
  // have no custom target.
  if (entry.kind != ServerKind::local) return std::nullopt;
  if (!is_valid_stored_id(entry.id)) return fail(kEntryInvalidId);
  const std::string url = entry.backend_url.value_or("");
  const auto normalised = validate_server_address(url);
  if (!normalised || *normalised != url) return fail(kEntryInvalidAddress);
  if (is_official_address(url, official_url)) return fail(kOfficialAddress);
  return backend::BackendTarget::custom_server(entry.id, url);
}

}  // namespace ql::servers
