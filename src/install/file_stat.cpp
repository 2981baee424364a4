/*
 * Looks a name up in a folder by its exact spelling, then by comparing lowercased entry names.
 */
#include "install/file_stat.hpp"

#include <string>

#include "core/ascii_case.hpp"

namespace ql::install {

std::optional<std::filesystem::path> find_child_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exact = folder / std::string(name);
  // symlink_status does not follow links, so a dangling link still counts as found.
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  const std::string wanted = core::ascii_lower(name);
  // A listing error ends the scan as no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (core::ascii_lower(it->path().filename().string()) == wanted) return it->path();
  }
  return std::nullopt;
}

}  // namespace ql::install
