#include "shell/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace ql::shell {
namespace {

int spawn(std::vector<std::string> argv, pid_t& pid) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  return ::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
}

}  // namespace

std::expected<void, std::string> open_in_system(std::string_view target) {
  // A target that starts with "-" would be read as an option of the opener.
  if (target.empty() || target.front() == '-')
    return std::unexpected("Cannot open \"" + std::string(target) + "\".");
  pid_t pid = 0;
  int rc = spawn({"xdg-open", std::string(target)}, pid);
  if (rc == ENOENT) rc = spawn({"gio", "open", std::string(target)}, pid);
  if (rc != 0)
    return std::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) +
                           ")");
  // The handler runs on its own; reap it when it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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
