// Known folders. Windows: the Roaming and Local AppData known folders. Linux: $XDG_CONFIG_HOME
// and $XDG_DATA_HOME (with the usual fallbacks under $HOME). On both, APPDATA and LOCALAPPDATA
// win where they are set, so tests can point the launcher at a temporary folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/os_error.hpp"

namespace ql::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Roaming application data (Windows FOLDERID_RoamingAppData).
  [[nodiscard]] virtual std::expected<std::filesystem::path, OsError> roaming_app_data() const = 0;
  // Local application data (Windows FOLDERID_LocalAppData).
  [[nodiscard]] virtual std::expected<std::filesystem::path, OsError> local_app_data() const = 0;
};

// The real folders of the current user.
std::unique_ptr<KnownFolders> system_known_folders();

}  // namespace ql::platform
