/*
 * Compares a game folder with a manifest and replaces the runtime files that differ. An install
 * first inspects the folder and returns early when everything matches; otherwise it checks that
 * nothing is running and that the release is not older than the recorded one. Extra files come
 * next and the main file last, each downloaded, verified in memory and only then staged and
 * swapped. The release record is written at the end, so it names a release only once its files are
 * in place. Disk writes of runtime files go through the RuntimeFileOps given in the environment.
 */
#include "runtime/runtime_install.hpp"

#include <algorithm>
#include <system_error>

#include "core/ascii_case.hpp"
#include "core/sentence_template.hpp"
#include "install/install_config.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"
#include "runtime/file_verification.hpp"
#include "runtime/semantic_version.hpp"

namespace ql::runtime {

namespace fs = std::filesystem;

namespace {

// Appends to the whole name instead of replacing the extension: "a.dll" becomes "a.dll.new", so
// files that differ only in extension get separate staged and backup names.
fs::path with_suffix(const fs::path& target, const char* suffix) {
  fs::path out = target;
  out += suffix;
  return out;
}

// Looks at the entry itself and does not follow links, so a dangling symbolic link still counts as
// existing. When the status cannot be read the answer is false.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A symbolic link is not regular here, even when it points to a regular file, so a linked runtime
// file never counts as current.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The file matches by size and digest; a hashing failure is an error of the whole inspection.
[[nodiscard]] std::expected<bool, std::string> file_current(
    const fs::path& path, std::uint64_t size, const std::string& sha256, const FileHasher& hash,
    std::optional<std::string>* digest_out) {
  if (!is_regular(path)) return false;
  auto digest = hash(path);
  if (!digest) return std::unexpected(digest.error());
  std::error_code ec;
  const auto actual_size = fs::file_size(path, ec);
  // The digest is handed out even when the file is not current, because the status reports what is
  // installed now. The output stays untouched when there is no regular file or hashing fails.
  const bool current = !ec && actual_size == size && digest_matches(*digest, sha256);
  if (digest_out != nullptr) *digest_out = std::move(*digest);
  return current;
}

// The available flag keeps its default of false: the installer returns this status only when the
// folder already matches the manifest or has just been brought in line with it.
RuntimeUpdateStatus managed_status(const RuntimeManifest& manifest,
                                   std::optional<std::string> current_sha256) {
  RuntimeUpdateStatus status;
  status.version = manifest.version;
  status.current_sha256 = std::move(current_sha256);
  status.latest_sha256 = manifest.sha256;
  status.size = manifest.size;
  status.feed_managed = true;
  return status;
}

constexpr std::string_view kUnsafeExtraName = "Rejected unsafe extra file name: {name}";
constexpr std::string_view kStageFailed = "Couldn't stage runtime update: {error}";
constexpr std::string_view kReplaceFailed = "Couldn't prepare runtime replacement: {error}";
constexpr std::string_view kInstallFailed = "Couldn't install runtime update: {error}";
constexpr std::string_view kStageExtraFailed = "Couldn't stage {name}: {error}";
constexpr std::string_view kBackupExtraFailed = "Couldn't back up {name}: {error}";
constexpr std::string_view kInstallExtraFailed = "Couldn't install {name}: {error}";

std::string unsafe_name(const std::string& name) {
  return core::fill_sentence(kUnsafeExtraName, {{"name", name}});
}

// An extra file may not replace the game's own files nor the record of the installed release.
bool is_reserved_name(const std::string& name, const std::vector<std::string>& game_files) {
  // Both sides are lowered before comparing, so ".Velmora-Runtime-Release" is refused like the
  // exact spelling; on a file system that ignores case the two are the same file.
  const std::string lower = core::ascii_lower(name);
  if (lower == core::ascii_lower(install::kGameExeName) ||
      lower == core::ascii_lower(kInstalledReleaseFileName))
    return true;
  return std::ranges::any_of(
      game_files, [&lower](const std::string& game) { return core::ascii_lower(game) == lower; });
}

constexpr std::size_t kMaxReleaseRecordBytes = 256;

void record_installed_release(const fs::path& folder, const std::string& version) {
  // A failure leaves the older record: the next update is then compared with that one.
  (void)platform::replace_file(folder / kInstalledReleaseFileName, version);
}

}  // namespace

std::expected<fs::path, std::string> resolve_runtime_folder(
    const std::optional<std::string>& folder_error, const std::optional<fs::path>& game_exe) {
  // The server list's own error comes first because it explains why there may be no executable
  // path at all.
  if (folder_error) return std::unexpected(*folder_error);
  if (!game_exe) return std::unexpected("Locate your Quellmark installation first.");
  std::error_code ec;
  if (!fs::is_regular_file(*game_exe, ec)) {
    return std::unexpected("Your Quellmark installation is missing.");
  }
  // A bare file name has no parent, and a root path is its own parent; neither gives a folder to
  // install into.
  if (!game_exe->has_parent_path() || game_exe->parent_path() == *game_exe) {
    return std::unexpected("Invalid installation path.");
  }
  return game_exe->parent_path();
}

// Hashes the installed files without changing anything. A main file that cannot be hashed fails
// the inspection, while an extra file that cannot be hashed merely counts as not current and is
// dealt with by the install.
std::expected<InstalledRuntimeState, std::string> inspect_installed_runtime(
    const fs::path& folder, const RuntimeManifest& manifest, const FileHasher& hash) {
  InstalledRuntimeState state;
  const auto main = file_current(folder / kMainRuntimeFileName, manifest.size, manifest.sha256,
                                 hash, &state.main_sha256);
  if (!main) return std::unexpected(main.error());
  state.main_current = *main;
  state.all_current = state.main_current;
  // Every extra is looked at, so an unsafe name later in the list still fails the inspection.
  for (const ExtraFile& extra : manifest.extra_files) {
    if (!check_extra_file_name(extra.name)) return std::unexpected(unsafe_name(extra.name));
    const auto current = file_current(folder / extra.name, extra.size, extra.sha256, hash, nullptr);
    if (!current.value_or(false)) state.all_current = false;
  }
  return state;
}

// The order matters: the new content is complete under its staged name before the target is
// touched, and the old content has its backup name before the rename replaces it. A failure in the
// first two steps therefore leaves the target as it was. After a successful swap the backup stays
// on disk.
std::expected<void, std::string> stage_and_swap_runtime_file(
    const fs::path& target, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& extra_name, RuntimeFileOps& ops) {
  const fs::path staged = with_suffix(target, ".new");
  const fs::path backup = with_suffix(target, ".bak");
  // Picks the wording by whether an extra file's name was given, so each step below reports its
  // failure in one line.
  auto sentence = [&](std::string_view extra_form, std::string_view main_form,
                      const std::string& error) {
    return extra_name ? core::fill_sentence(extra_form, {{"name", *extra_name}, {"error", error}})
                      : core::fill_sentence(main_form, {{"error", error}});
  };

  if (auto written = ops.write_file(staged, bytes); !written) {
    return std::unexpected(sentence(kStageExtraFailed, kStageFailed, written.error()));
  }
  // On a first install there is nothing to back up, and trying to would fail the whole swap.
  if (entry_exists(target)) {
    if (auto kept = ops.keep_backup(target, backup); !kept) {
      return std::unexpected(sentence(kBackupExtraFailed, kReplaceFailed, kept.error()));
    }
  }
  if (auto swapped = ops.rename(staged, target); !swapped) {
    // A best-effort roll-back: the failed swap is what the caller is told.
    if (!entry_exists(target) && entry_exists(backup)) (void)ops.rename(backup, target);
    (void)ops.remove(staged);
    return std::unexpected(sentence(kInstallExtraFailed, kInstallFailed, swapped.error()));
  }
  return {};
}

std::optional<std::string> read_installed_release(const fs::path& folder) {
  auto text =
      platform::read_private_file(folder / kInstalledReleaseFileName, kMaxReleaseRecordBytes);
  // An error and an empty result both become none, and the installer then has no release to
  // compare with.
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

std::expected<RuntimeUpdateStatus, std::string> install_runtime_release(
    const fs::path& folder, const RuntimeManifest& manifest, const RuntimeInstallEnv& env) {
  if (env.remove_legacy_game_files) env.remove_legacy_game_files(folder);
  // The inspection follows the removal of leftovers, since that step may change what is in the
  // folder.
  const auto state = inspect_installed_runtime(folder, manifest, env.hash);
  if (!state) return std::unexpected(state.error());
  // Returning before the process check lets an up-to-date folder be reported while the game is
  // running.
  if (state->all_current) return managed_status(manifest, state->main_sha256);

  const auto running = env.game_or_server_running(folder);
  if (!running) return std::unexpected(running.error());
  if (*running) {
    return std::unexpected("Close Quellmark and its dedicated server before updating the runtime.");
  }
  // With 1.4.0 recorded, a manifest for 1.3.2 is refused before any download. An equal version
  // goes on, so damaged files of the installed release can be repaired.
  if (const auto installed = read_installed_release(folder);
      installed && is_newer_version(*installed, manifest.version)) {
    return std::unexpected("Refusing to install runtime release " + manifest.version +
                           " over the newer release " + *installed + ".");
  }

  // If a run stops after two of three extra files, those two already match, so the next run skips
  // them and goes on with the third. Name and URL are checked before the download, and no path is
  // built from a refused name.
  for (const ExtraFile& extra : manifest.extra_files) {
    if (!check_extra_file_name(extra.name) || is_reserved_name(extra.name, env.game_file_names))
      return std::unexpected(unsafe_name(extra.name));
    if (!is_approved_runtime_url(extra.url, env.official_url)) {
      return std::unexpected("Extra file URL is not an approved HTTPS endpoint.");
    }
    const fs::path target = folder / extra.name;
    // The digest alone decides here. If hashing fails, the file is simply downloaded again.
    if (is_regular(target)) {
      const auto digest = env.hash(target);
      if (digest && digest_matches(*digest, extra.sha256)) continue;
    }
    const auto bytes = env.download(extra.url, &extra);
    if (!bytes) return std::unexpected(bytes.error());
    // Verification works on the bytes in memory, so content that fails it is never written to the
    // game folder.
    if (auto verified = verify_extra_file(extra, *bytes, env.public_key); !verified) {
      return std::unexpected(verified.error());
    }
    if (auto swapped = stage_and_swap_runtime_file(target, *bytes, extra.name, *env.ops);
        !swapped) {
      return std::unexpected(swapped.error());
    }
  }
  // Only extra files were out of date, so the main file is not downloaded again and keeps the
  // digest found by the inspection.
  if (state->main_current) {
    record_installed_release(folder, manifest.version);
    return managed_status(manifest, state->main_sha256);
  }

  if (!is_approved_runtime_url(manifest.url, env.official_url)) {
    return std::unexpected("Runtime update URL is not an approved HTTPS endpoint.");
  }
  // The null extra file marks this as the download of the main file.
  const auto bytes = env.download(manifest.url, nullptr);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto verified = verify_runtime_manifest(manifest, *bytes, env.public_key); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto swapped = stage_and_swap_runtime_file(folder / kMainRuntimeFileName, *bytes,
                                                 std::nullopt, *env.ops);
      !swapped) {
    return std::unexpected(swapped.error());
  }
  // Written after the last swap. Recording it earlier would, after a failed swap, name a release
  // that was never fully installed and block a return to the one still there.
  record_installed_release(folder, manifest.version);
  // The manifest's digest stands for the new main file, which is not hashed again after the swap.
  return managed_status(manifest, manifest.sha256);
}

}  // namespace ql::runtime
