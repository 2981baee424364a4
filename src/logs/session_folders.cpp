/*
 * Looks after the folders that hold one launch's logs, from deriving the id to deleting old
 * folders. An id comes first, then create_session_log_folder, then the metadata and the runtime
 * logs, since neither of those writers creates the folder. Lookup and pruning both rely on
 * list_folders, so they agree on what counts as a session folder and judge age by the folder's
 * last-write time, not by its id or metadata. Failures to locate or create a folder reach the
 * caller as a sentence; those of metadata and log copies are dropped.
 */
#include "logs/session_folders.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/sentence_template.hpp"
#include "logs/file_ops.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"

namespace ql::logs {
namespace fs = std::filesystem;

namespace {

constexpr char kUnknownLogDirectory[] = "Couldn't locate the log directory: unknown path";
constexpr std::string_view kCreateSessionLogFolderFailed =
    "Couldn't create the session log folder: {error}";

struct FolderEntry {
  fs::path path;
  fs::file_time_type written;
};

// Real directories under root (no links, no files) with their last-write times, in listing
// order. Entries that cannot be read are skipped; an unlistable root gives none.
std::optional<std::vector<FolderEntry>> list_folders(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::vector<FolderEntry> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code for the entry keeps one unreadable folder from ending the walk.
    std::error_code entry_ec;
    // symlink_status describes the link itself, so a link to a folder is not taken for a
    // directory.
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec || status.type() != fs::file_type::directory) continue;
    const auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    folders.push_back({it->path(), written});
  }
  return folders;
}

// Bytes from 0x20 up, apart from the quote and the backslash, pass unchanged, so `text` must
// already be UTF-8 for the result to be valid JSON.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::expected<fs::path, std::string> session_log_root(const platform::KnownFolders& folders) {
  auto local = folders.local_app_data();
  if (!local) return std::unexpected(kUnknownLogDirectory);
  return *local / "Velmora" / "Logs" / "Sessions";
}

std::string launch_session_id_from(std::uint64_t nanos_since_1970, std::uint32_t pid,
                                   std::uint32_t counter) {
  // The dashes keep the numbers apart: pid 1 with counter 23 and pid 12 with counter 3 would
  // otherwise both end in "123".
  const std::string input = fmt::format("{}-{}-{}", nanos_since_1970, pid, counter);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Half of the 32-byte digest gives 32 hex digits, which the cuts at 0, 8, 12, 16 and 20 use up
  // exactly: 8 + 4 + 4 + 4 + 12.
  const std::string hex = core::to_lower_hex(std::span(digest).first(16));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20, 12));
}

std::string new_launch_session_id(SessionLogState& state) {
  using namespace std::chrono;
  // A reading before 1970 counts as 0 because the id takes an unsigned number. Otherwise the last
  // two digits are zeroed: 1234567 becomes 1234500.
  const auto since_epoch = system_clock::now().time_since_epoch();
  // The id's input uses the clock at 100-nanosecond resolution.
  const std::int64_t nanos =
      since_epoch.count() < 0 ? 0 : duration_cast<nanoseconds>(since_epoch).count() / 100 * 100;
  // The counter tells apart ids made by one process within the same clock step; the pid does so
  // between processes running at once.
  const std::uint32_t n = state.launch_session_counter.fetch_add(1);
  return launch_session_id_from(static_cast<std::uint64_t>(nanos), platform::current_process_id(),
                                n);
}

std::expected<fs::path, std::string> create_session_log_folder(
    const platform::KnownFolders& folders, std::string_view id) {
  auto root = session_log_root(folders);
  if (!root) return std::unexpected(root.error());
  // `id` must be a plain relative name: joining an absolute path would replace the root.
  const fs::path folder = *root / id;
  std::error_code ec;
  // A folder that already exists is no error, so a repeated id answers with the same folder.
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        core::fill_sentence(kCreateSessionLogFolderFailed,
                            {{"error", platform::os_error_from_code(ec.value()).message()}}));
  }
  return folder;
}

std::string session_metadata_json(const SessionMetadata& m) {
  std::string out = "{\n";
  // Every text member ends in a comma, so another member must follow the last of them. Keys are
  // written unescaped and must be plain literals.
  auto text_member = [&out](std::string_view key, std::string_view value) {
    out += fmt::format("  \"{}\": ", key);
    append_json_string(out, value);
    out += ",\n";
  };
  text_member("launchSessionId", m.launch_session_id);
  text_member("startedAt", m.started_at);
  text_member("accountId", m.account_id);
  text_member("displayName", m.display_name);
  text_member("gameExePath", m.game_exe_path);
  text_member("channel", m.channel);
  text_member("authScope", m.auth_scope);
  out += "  \"exitCode\": ";
  // Both exit members are written as null until they are known, so the set of keys stays the same
  // before and after the game ends.
  out += m.exit_code ? std::to_string(*m.exit_code) : "null";
  out += ",\n  \"exitedAt\": ";
  if (m.exited_at) {
    append_json_string(out, *m.exited_at);
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

void write_session_metadata(const fs::path& session_folder, const SessionMetadata& metadata) {
  std::error_code ec;
  if (!fs::is_directory(session_folder, ec)) return;
  // A reader (the session history, the log upload) sees the old record or the new one, whole.
  (void)platform::replace_file(session_folder / "metadata.json", session_metadata_json(metadata));
}

std::expected<std::optional<fs::path>, std::string> latest_session_folder(
    const platform::KnownFolders& folders) {
  auto root = session_log_root(folders);
  if (!root) return std::unexpected(root.error());
  const auto listed = list_folders(*root);
  // A root that does not exist yet is a normal state and answers none; only an unknown local data
  // folder is an error here.
  if (!listed || listed->empty()) return std::optional<fs::path>();
  const FolderEntry* newest = &listed->front();
  for (const auto& entry : *listed) {
    // The strict comparison keeps the entry listed first when times are equal.
    if (entry.written > newest->written) newest = &entry;
  }
  return std::optional<fs::path>(newest->path);
}

std::uint32_t prune_session_folders(const fs::path& root, std::uint32_t keep) {
  auto listed = list_folders(root);
  if (!listed || listed->size() <= keep) return 0;
  // Newest first, so the surplus starts at index `keep`: with five folders and a `keep` of 3,
  // indexes 3 and 4 go. Equal times stay in listing order.
  std::stable_sort(listed->begin(), listed->end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.written > b.written;
  });
  std::uint32_t removed = 0;
  for (std::size_t i = keep; i < listed->size(); ++i) {
    // A folder that cannot be removed is not counted and does not stop the rest, so the answer may
    // be lower than the surplus.
    if (remove_tree_no_follow((*listed)[i].path)) ++removed;
  }
  return removed;
}

bool is_log_named(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kLogSuffix = ".log";
  // The length test stops prefix and suffix from sharing characters: with the prefix "run.log",
  // the name "run.log" has 7 characters, fewer than the 11 needed, and is refused.
  return name.size() >= prefix.size() + kLogSuffix.size() && name.starts_with(prefix) &&
         name.ends_with(kLogSuffix);
}

// Looks only at the folder's direct entries. A later call with the same session folder replaces
// the earlier copies of logs that still qualify, because the copy replaces its target.
void collect_runtime_logs(const fs::path& source_folder, const fs::path& session_folder,
                          fs::file_time_type since) {
  std::error_code ec;
  fs::directory_iterator it(source_folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_log_named(name, kGameRuntimeLogPrefix)) continue;
    // Failures (and entries that are not regular files) are skipped.
    (void)copy_regular_file_no_follow(
        it->path(), session_folder / (std::string(kSessionRuntimeLogPrefix) + name), since);
  }
}

}  // namespace ql::logs
