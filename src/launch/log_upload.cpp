/*
 * Turns the newest session folder into a checked list of files and sends them one at a time to the
 * official backend, redacting each text in memory on the way out. Preparing and sending are
 * separate calls joined by the UploadPlan: the first picks the folder, checks the recorded sign-in
 * scope and lists the files, the second gets an official client and works through that list. The
 * plan holds names and not contents, so each file is opened again when its turn comes. The first
 * error ends the run and comes back as a sentence.
 */
#include "launch/log_upload.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "backend/calls.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "launch/session_history.hpp"
#include "logs/redacted_line.hpp"
#include "logs/session_folders.hpp"
#include "platform/file.hpp"

namespace ql::launch {
namespace fs = std::filesystem;

namespace {

// symlink_status describes the entry itself, so a link fails the type comparison even when it
// points at a regular file; a missing path gives false as well.
bool is_regular_no_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular && !ec;
}

// The unsigned parameter keeps bytes from 0x80 up outside these ranges, so path_segment escapes
// them.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// One path segment of the upload address; names the launcher makes pass unchanged, anything
// else cannot add a segment, a query or a fragment.
std::string path_segment(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      // Escapes byte by byte: "/" (0x2F) becomes "%2f", and a two-byte UTF-8 character becomes two
      // escapes.
      const std::uint8_t one[] = {byte};
      out += '%';
      out += core::to_lower_hex(one);
    }
  }
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> read_log_file(const fs::path& folder,
                                                                    const std::string& name) {
  // An entry may be replaced by a link between planning and sending, so the open refuses links
  // itself and does not rely on the earlier listing.
  auto fd = platform::File::open_read_no_follow(folder / name);
  if (!fd) return std::unexpected("Couldn't read " + name + ": " + fd.error().message());
  auto bytes = fd->read_to_end(std::numeric_limits<std::size_t>::max());
  if (!bytes) return std::unexpected("Couldn't read " + name + ": " + bytes.error().message());
  return *std::move(bytes);
}

[[nodiscard]] std::expected<std::uint32_t, std::string> send_files(
    const UploadPlan& plan, const backend::BackendClient& client,
    const config::BackendSettings& settings, backend::TokenProvider& tokens) {
  const backend::BackendTarget official = backend::BackendTarget::official();
  const std::string base =
      settings.official_url + "/launcher/v1/logs/sessions/" + path_segment(plan.session) + "/";
  std::uint32_t uploaded = 0;
  for (const std::string& name : plan.files) {
    auto bytes = read_log_file(plan.folder, name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    backend::Request put = backend::make_request(backend::Method::put, base + path_segment(name));
    backend::set_octet_body(put, redact_for_upload(*bytes));
    auto sent = backend::send_authorised(client, tokens, official, put);
    // Three outcomes are told apart here: an error with its own message, no response at all, and a
    // response whose status is not a success.
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (!*sent) return std::unexpected(std::string(kUploadUnreachable));
    if (!(*sent)->success()) {
      return std::unexpected(backend::error_from_response(**sent, kLogUploadFailed));
    }
    ++uploaded;
  }
  return uploaded;
}

[[nodiscard]] std::expected<UploadPlan, std::string> plan_folder_upload(
    const fs::path& session_folder) {
  UploadPlan plan{
      .folder = session_folder, .session = session_folder.filename().string(), .files = {}};
  // A path that ends in a separator has an empty filename, which would leave the address without a
  // session segment.
  if (plan.session.empty() || !core::is_valid_utf8(plan.session)) {
    return std::unexpected(std::string(kInvalidSessionFolder));
  }
  plan.files = session_upload_files(session_folder);
  if (plan.files.empty()) return std::unexpected(std::string(kNoLogFiles));
  return plan;
}

}  // namespace

std::vector<std::string> session_upload_files(const fs::path& session_folder) {
  std::vector<std::string> files;
  for (const char* fixed : {"metadata.json", "launcher.log"}) {
    if (is_regular_no_link(session_folder / fixed)) files.emplace_back(fixed);
  }
  std::error_code ec;
  fs::directory_iterator it(session_folder, ec);
  // A folder that cannot be listed is no error: the fixed names found above are still returned.
  if (ec) return files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!logs::is_log_named(name, logs::kSessionRuntimeLogPrefix)) continue;
    if (is_regular_no_link(it->path())) files.push_back(name);
  }
  return files;
}

std::string redact_for_upload(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    // Redacted text is rebuilt from words joined by single spaces, so the "\r" of a "\r\n" ending
    // has to be remembered and put back.
    const bool carriage_return = line.ends_with('\r');
    const logs::RedactedText redacted = logs::redact_sensitive_words(line);
    if (redacted.redacted) {
      out += redacted.text;
      if (carriage_return) out += '\r';
    } else {
      out += line;
    }
    // Leaving before the line feed is added keeps a last line without one as it was: "a\nb" gives
    // "a", a line feed, then "b" and nothing more.
    if (end == text.npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::expected<UploadPlan, std::string> prepare_last_session_upload(
    const platform::KnownFolders& folders) {
  auto latest = logs::latest_session_folder(folders);
  if (!latest) return std::unexpected(std::move(latest.error()));
  if (!*latest) return std::unexpected(std::string(kNoSessionLogs));
  const auto record = read_session_metadata(**latest);
  // The scope was stored by the launch itself, so the server selected now plays no part. An
  // unreadable record is refused with the same sentence as a foreign scope.
  if (!record || record->auth_scope != "official") {
    return std::unexpected(std::string(kLocalServerLogs));
  }
  return plan_folder_upload(**latest);
}

std::expected<std::uint32_t, std::string> send_session_upload(
    const UploadPlan& plan, backend::BackendClients& clients,
    const config::BackendSettings& settings, backend::TokenProvider& tokens) {
  auto client = backend::get_official_client(clients, settings);
  if (!client) return std::unexpected(std::move(client.error()));
  return send_files(plan, *client, settings, tokens);
}

}  // namespace ql::launch
