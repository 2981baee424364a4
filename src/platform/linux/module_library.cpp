/*
 * Loads a shared library after checking that its bytes have the expected SHA-256. load_verified
 * opens the file once and keeps that descriptor through every step: the type check, the hash and
 * the load itself, which goes through a /proc/self/fd name instead of the path. The order matters,
 * because dlopen runs the library's initialisers and so must come after the digest comparison. The
 * resulting ModuleLibrary owns the loader handle and gives it back with dlclose when it is
 * destroyed or assigned over.
 */
#include "platform/module_library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/digest_text.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Sole owner of a descriptor, with -1 meaning none. Moving leaves -1 behind, so a vector of these
// can grow without closing a number twice.
class ModuleFd {
 public:
  explicit ModuleFd(int fd) : fd_(fd) {}
  ModuleFd(ModuleFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ModuleFd& operator=(ModuleFd&&) = delete;
  ModuleFd(const ModuleFd&) = delete;
  ModuleFd& operator=(const ModuleFd&) = delete;
  ~ModuleFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The SHA-256 of everything the descriptor reads from its start, as lower-case hex.
std::expected<std::string, std::string> sha256_of_descriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("digest unavailable"));
  }
  std::array<unsigned char, 65536> buffer{};
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands and
    // leaves its position unchanged.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error().message());
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(std::string("digest failed"));
    }
    offset += got;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    return std::unexpected(std::string("digest failed"));
  }
  // The buffer fits the largest digest OpenSSL offers; length is the part in use, 32 bytes for
  // SHA-256, which makes 64 hex characters.
  return lower_hex(std::span<const unsigned char>(digest.data(), length));
}

// The system loader knows a library by the name it was loaded under: a library loaded earlier
// through /proc/self/fd/<n> (and still loaded) would be answered again for a later file opened
// as <n>. The descriptor is moved to a number no loaded library is named after.
std::expected<std::string, std::string> unclaimed_descriptor_name(int fd,
                                                                  std::vector<ModuleFd>& copies) {
  constexpr int kMaxAttempts = 64;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOLOAD asks whether the name is already known without loading anything. A non-null
    // answer still counts as a reference, hence the dlclose below.
    void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (loaded == nullptr) return name;
    link_map* map = nullptr;
    const bool same_name = ::dlinfo(loaded, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                           map->l_name != nullptr && name == map->l_name;
    ::dlclose(loaded);
    // Known under another name: the loader found this very file already loaded.
    if (!same_name) return name;
    // Picks the lowest free number from fd + 1 upwards, so each attempt moves on: if 5 is claimed,
    // the next try is 6 or higher. The copy refers to the same open file, so the verified bytes
    // and the loaded ones share one source.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    if (copy < 0) return std::unexpected(last_os_error().message());
    // The caller holds the copies because the returned name works only while its descriptor is
    // open, which must last until the final dlopen.
    copies.emplace_back(copy);
    fd = copy;
  }
  return std::unexpected(std::string("no unclaimed descriptor name"));
}

}  // namespace

// Judges the text alone and does not touch the file system. "sub/a.so" and "a..b.so" pass;
// "/a.so", "../a.so" and "sub/../a.so" do not, since a component equal to ".." is refused even
// where the path would end up inside the folder.
bool is_contained_module_name(const std::filesystem::path& name) {
  if (name.empty() || name.has_root_name() || name.has_root_directory()) return false;
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  // A Windows separator or drive written into the name stays refused on every system.
  const std::string text = name.generic_string();
  return text.find('\\') == std::string::npos && text.find(':') == std::string::npos;
}

ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ModuleLibrary& ModuleLibrary::operator=(ModuleLibrary&& other) noexcept {
  // Without this test, self-assignment would close the library and then keep the stale handle.
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ModuleLibrary::~ModuleLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* ModuleLibrary::symbol(const char* name) const {
  // dlsym with a null handle can mean a search of the whole process, so an empty library must
  // answer before reaching it.
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

std::expected<ModuleLibrary, ModuleLoadError> ModuleLibrary::load_verified(
    const std::filesystem::path& folder, const std::filesystem::path& name,
    const ModuleExpectation& expect) {
  if (!is_contained_module_name(name)) {
    return std::unexpected(ModuleLoadError{ModuleLoadFailure::unsafe_name, name.string()});
  }
  const std::filesystem::path path = folder / name;
  // O_NOFOLLOW rejects a link at the last component, though links in the folders before it are
  // still followed. O_NONBLOCK keeps a FIFO under this name from blocking the open before the type
  // check can refuse it.
  ModuleFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    const OsError error = last_os_error();
    // A link fails with ELOOP and is therefore reported as load_failed, not as missing.
    const bool absent = error.code == ENOENT || error.code == ENOTDIR;
    return std::unexpected(ModuleLoadError{
        absent ? ModuleLoadFailure::missing : ModuleLoadFailure::load_failed, error.message()});
  }
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) {
    return std::unexpected(
        ModuleLoadError{ModuleLoadFailure::load_failed, last_os_error().message()});
  }
  if (!S_ISREG(facts.st_mode)) {
    return std::unexpected(ModuleLoadError{ModuleLoadFailure::missing, "not a regular file"});
  }
  auto digest = sha256_of_descriptor(fd.get());
  if (!digest) {
    return std::unexpected(ModuleLoadError{ModuleLoadFailure::load_failed, digest.error()});
  }
  if (!same_digest(*digest, expect.sha256)) {
    // The detail carries the digest that was computed, so the caller can show what was found.
    return std::unexpected(ModuleLoadError{ModuleLoadFailure::digest_mismatch, *digest});
  }
  if (expect.after_check) expect.after_check();
  // The loader opens the descriptor's own file: whatever now stands at `path` is not looked at.
  std::vector<ModuleFd> copies;
  auto through_descriptor = unclaimed_descriptor_name(fd.get(), copies);
  if (!through_descriptor) {
    return std::unexpected(
        ModuleLoadError{ModuleLoadFailure::load_failed, through_descriptor.error()});
  }
  // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not at its
  // first call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
  // later. The mapping outlives the descriptors, which close on return.
  void* handle = ::dlopen(through_descriptor->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(
        ModuleLoadError{ModuleLoadFailure::load_failed, why != nullptr ? why : "dlopen failed"});
  }
  return ModuleLibrary(handle);
}

}  // namespace ql::platform
