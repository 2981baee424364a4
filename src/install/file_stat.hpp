// Finding a folder's entry by name as the game's platform matches names (ignoring ASCII case).
// The facts of an entry come from platform/file_facts.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ql::install {

// The entry of `folder` named `name`, the exact spelling first, else any spelling that differs
// only in ASCII letter case (as names are matched on the game's platform).
std::optional<std::filesystem::path> find_child_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name);

}  // namespace ql::install
