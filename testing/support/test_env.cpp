// Linked into every test executable: before any test runs, HOME and the XDG folders (and, on
// Windows, APPDATA and LOCALAPPDATA) point at a fresh temporary folder, so no test ever reads
// or writes the developer's own files. The folder is removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/support/temp_dir.hpp"

namespace {

void set_env(const char* name, const std::filesystem::path& value) {
#ifdef _WIN32
  _putenv_s(name, value.string().c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

struct IsolatedHome {
  ql::testing::TempDir root{"ql-home"};
  IsolatedHome() {
    const auto& r = root.path();
    for (const char* sub :
         {"home", "config", "data", "cache", "state", "runtime", "appdata", "localappdata"}) {
      std::filesystem::create_directories(r / sub);
    }
    std::filesystem::permissions(r / "runtime", std::filesystem::perms::owner_all);
    set_env("HOME", r / "home");
    set_env("XDG_CONFIG_HOME", r / "config");
    set_env("XDG_DATA_HOME", r / "data");
    set_env("XDG_CACHE_HOME", r / "cache");
    set_env("XDG_STATE_HOME", r / "state");
    set_env("XDG_RUNTIME_DIR", r / "runtime");
#ifdef _WIN32
    set_env("APPDATA", r / "appdata");
    set_env("LOCALAPPDATA", r / "localappdata");
#else
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
#endif
  }
};

const IsolatedHome isolated_home;

}  // namespace
