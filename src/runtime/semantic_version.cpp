/*
 * Parses version texts into number triples plus pre-release identifiers and orders them. Both
 * public predicates parse their two texts first and answer false if either fails, then rank the
 * results through one shared comparison. A flag in that comparison decides what happens when two
 * numeric identifiers have the same value but different spelling: plain precedence passes over
 * them, the minimum check refuses them. The functions keep no state between calls.
 */
#include "runtime/semantic_version.hpp"

#include <charconv>

namespace ql::runtime {

namespace {

// The end check refuses trailing characters, so "1a" gives none; so do a sign, an empty text and a
// value above 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. At the
// last part `at` is npos, and substr cuts the oversized length to what is left.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Numeric identifiers first by value; text identifiers byte by byte; numeric below text.
// `strict_numeric_equality`: equal values spelled differently are unordered (reported as less).
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b,
                                         bool spelled_equal_is_less) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    const auto na = decimal(a[i]);
    const auto nb = decimal(b[i]);
    if (na && nb) {
      // Reached only by spellings such as "01" and "1", since identical texts were skipped above.
      if (*na == *nb) {
        if (spelled_equal_is_less) return std::strong_ordering::less;
        continue;
      }
      return *na <=> *nb;
    }
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a[i].compare(b[i]) < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // With a common beginning the longer list ranks higher: "alpha" is below "alpha.1".
  return a.size() <=> b.size();
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b,
                             bool spelled_equal_is_less) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.2.0 is greater than 1.2.0-rc.1.
  if (!a.pre_release && !b.pre_release) return std::strong_ordering::equal;
  if (!a.pre_release) return std::strong_ordering::greater;
  if (!b.pre_release) return std::strong_ordering::less;
  return compare_identifiers(*a.pre_release, *b.pre_release, spelled_equal_is_less);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build metadata goes first, so that a dash inside it, as in "1.0.0+a-b", does not start a
  // pre-release.
  text = text.substr(0, text.find('+'));
  SemanticVersion out;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (dash + 1 == text.size()) return std::nullopt;
    out.pre_release = split(text.substr(dash + 1), '.');
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = decimal(core[0]);
  const auto minor = decimal(core[1]);
  const auto patch = decimal(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  return compare(a, b, false);
}

bool meets_minimum_version(std::string_view launcher_version, std::string_view minimum) {
  const auto launcher = parse_semantic_version(launcher_version);
  const auto needed = parse_semantic_version(minimum);
  if (!launcher || !needed) return false;
  // With the flag set, "1.0.0-rc.01" against a minimum of "1.0.0-rc.1" compares as less, so the
  // answer is false.
  return compare(*launcher, *needed, true) >= 0;
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  const auto a = parse_semantic_version(candidate);
  const auto b = parse_semantic_version(running);
  if (!a || !b) return false;
  return compare_versions(*a, *b) > 0;
}

}  // namespace ql::runtime
