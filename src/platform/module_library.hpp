// A shared library loaded only when its bytes are the ones a signed list names. The file is
// opened once, its SHA-256 is taken from that open file, and the system loads that same open
// file, so a file put in its place after the check is never loaded. The library's name comes
// from outside (a signed manifest): it must be a relative name without "..".
//
// Linux: open without following a link at the end, hash the descriptor, dlopen
// /proc/self/fd/<n>. Windows: the Win32 layer's LoadLibraryExW form.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ql::platform {

enum class ModuleLoadFailure {
  unsafe_name,      // absolute, or holding ".."
  missing,          // no regular file there
  digest_mismatch,  // the bytes differ from the signed digest
  load_failed,      // the system refused the file (detail says why)
};

struct ModuleLoadError {
  ModuleLoadFailure kind = ModuleLoadFailure::load_failed;
  std::string detail;  // for diagnostics only
};

// What the load checks the file against.
struct ModuleExpectation {
  // 64 hexadecimal digits, either case.
  std::string_view sha256;
  // Runs after the check and before the load (tests put another file in place here).
  std::function<void()> after_check = {};
};

// A loaded library; dropping it unloads it.
class ModuleLibrary {
 public:
  ModuleLibrary() = default;
  ModuleLibrary(ModuleLibrary&& other) noexcept;
  ModuleLibrary& operator=(ModuleLibrary&& other) noexcept;
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;
  ~ModuleLibrary();

  explicit operator bool() const { return handle_ != nullptr; }

  // Loads `folder` / `name` when its bytes have the expected digest.
  [[nodiscard]] static std::expected<ModuleLibrary, ModuleLoadError> load_verified(
      const std::filesystem::path& folder, const std::filesystem::path& name,
      const ModuleExpectation& expect);

  // The address of an exported symbol; null when the library has none of that name.
  [[nodiscard]] void* symbol(const char* name) const;

 private:
  explicit ModuleLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Whether a name from outside may be joined to a trusted folder: not empty, not absolute (no
// root or drive either), and no ".." part.
bool is_contained_module_name(const std::filesystem::path& name);

}  // namespace ql::platform
