/*
 * Turns a picked path into a game folder, tests a folder by writing into it, and reports how much
 * space an install there still needs and how far a pending one has come. The manifest copy inside
 * the folder links the last two: the overview uses it to count bytes already on disk, and the
 * pending progress uses it to find finished chunks. Without a usable copy both start from the
 * built-in manifest's totals. The functions keep no state between calls, so the answers follow
 * what is on disk when they are asked.
 */
#include "install/jobs/install_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/ascii_case.hpp"
#include "core/utf8.hpp"
#include "install/builtin_manifest.hpp"
#include "install/download/download_game.hpp"
#include "install/download/game_folder.hpp"
#include "install/install_config.hpp"
#include "install/jobs/install_jobs.hpp"
#include "platform/disk_space.hpp"
#include "platform/volumes.hpp"

namespace ql::install {

namespace fs = std::filesystem;

namespace {

constexpr char kWriteTestFile[] = "write-test";

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

bool regular_file_at(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// Trims ASCII and Unicode blanks at both ends.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Whether `inner` is `outer` or lies below it (by path pieces).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  // Whole pieces are compared, so /home2 is not below /home: the second pieces, home2 and home,
  // differ although the text starts alike.
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

fs::path manifest_copy_path(const config::InstallSettings& install, const fs::path& folder) {
  return folder / kInstallerFolder / install.manifest_file_name;
}

std::optional<GameManifest> read_manifest_copy(const config::InstallSettings& install,
                                               const fs::path& folder) {
  std::ifstream in(manifest_copy_path(install, folder), std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The expected SHA-1 goes into the parse, and a copy that fails it is treated like no copy at
  // all, so callers need only one fallback.
  auto manifest = read_game_manifest(bytes, install.expected_manifest_sha1);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

FreeSpace system_free_space() {
  return [](const fs::path& folder) -> std::optional<std::uint64_t> {
    auto free = platform::free_disk_bytes(folder);
    // A failed query becomes none, which makes the default choice skip the volume but makes the
    // overview count the space as enough.
    if (!free) return std::nullopt;
    return *free;
  };
}

fs::path choose_default_install_folder(std::span<const DefaultFolderCandidate> candidates,
                                       const fs::path& fallback) {
  const DefaultFolderCandidate* kept = nullptr;
  for (const auto& candidate : candidates) {
    if (!candidate.free) continue;
    if (kept == nullptr || *candidate.free > *kept->free) kept = &candidate;
  }
  return kept ? kept->folder : fallback;
}

fs::path default_install_folder(const FreeSpace& free_space) {
  const fs::path home = home_folder();
  const fs::path in_home = home / kGamesFolderName / kGameFolderName;
  const auto volumes = platform::mounted_volumes();
  // The volume that holds the home folder is the deepest mount point above it.
  const platform::MountedVolume* home_volume = nullptr;
  // With home at /home/user and mounts / and /home, both contain it, but their paths have one and
  // two pieces, so /home wins in either order.
  for (const auto& volume : volumes) {
    if (lies_within(home, volume.root) &&
        (home_volume == nullptr ||
         std::distance(volume.root.begin(), volume.root.end()) >
             std::distance(home_volume->root.begin(), home_volume->root.end()))) {
      home_volume = &volume;
    }
  }
  std::vector<DefaultFolderCandidate> candidates;
  for (const auto& volume : volumes) {
    fs::path folder;
    // Comparing addresses works because both loops walk the same unchanged vector. The home volume
    // is tested before user_writable, so a root the user cannot write to does not rule out the
    // folder below home.
    if (&volume == home_volume) {
      folder = in_home;
    } else if (volume.user_writable) {
      folder = volume.root / kGamesFolderName / kGameFolderName;
    } else {
      continue;
    }
    candidates.push_back({folder, free_space(folder)});
  }
  return choose_default_install_folder(candidates, in_home);
}

fs::path install_target_folder(const config::InstallSettings& install, const fs::path& picked) {
  const std::string last = core::utf8_lossy(picked.filename().string());
  std::error_code ignored;
  // An existing or half-finished install must not get a second game folder nested inside it.
  // Picking /data gives /data/Quellmark, while picking /data/quellmark gives that path back.
  if (core::equal_ignoring_ascii_case(last, kGameFolderName) ||
      fs::is_directory(picked / "Tessel", ignored) || has_valid_resume_state(install, picked)) {
    return picked;
  }
  return picked / kGameFolderName;
}

std::expected<fs::path, std::string> check_install_folder(std::string_view text) {
  const fs::path folder(std::string(trim_blanks(text)));
  // Empty text and games/x fail the first test; / is absolute but has nothing after its root, so
  // it fails the second.
  if (!folder.is_absolute() || !folder.has_relative_path() || folder.parent_path() == folder) {
    return std::unexpected(std::string(kWholeDrive));
  }
  std::error_code error;
  fs::create_directories(folder / kInstallerFolder, error);
  if (error) return std::unexpected(std::string(kFolderNotWritable));
  const fs::path test = folder / kInstallerFolder / kWriteTestFile;
  {
    std::ofstream out(test, std::ios::binary | std::ios::trunc);
    out << "ok";
    // Closing before the test pushes the buffered bytes out, so a write that fails only then still
    // shows in the stream's state.
    out.close();
    if (!out) return std::unexpected(std::string(kFolderNotWritable));
  }
  fs::remove(test, error);
  auto canonical = canonical_path(folder);
  return canonical ? *canonical : folder;
}

std::optional<fs::path> installed_game_folder(const platform::KnownFolders& folders) {
  auto exe = read_install_config(folders);
  if (!exe) return std::nullopt;
  fs::path folder = *exe;
  // Four steps up lead from the executable through Win64, Binaries and Tessel to the game folder;
  // a path too short for that gives none.
  for (int up = 0; up < 4; ++up) {
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
  // The executable is looked up again from the folder found, which rejects a recorded path with
  // four parents but another layout.
  if (!regular_file_at(join_manifest_path(folder, kGameExeInFolder))) return std::nullopt;
  return folder;
}

InstallOverview install_folder_overview(const config::InstallSettings& install,
                                        const fs::path& folder, const FreeSpace& free_space) {
  InstallOverview overview{.game_dir = folder, .free_bytes = free_space(folder)};
  const auto facts = builtin_manifest_facts(install);
  const std::uint64_t install_bytes = facts ? facts->install_bytes : 0;
  overview.required_bytes = install_bytes + kInstallReserveBytes;
  if (auto manifest = read_manifest_copy(install, folder)) {
    std::uint64_t present = 0;
    for (const auto& file : manifest->files) {
      std::error_code error;
      const auto size = fs::file_size(join_manifest_path(folder, file.name), error);
      // A file counts at most its listed size: 150 bytes on disk for a listed 100 add 100. A
      // missing file sets error and adds nothing.
      if (!error) present += std::min<std::uint64_t>(size, file.size);
    }
    // The comparison keeps the unsigned subtraction from wrapping. With 1000 install bytes and 400
    // present, 600 plus the reserve are required; with 1200 present, only the reserve.
    overview.required_bytes = present <= install_bytes
                                  ? install_bytes - present + kInstallReserveBytes
                                  : kInstallReserveBytes;
  }
  overview.enough_space = !(overview.free_bytes && *overview.free_bytes < overview.required_bytes);
  overview.has_game = regular_file_at(join_manifest_path(folder, kGameExeInFolder));
  return overview;
}

nlohmann::ordered_json install_overview_json(const InstallOverview& overview) {
  nlohmann::ordered_json out;
  out["gameDir"] = core::utf8_lossy(overview.game_dir.string());
  out["freeBytes"] = overview.free_bytes ? nlohmann::ordered_json(*overview.free_bytes)
                                         : nlohmann::ordered_json(nullptr);
  out["requiredBytes"] = overview.required_bytes;
  out["enoughSpace"] = overview.enough_space;
  out["hasGame"] = overview.has_game;
  return out;
}

std::optional<std::string> not_enough_space_sentence(const InstallOverview& overview) {
  if (overview.enough_space || !overview.free_bytes) return std::nullopt;
  // The reserve is taken off again to name the install's own need. This relies on required_bytes
  // including the reserve, as install_folder_overview sets it; a smaller value would wrap.
  return not_enough_space_message(overview.required_bytes - kInstallReserveBytes,
                                  *overview.free_bytes);
}

nlohmann::ordered_json pending_progress_json(const config::InstallSettings& install,
                                             const PendingJob& job) {
  const auto facts = builtin_manifest_facts(install);
  std::uint64_t done = 0;
  std::uint64_t total = facts ? facts->download_bytes : 0;
  if (auto manifest = read_manifest_copy(install, job.game_dir)) {
    if (auto progress =
            install_resume_progress(*manifest, job.game_dir, install.expected_manifest_sha1)) {
      done = progress->first;
      total = progress->second;
    }
  }
  nlohmann::ordered_json out;
  out["gameDir"] = core::utf8_lossy(job.game_dir.string());
  out["mode"] = install_mode_text(job.mode);
  out["downloadDone"] = done;
  out["downloadTotal"] = total;
  return out;
}

}  // namespace ql::install
