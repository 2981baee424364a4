#include "shell/opener.hpp"

#include <cerrno>

#include "platform/posix/spawn.hpp"

namespace ql::shell {

std::expected<void, std::string> open_in_system(std::string_view target) {
  // A target that starts with "-" would be read as an option of the opener.
  if (target.empty() || target.front() == '-')
    return std::unexpected("Cannot open \"" + std::string(target) + "\".");
  // The handler runs on its own.
  auto started = platform::start_program({"xdg-open", std::string(target)});
  if (!started && started.error().code == ENOENT) {
    started = platform::start_program({"gio", "open", std::string(target)});
  }
  if (!started) return std::unexpected(started.error().message());
  return {};
}

std::expected<std::filesystem::path, std::string> containing_folder(std::string_view path) {
  std::filesystem::path item = std::filesystem::path(path).lexically_normal();
  if (!item.is_absolute()) return std::unexpected("The path must be absolute.");
  if (!item.has_filename() && item != item.root_path()) item = item.parent_path();
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(item, ec);
  if (ec || !std::filesystem::exists(status))
    return std::unexpected("Cannot reveal \"" + std::string(path) + "\": it does not exist.");
  return item.parent_path();
}

}  // namespace ql::shell
