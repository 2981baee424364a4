#include "install/verify.hpp"

#include <openssl/evp.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "core/hex.hpp"
#include "core/marked_lock.hpp"
#include "core/sentence_template.hpp"
#include "install/install_state.hpp"
#include "install/manifest_cursor.hpp"
#include "platform/file.hpp"
#include "platform/file_facts.hpp"

namespace ql::install {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInspectPathFailed = "Couldn't inspect protected path: {error}";
constexpr std::string_view kInspectFileFailed = "Couldn't inspect file: {error}";
constexpr std::string_view kReadFileFailed = "Couldn't read file: {error}";

std::string read_file_message(const platform::OsError& e) {
  return core::fill_sentence(kReadFileFailed, {{"error", e.message()}});
}

// Opens `path` for reading without following any link on it.
[[nodiscard]] std::expected<platform::File, std::string> open_no_links(const fs::path& path) {
  if (path.relative_path().empty()) return std::unexpected(std::string(kNotRegular));
  auto file = platform::File::open_read_without_links(path);
  if (file) return std::move(*file);
  const auto& e = file.error();
  using platform::OsFailure;
  const auto is_link = platform::is_os_failure(e.error, OsFailure::link);
  if (e.where == platform::PathPart::folder &&
      (is_link || platform::is_os_failure(e.error, OsFailure::not_a_folder))) {
    return std::unexpected(std::string(kReparsePoint));
  }
  if (e.where == platform::PathPart::leaf && is_link) {
    return std::unexpected(std::string(kNotRegular));
  }
  return std::unexpected(read_file_message(e.error));
}

}  // namespace

std::expected<platform::FileFacts, std::string> inspect_protected_path(const fs::path& path) {
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) {
      return std::unexpected(core::fill_sentence(
          kInspectPathFailed, {{"error", platform::os_error_from_code(ec.value()).message()}}));
    }
    absolute = cwd / path;
  }
  for (fs::path a = absolute.parent_path();; a = a.parent_path()) {
    if (!a.empty()) {
      auto s = platform::file_facts(a, platform::Links::described);
      if (!s) {
        return std::unexpected(
            core::fill_sentence(kInspectPathFailed, {{"error", s.error().message()}}));
      }
      if (s->is_link) return std::unexpected(std::string(kReparsePoint));
    }
    if (a.empty() || a == a.parent_path()) break;
  }
  auto s = platform::file_facts(path, platform::Links::described);
  if (!s)
    return std::unexpected(
        core::fill_sentence(kInspectFileFailed, {{"error", s.error().message()}}));
  // Only a plain file passes: links and folders, and also devices, pipes and sockets.
  if (s->is_link || !s->is_regular) return std::unexpected(std::string(kNotRegular));
  return *s;
}

std::expected<std::string, std::string> hash_file_cached(InstallState& state, const fs::path& path,
                                                         bool use_cache) {
  auto inspected = inspect_protected_path(path);
  if (!inspected) return std::unexpected(inspected.error());
  auto file = open_no_links(path);
  if (!file) return std::unexpected(file.error());
  auto before = file->facts();
  if (!before) return std::unexpected(std::string(kFileIdentity));
  // The file that was opened must be the one that was inspected, and a plain file.
  if (!before->is_regular || before->volume != inspected->volume ||
      before->file_index != inspected->file_index) {
    return std::unexpected(std::string(kNotRegular));
  }
  const std::string key = path.string();
  if (use_cache) {
    auto cache = state.file_hashes.lock();
    const auto it = cache->find(key);
    if (it != cache->end() && it->second.identity == *before) return it->second.digest;
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected("Couldn't read file: SHA-256 is not available (os error 0)");
  }
  std::vector<std::uint8_t> buffer(1u << 20);
  while (true) {
    const auto n = file->read_some(buffer.data(), buffer.size());
    if (!n) return std::unexpected(read_file_message(n.error()));
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
  }
  std::uint8_t digest[32];
  EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
  std::string text = core::to_lower_hex(digest);

  auto after = file->facts();
  if (!after) return std::unexpected(std::string(kFileIdentity));
  if (*after != *before) return text;
  auto cache = state.file_hashes.lock();
  if (cache->size() >= kFileHashCacheLimit && !cache->contains(key)) cache->clear();
  (*cache)[key] = CachedFileHash{*before, text};
  return text;
}

std::expected<std::string, std::string> hash_file_cached_fn(InstallState& state,
                                                            const fs::path& path) {
  return hash_file_cached(state, path, true);
}

std::optional<std::string> hash_file_if_regular(InstallState& state, const fs::path& path) {
  auto own = platform::file_facts(path, platform::Links::described);
  auto followed = platform::file_facts(path, platform::Links::followed);
  if (!own || !followed || own->is_link || followed->is_dir) return std::nullopt;
  auto digest = hash_file_cached(state, path, false);
  if (!digest) return std::nullopt;
  return *digest;
}

const std::vector<std::string>& runtime_binary_names() {
  static const std::vector<std::string> names = {"Velmora.dll", "winmm.dll"};
  return names;
}

std::expected<void, std::string> check_runtime_binaries(const fs::path& exe_folder) {
  for (const auto& name : runtime_binary_names()) {
    auto info = inspect_protected_path(exe_folder / name);
    if (!info || info->stamp.size == 0) return std::unexpected(std::string(kBinariesCorrupt));
  }
  return {};
}

}  // namespace ql::install
