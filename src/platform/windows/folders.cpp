/*
 * Finds the user's roaming and local application data folders, taking an absolute path from the
 * environment first and asking the shell only when there is none.
 */
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <optional>

#include "platform/folders.hpp"

namespace ql::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value would shift with the current directory, so it counts as unset: `C:\data` is
  // taken, `data` and `\data` are not.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> known_folder(const KNOWNFOLDERID& id,
                                                                         const wchar_t* env_name) {
  if (auto p = absolute_env(env_name)) return *p;
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    if (raw != nullptr) CoTaskMemFree(raw);
    // Keeps the low 16 bits of the HRESULT: 0x80070002 becomes Win32 error 2.
    return std::unexpected(os_error_from_code(static_cast<int>(HRESULT_CODE(hr))));
  }
  std::filesystem::path path(raw);
  // `path` holds its own copy of the text by now, so the shell's buffer can go.
  CoTaskMemFree(raw);
  return path;
}

class WindowsFolders final : public KnownFolders {
 public:
  std::expected<std::filesystem::path, OsError> roaming_app_data() const override {
    return known_folder(FOLDERID_RoamingAppData, L"APPDATA");
  }
  std::expected<std::filesystem::path, OsError> local_app_data() const override {
    return known_folder(FOLDERID_LocalAppData, L"LOCALAPPDATA");
  }
};

}  // namespace

std::unique_ptr<KnownFolders> system_known_folders() {
  return std::make_unique<WindowsFolders>();
}

}  // namespace ql::platform
