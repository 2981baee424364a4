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

}  // namespace ql::shell
