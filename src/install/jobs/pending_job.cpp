/*
 * Keeps the record of an unfinished job on disk and decides whether it can still be continued.
 * pending_job_text and parse_pending_job are the two directions of the format, and the write, read
 * and clear functions apply them to one file in the launcher data folder. load_pending_job adds
 * the check against the game folder, which read_pending_job_file leaves out.
 */
#include "install/jobs/pending_job.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/record_reader.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "install/builtin_manifest.hpp"
#include "install/download/install_state.hpp"
#include "install/install_config.hpp"
#include "platform/atomic_file.hpp"

namespace ql::install {

std::string_view install_mode_text(InstallMode mode) {
  return mode == InstallMode::repair ? "repair" : "install";
}

std::string pending_job_text(const PendingJob& job) {
  // Dumping the path as a JSON string escapes it, so C:\Games is written as "C:\\Games". The text
  // goes through utf8_lossy first because dump() throws on invalid UTF-8.
  const nlohmann::json dir = core::utf8_lossy(job.game_dir.string());
  return "{\n  \"gameDir\": " + dir.dump() + ",\n  \"mode\": \"" +
         std::string(install_mode_text(job.mode)) + "\"" +
         (job.completed ? ",\n  \"completed\": true" : "") + "\n}";
}

std::optional<PendingJob> parse_pending_job(std::string_view text) {
  return core::read_strict(text, [](const core::Json& value) -> std::optional<PendingJob> {
    core::RecordReader reader(value);
    std::string dir = reader.text("gameDir");
    const std::string mode = reader.text("mode");
    // The writer leaves this key out for an unfinished job, so its absence has to read as false.
    const bool completed = reader.boolean_or("completed", false);
    if (!reader.ok()) return std::nullopt;
    PendingJob job;
    job.game_dir = std::filesystem::path(std::move(dir));
    job.completed = completed;
    if (mode == "install") {
      job.mode = InstallMode::install;
    } else if (mode == "repair") {
      job.mode = InstallMode::repair;
    } else {
      // An unknown mode voids the whole record; falling back to install could end in recording a
      // folder that was only being repaired.
      return std::nullopt;
    }
    return job;
  });
}

std::expected<void, std::string> write_pending_job(const platform::KnownFolders& folders,
                                                   const PendingJob& job) {
  auto data = app_data_dir(folders);
  if (!data) return std::unexpected(std::move(data.error()));
  auto written = platform::replace_file(*data / kPendingJobFileName, pending_job_text(job));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::optional<PendingJob> read_pending_job_file(const platform::KnownFolders& folders) {
  auto data = app_data_dir(folders);
  if (!data) return std::nullopt;
  // Binary mode keeps Windows from translating line ends before the strict parse.
  std::ifstream in(*data / kPendingJobFileName, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Reaching the end of the file does not set bad(), so this catches only a real read error that
  // may have cut the text short.
  if (in.bad()) return std::nullopt;
  return parse_pending_job(text);
}

void clear_pending_job(const platform::KnownFolders& folders) {
  auto data = app_data_dir(folders);
  if (!data) return;
  // The error_code overload reports a locked file here instead of throwing; a missing file is not
  // an error at all.
  std::error_code ignored;
  std::filesystem::remove(*data / kPendingJobFileName, ignored);
}

bool has_valid_resume_state(const config::InstallSettings& install,
                            const std::filesystem::path& folder) {
  const auto facts = builtin_manifest_facts(install);
  if (!facts) return false;
  auto game = GameFolder::open(folder, false);
  if (!game) return false;
  // The state must fit both the configured manifest hash and its file count, so progress saved for
  // another build does not count.
  return read_install_state(*game, install.expected_manifest_sha1, facts->file_count).has_value();
}

std::optional<PendingJob> load_pending_job(const platform::KnownFolders& folders,
                                           const config::InstallSettings& install) {
  auto job = read_pending_job_file(folders);
  if (!job) return std::nullopt;
  // A completed job skips the check, since it waits only to be recorded and needs no download
  // state.
  if (!job->completed && !has_valid_resume_state(install, job->game_dir)) return std::nullopt;
  return job;
}

}  // namespace ql::install
