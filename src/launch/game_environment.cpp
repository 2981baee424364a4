#include "launch/game_environment.hpp"

#include <algorithm>
#include <array>

#include "core/ascii_case.hpp"

// The process environment, declared with the C linkage <unistd.h> gives it.
extern "C" char** environ;

namespace ql::launch {
namespace {

constexpr std::array<std::string_view, 4> kOwnedNames = {
    "VELMORA_RUNTIME_PROFILE", "VELMORA_BACKEND_URL", "VELMORA_ALLOW_DAMAGE_DEBUG",
    "VELMORA_DEBUG_DAMAGE_MULTIPLIER"};

GameEnvironmentEntry entry(std::string_view name, std::string_view value) {
  return {.sort_key = core::ascii_lower(name),
          .text = std::string(name) + "=" + std::string(value)};
}

}  // namespace

std::optional<GameEnvironmentEntry> filter_game_environment(std::string_view name,
                                                            std::string_view value) {
  for (const auto owned : kOwnedNames) {
    if (core::equal_ignoring_ascii_case(name, owned)) return std::nullopt;
  }
  return entry(name, value);
}

std::vector<std::string> game_environment(const std::vector<std::string>& inherited,
                                          std::string_view runtime_profile,
                                          const std::optional<std::string>& backend_url) {
  std::vector<GameEnvironmentEntry> entries;
  for (const auto& variable : inherited) {
    // Windows keeps per-drive folders under names that begin with "=".
    const auto equals = variable.find('=', 1);
    if (equals == std::string::npos) continue;
    const std::string_view text = variable;
    if (auto kept = filter_game_environment(text.substr(0, equals), text.substr(equals + 1))) {
      entries.push_back(std::move(*kept));
    }
  }
  entries.push_back(entry("VELMORA_RUNTIME_PROFILE", runtime_profile));
  if (backend_url) entries.push_back(entry("VELMORA_BACKEND_URL", *backend_url));
  std::ranges::stable_sort(entries, {}, &GameEnvironmentEntry::sort_key);
  std::vector<std::string> block;
  block.reserve(entries.size());
  for (auto& e : entries) block.push_back(std::move(e.text));
  return block;
}

std::vector<std::string> launcher_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace ql::launch
