// The changelist that a manifest's file name carries: its last number.
#pragma once

#include <cstdint>
#include <string_view>

namespace ql::install {

// The changelist in a manifest file name such as "Game_1.2.3.4567.manifest" (4567), or 0.
constexpr std::uint32_t changelist_from_manifest_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".manifest";
  if (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
  const auto dot = name.find_last_of("._-");
  const auto digits = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace ql::install
