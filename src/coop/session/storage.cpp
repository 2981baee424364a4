#include "coop/session/storage.hpp"

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "config/app_context.hpp"
#include "core/hex.hpp"
#include "logs/launcher_log.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/private_files.hpp"

namespace ql::coop {

namespace fs = std::filesystem;

namespace {

constexpr char kSessionsFolder[] = "p2p-sessions";
constexpr char kLogsFolder[] = "p2p-logs";
constexpr std::size_t kFolderRandomBytes = 8;
constexpr std::size_t kLogRandomBytes = 6;

std::unexpected<std::string> fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The launcher's own local data folder.
std::optional<fs::path> local_data_folder(const platform::KnownFolders& folders) {
  auto local = folders.local_app_data();
  if (!local) return std::nullopt;
  return *local / std::string(config::kIdentifier);
}

// Makes `folder` with its missing parents; one that exists already is fine.
bool make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && fs::is_directory(folder, ec);
}

// Whether the session id may stand in a file name: without it a separator would place the
// folder or the log somewhere else, and a NUL would cut the name short.
bool is_plain_name_part(std::string_view session_id) {
  return session_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Where new entries of sessions are made: the folder, the failures of making it and of making
// an entry in it, and how many random bytes end an entry's name.
struct EntryPlace {
  fs::path folder;
  std::string_view folder_failed;
  std::string_view entry_failed;
  std::size_t random_bytes;
};

// Makes the place's folder with its missing parents and answers the path of a new entry there:
// "<session id>-<generation>-" `middle` <random hex> `suffix`.
[[nodiscard]] std::expected<fs::path, std::string> new_entry_path(
    const EntryPlace& place, const RandomFill& fill, std::string_view session_id,
    std::uint32_t generation, std::string_view middle, std::string_view suffix) {
  if (!make_folders(place.folder)) return fail(place.folder_failed);
  auto hex = session_random_hex(place.random_bytes, fill);
  if (!hex) return std::unexpected(std::move(hex.error()));
  if (!is_plain_name_part(session_id)) return fail(place.entry_failed);
  std::string name(session_id);
  name += "-" + std::to_string(generation) + "-";
  name += middle;
  name += *hex;
  name += suffix;
  return place.folder / name;
}

}  // namespace

std::string_view session_side_text(SessionSide role) {
  return role == SessionSide::host ? "host" : "join";
}

std::expected<std::string, std::string> session_random_hex(std::size_t n, const RandomFill& fill) {
  std::vector<std::uint8_t> bytes(n);
  if (!fill || !fill(std::as_writable_bytes(std::span(bytes)))) {
    return fail(kSessionRandomnessFailed);
  }
  return core::to_lower_hex(bytes);
}

std::expected<fs::path, std::string> player_host_storage_dir(const SessionStorageEnv& env,
                                                             std::string_view session_id,
                                                             std::uint32_t generation) {
  const auto local = local_data_folder(env.folders);
  if (!local) return fail(kSessionStorageUnresolved);
  const EntryPlace place{.folder = *local / kSessionsFolder,
                         .folder_failed = kSessionStorageNotCreated,
                         .entry_failed = kPrivateSessionStorageNotCreated,
                         .random_bytes = kFolderRandomBytes};
  auto folder = new_entry_path(place, env.fill_random, session_id, generation, "", "");
  if (!folder) return folder;
  if (!platform::make_private_folder(*folder)) return fail(kPrivateSessionStorageNotCreated);
  return folder;
}

std::string session_log_header(std::string_view session_id, std::uint32_t generation,
                               SessionSide role) {
  std::string header = "Velmora P2P session=";
  header += session_id;
  header += " generation=" + std::to_string(generation) + " role=";
  header += session_side_text(role);
  header += '\n';
  return header;
}

std::expected<PlayerHostLog, std::string> open_player_host_log(const SessionStorageEnv& env,
                                                               std::string_view session_id,
                                                               std::uint32_t generation,
                                                               SessionSide role) {
  std::optional<fs::path> base = logs::session_log_path(env.log_state);
  if (!base) base = local_data_folder(env.folders);
  if (!base) return fail(kLogStorageUnresolved);
  const EntryPlace place{.folder = *base / kLogsFolder,
                         .folder_failed = kLogStorageNotCreated,
                         .entry_failed = kSessionLogNotCreated,
                         .random_bytes = kLogRandomBytes};
  const std::string side = std::string(session_side_text(role)) + "-";
  const auto path = new_entry_path(place, env.fill_random, session_id, generation, side, ".log");
  if (!path) return std::unexpected(path.error());
  auto file = platform::File::create_new_no_follow(*path);
  if (!file) return fail(kSessionLogNotCreated);
  const std::string header = session_log_header(session_id, generation, role);
  // On failure the file is closed here and stays on disk.
  if (!file->write_all(header)) return fail(kSessionLogNotInitialized);
  return PlayerHostLog{.path = *path,
                       .file = std::make_shared<CoopSessionLog>(std::move(*file), header.size())};
}

std::expected<void, std::string> write_one_use_file(const fs::path& path, std::string_view bytes) {
  auto written = platform::write_new_private_file(path, bytes);
  if (written) return {};
  return fail(written.error().step == platform::NewFileStep::create ? kOneUseFileNotCreated
                                                                    : kOneUseFileNotPersisted);
}

std::expected<void, platform::OsError> remove_session_material(const fs::path& folder) {
  for (const std::string_view name :
       {kCapabilityFile, kTicketFile, kTransportSecretFile, kBridgeConfigFile}) {
    (void)platform::remove_file(folder / name);  // a missing file is normal
  }
  return platform::remove_empty_folder(folder);
}

SessionFolderGuard::SessionFolderGuard(SessionFolderGuard&& other) noexcept
    : folder_(std::move(other.folder_)), armed_(std::exchange(other.armed_, false)) {}

SessionFolderGuard& SessionFolderGuard::operator=(SessionFolderGuard&& other) noexcept {
  if (this != &other) {
    remove_now();
    folder_ = std::move(other.folder_);
    armed_ = std::exchange(other.armed_, false);
  }
  return *this;
}

SessionFolderGuard::~SessionFolderGuard() {
  remove_now();
}

fs::path SessionFolderGuard::release() {
  armed_ = false;
  return folder_;
}

void SessionFolderGuard::remove_now() {
  // Clean-up on the way out (also from the destructor): nobody is left to hear of a failure.
  if (armed_) (void)remove_session_material(folder_);
  armed_ = false;
}

void write_redacted_log_line(logs::SessionLogState& log_state, const PlayerHostLog& log,
                             std::string_view source, std::string_view message) {
  coop::write_redacted_log_line(log_state, log.file, source, message);
}

}  // namespace ql::coop
