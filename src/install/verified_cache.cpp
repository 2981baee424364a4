#include "install/verified_cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/marked_lock.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "install/epic_manifest.hpp"
#include "install/install_state.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"

namespace ql::install {
namespace fs = std::filesystem;
namespace {

// Fills the cache on first use: the file when it is usable and of the expected manifest,
// otherwise an empty cache of the expected manifest (the file is left as it is).
VerifiedCache& loaded(std::optional<VerifiedCache>& cache, std::string_view expected) {
  if (cache) return *cache;
  if (auto path = verified_cache_path()) {
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto parsed = read_verified_cache(text.str());
      if (parsed && parsed->manifest.size() == 40 &&
          equal_ignoring_ascii_case(parsed->manifest, expected)) {
        cache = std::move(*parsed);
        return *cache;
      }
    }
  }
  cache = VerifiedCache{std::string(expected), {}};
  return *cache;
}

std::optional<FileStamp> read_stamp(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  FileStamp s;
  for (auto [name, field] : {std::pair{"size", &s.size}, std::pair{"created", &s.created},
                             std::pair{"written", &s.written}}) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    *field = it->get<std::uint64_t>();
  }
  return s;
}

}  // namespace

std::optional<fs::path> verified_cache_path() {
  auto local = platform::system_known_folders()->local_app_data();
  if (!local) return std::nullopt;
  return *local / "Velmora" / "verified-game-files.json";
}

std::string verified_folder_key(const fs::path& install_folder) {
  const std::string& native = install_folder.native();
  return ascii_lower(core::utf8_lossy(native));
}

std::optional<VerifiedCache> read_verified_cache(std::string_view text) {
  // A member of the record or of a stamp that repeats is poisoned, so reading it refuses the
  // whole file, while a repeated member that is not read is ignored; the two maps keep the last
  // of a repeated name. Depths: 1 the record, 2 installs, 3 a folder's map, 4 a stamp.
  auto parsed = core::parse_strict_json(text, [](std::size_t depth) {
    return depth == 2 || depth == 3 ? core::RepeatedMember::last_wins
                                    : core::RepeatedMember::poisoned;
  });
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const nlohmann::json& j = parsed->value;
  const auto manifest = j.find("manifest");
  const auto installs = j.find("installs");
  if (manifest == j.end() || installs == j.end() || !manifest->is_string() ||
      !installs->is_object()) {
    return std::nullopt;
  }
  VerifiedCache cache;
  cache.manifest = manifest->get<std::string>();
  for (const auto& [folder, files] : installs->items()) {
    if (!files.is_object()) return std::nullopt;
    auto& map = cache.installs[folder];
    for (const auto& [key, stamp_json] : files.items()) {
      auto stamp = read_stamp(stamp_json);
      if (!stamp) return std::nullopt;
      map[key] = *stamp;
    }
  }
  return cache;
}

std::string write_verified_cache(const VerifiedCache& cache) {
  std::string out = "{\"manifest\":" + nlohmann::json(cache.manifest).dump() + ",\"installs\":{";
  bool first_folder = true;
  for (const auto& [folder, files] : cache.installs) {
    if (!first_folder) out += ',';
    first_folder = false;
    out += nlohmann::json(folder).dump() + ":{";
    bool first_file = true;
    for (const auto& [key, s] : files) {
      if (!first_file) out += ',';
      first_file = false;
      out += nlohmann::json(key).dump() + ":{\"size\":" + std::to_string(s.size) +
             ",\"created\":" + std::to_string(s.created) +
             ",\"written\":" + std::to_string(s.written) + "}";
    }
    out += '}';
  }
  out += "}}";
  return out;
}

bool verified_stamp_matches(InstallState& state, std::string_view expected,
                            const fs::path& install_folder, std::string_view file_key,
                            const FileStamp& stamp) {
  const std::string folder = verified_folder_key(install_folder);
  auto guard = state.verified_cache.lock();
  const auto& cache = loaded(*guard, expected);
  const auto f = cache.installs.find(folder);
  if (f == cache.installs.end()) return false;
  const auto e = f->second.find(std::string(file_key));
  return e != f->second.end() && e->second == stamp;
}

void record_verified_files(InstallState& state, std::string_view expected,
                           const fs::path& install_folder,
                           const std::vector<std::pair<std::string, FileStamp>>& entries) {
  const std::string folder = verified_folder_key(install_folder);
  {
    auto guard = state.verified_cache.lock();
    auto& map = loaded(*guard, expected).installs[folder];
    for (const auto& [rel, stamp] : entries) {
      std::string key = rel;
      for (auto& c : key) {
        if (c == '\\') c = '/';
      }
      map[ascii_lower(key)] = stamp;
    }
  }
  save_verified_cache(state, expected);
}

void save_verified_cache(InstallState& state, std::string_view expected) {
  const auto path = verified_cache_path();
  if (!path) return;
  std::lock_guard save_lock(state.verified_cache_save);
  std::string text;
  {
    auto guard = state.verified_cache.lock();
    text = write_verified_cache(loaded(*guard, expected));
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // An unsaved cache only costs the next verification its hashing.
  (void)platform::replace_file(*path, text, ".new");
}

}  // namespace ql::install
