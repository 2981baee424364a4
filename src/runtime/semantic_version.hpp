// Semantic versions as the launcher compares them: build metadata ignored, pre-release
// identifiers kept as text without validation, leading zeros allowed.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::runtime {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Absent for a release; else the identifiers between the dots (empty ones included).
  std::optional<std::vector<std::string>> pre_release;
};

// None for anything but "<digits>.<digits>.<digits>" with an optional "-<pre-release>" (not
// empty) and "+<anything>" (dropped); each number must fit 64 bits.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence of Semantic Versioning 2.0.0. Numeric identifiers compare by value, so "01" and
// "1" are equal here.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// The launcher at `launcher_version` may use something that needs at least `minimum`: false when
// either does not parse. Numeric pre-release identifiers spelled differently but of equal value
// ("01" and "1") do not count as at least.
bool meets_minimum_version(std::string_view launcher_version, std::string_view minimum);

// Only a version strictly greater than the running one is newer; a text that does not parse is
// never newer.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace ql::runtime
