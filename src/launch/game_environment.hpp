// The game's environment: the launcher's own, without the variables the launcher owns, plus
// the runtime profile and, for a local server, its address; sorted by lower-case name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::launch {

// One variable of the game's block: its sort key (the name in lower case) and "name=value".
struct GameEnvironmentEntry {
  std::string sort_key;
  std::string text;
};

// None for a variable the launcher owns (VELMORA_RUNTIME_PROFILE, VELMORA_BACKEND_URL,
// VELMORA_ALLOW_DAMAGE_DEBUG, VELMORA_DEBUG_DAMAGE_MULTIPLIER, in any case), else the entry
// with the name as it was inherited.
std::optional<GameEnvironmentEntry> filter_game_environment(std::string_view name,
                                                            std::string_view value);

// The whole environment from the inherited "name=value" entries (an entry without "=" is
// dropped), stably sorted byte-wise by lower-case name.
std::vector<std::string> game_environment(const std::vector<std::string>& inherited,
                                          std::string_view runtime_profile,
                                          const std::optional<std::string>& backend_url);

// This process's environment as "name=value" entries.
std::vector<std::string> launcher_environment();

}  // namespace ql::launch
