// The verified module loader on Windows. The file is opened once with read sharing only, so
// nobody may write, rename or remove it while the handle is open; its SHA-256 is read through that
// handle, and LoadLibraryExW loads the file at the same full path before the handle closes. The
// loader searches only the module's own folder and System32 for its dependencies.
#include "platform/module_library.hpp"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "platform/digest_text.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/file_io.hpp"
#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

constexpr DWORD kModuleSearchFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr std::size_t kSha256Bytes = 32;

std::unexpected<ModuleLoadError> refuse(ModuleLoadFailure kind, std::string detail) {
  return std::unexpected(ModuleLoadError{kind, std::move(detail)});
}

class HashAlgorithm {
 public:
  HashAlgorithm() = default;
  HashAlgorithm(const HashAlgorithm&) = delete;
  HashAlgorithm& operator=(const HashAlgorithm&) = delete;
  ~HashAlgorithm() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  bool open() {
    return BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
           BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) == 0;
  }
  bool add(const unsigned char* data, std::size_t size) {
    return BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0) == 0;
  }
  bool finish(std::array<unsigned char, kSha256Bytes>& digest) {
    return BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// The SHA-256 of everything left to read through the handle, as lower-case hex.
std::expected<std::string, std::string> sha256_of_handle(HANDLE file) {
  HashAlgorithm hash;
  if (!hash.open()) return std::unexpected(std::string("digest unavailable"));
  std::array<unsigned char, 65536> buffer{};
  for (;;) {
    auto got = read_some(file, buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error().message());
    if (*got == 0) break;
    if (!hash.add(buffer.data(), *got)) return std::unexpected(std::string("digest failed"));
  }
  std::array<unsigned char, kSha256Bytes> digest{};
  if (!hash.finish(digest)) return std::unexpected(std::string("digest failed"));
  return lower_hex(digest);
}

}  // namespace

bool is_contained_module_name(const std::filesystem::path& name) {
  if (name.empty() || name.has_root_name() || name.has_root_directory()) return false;
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  // A backslash or a drive (or a stream) written into the name is refused, as on every system.
  const std::wstring& text = name.native();
  return text.find(L'\\') == std::wstring::npos && text.find(L':') == std::wstring::npos;
}

ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ModuleLibrary& ModuleLibrary::operator=(ModuleLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* ModuleLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::expected<ModuleLibrary, ModuleLoadError> ModuleLibrary::load_verified(
    const std::filesystem::path& folder, const std::filesystem::path& name,
    const ModuleExpectation& expect) {
  if (!is_contained_module_name(name)) {
    return refuse(ModuleLoadFailure::unsafe_name, to_utf8(name.native()));
  }
  // The loader searches the module's own folder only for a full path.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder / name, ec);
  if (ec) return refuse(ModuleLoadFailure::load_failed, os_error_from_code(ec.value()).message());
  path.make_preferred();
  // Read sharing only: while this handle is open the file cannot be written, renamed or removed,
  // so the bytes checked here are the bytes the loader maps.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file) {
    const OsError error = last_os_error();
    const bool absent =
        is_os_failure(error, OsFailure::not_found) || is_os_failure(error, OsFailure::not_a_folder);
    return refuse(absent ? ModuleLoadFailure::missing : ModuleLoadFailure::load_failed,
                  error.message());
  }
  const auto info = attribute_tag(file.get());
  if (!info) return refuse(ModuleLoadFailure::load_failed, info.error().message());
  if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse(ModuleLoadFailure::load_failed, "a link stands at the module's name");
  }
  if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(ModuleLoadFailure::missing, "not a regular file");
  }
  auto digest = sha256_of_handle(file.get());
  if (!digest) return refuse(ModuleLoadFailure::load_failed, digest.error());
  if (!same_digest(*digest, expect.sha256)) {
    return refuse(ModuleLoadFailure::digest_mismatch, *digest);
  }
  if (expect.after_check) expect.after_check();
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, kModuleSearchFlags);
  if (module == nullptr) return refuse(ModuleLoadFailure::load_failed, last_os_error().message());
  return ModuleLibrary(module);
}

}  // namespace ql::platform
