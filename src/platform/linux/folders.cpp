/*
 * Derives the per-user roaming and local data folders from environment variables, read again on
 * each call, without checking that the folders exist or creating them.
 */
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/folders.hpp"

namespace ql::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value counts as unset, because its meaning would shift with the working directory;
  // resolve() then tries its next variable.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// APPDATA/LOCALAPPDATA win where set; then the XDG variable; then the XDG default under HOME.
[[nodiscard]] std::expected<std::filesystem::path, OsError> resolve(const char* windows_name,
                                                                    const char* xdg_name,
                                                                    const char* home_relative) {
  if (auto p = absolute_env(windows_name)) return *p;
  if (auto p = absolute_env(xdg_name)) return *p;
  // With just HOME=/home/u set, roaming_app_data() gives /home/u/.config and local_app_data()
  // gives /home/u/.local/share; with no absolute HOME either, the result is ENOENT.
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::unexpected(OsError{ENOENT, "the home folder is not known"});
}

class XdgFolders final : public KnownFolders {
 public:
  std::expected<std::filesystem::path, OsError> roaming_app_data() const override {
    return resolve("APPDATA", "XDG_CONFIG_HOME", ".config");
  }
  std::expected<std::filesystem::path, OsError> local_app_data() const override {
    return resolve("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
  }
};

}  // namespace

std::unique_ptr<KnownFolders> system_known_folders() {
  return std::make_unique<XdgFolders>();
}

}  // namespace ql::platform
