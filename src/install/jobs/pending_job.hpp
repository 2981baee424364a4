// game-install.json in the launcher data folder: the folder and the mode of the last install or
// repair job that did not complete, so that the job can be continued after a restart.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "platform/folders.hpp"

namespace ql::install {

// An install ends by recording the folder as the official install; a repair does not.
enum class InstallMode : std::uint8_t { install, repair };

std::string_view install_mode_text(InstallMode mode);

struct PendingJob {
  std::filesystem::path game_dir;
  InstallMode mode = InstallMode::install;
  // The job's files were installed and verified, but the install could not be recorded yet.
  bool completed = false;
  bool operator==(const PendingJob&) const = default;
};

inline constexpr char kPendingJobFileName[] = "game-install.json";

// The indented form: {"gameDir": ..., "mode": ...} one key a line, no line feed at the end
// ("completed": true on a third line only for a completed job).
std::string pending_job_text(const PendingJob& job);
// Both keys present once each, mode one of the two texts, nothing but blanks after the object;
// other keys are ignored. None otherwise.
std::optional<PendingJob> parse_pending_job(std::string_view text);

// Writes the file through a temporary file, flushed and renamed over the old one: the data
// folder's message when it cannot be found, the system's error text when the file cannot be
// written.
[[nodiscard]] std::expected<void, std::string> write_pending_job(
    const platform::KnownFolders& folders, const PendingJob& job);
// The file as it stands (its folder's resume state not checked); none when absent or unreadable.
std::optional<PendingJob> read_pending_job_file(const platform::KnownFolders& folders);
// Deletes the file; every failure is ignored.
void clear_pending_job(const platform::KnownFolders& folders);

// True when the folder holds a resume state (.installer/state.json) valid for the configured
// manifest.
bool has_valid_resume_state(const config::InstallSettings& install,
                            const std::filesystem::path& folder);

// The pending job, only while its folder still holds a valid resume state (or the job completed
// and waits to be recorded); the file is left as it is either way.
std::optional<PendingJob> load_pending_job(const platform::KnownFolders& folders,
                                           const config::InstallSettings& install);

}  // namespace ql::install
