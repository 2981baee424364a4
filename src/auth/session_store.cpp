/*
 * Keeps a server's refresh token in two copies and makes them act as one saved session. Reading
 * asks the vault first and turns to the sealed file only when the vault gives no token, so a stale
 * vault entry would hide a newer file; saving therefore tries to remove a vault entry it could not
 * replace. Saving succeeds once one copy is written, while clearing needs both steps to succeed.
 * Failures are collected per copy and joined into one sentence. The class has no lock of its own:
 * calls that must not interleave need one held by the caller.
 */
#include "auth/session_store.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>
#include <vector>

#include "config/app_context.hpp"
#include "core/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace ql::auth {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxSealedBytes = std::numeric_limits<std::uint32_t>::max();
// A sealed refresh token is a few hundred bytes; nothing near this is ever written.
constexpr std::size_t kMaxSealedFileBytes = 64 * 1024;
constexpr std::string_view kEntryMissing = "No saved entry.";
constexpr std::string_view kCleared = "cleared";

std::string both(std::string_view what, std::string_view cm, std::string_view fb) {
  return fmt::format("{} (Credential Manager: {}; encrypted fallback: {})", what, cm, fb);
}

// Only the code's number is used, so a filesystem failure is worded by the same platform helper as
// other system errors.
std::string describe(const std::error_code& ec) {
  return platform::os_error_from_code(ec.value()).message();
}

// The whole sealed copy; none when it does not exist. Only a regular file of this user, no
// link, no FIFO, at most kMaxSealedFileBytes long (judged before reading).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_sealed_file(
    const fs::path& path) {
  auto read = platform::read_private_file(path, kMaxSealedFileBytes);
  // The size refusal gets its own sentence; other failures pass on the platform's message.
  if (!read && platform::is_os_failure(read.error(), platform::OsFailure::too_large)) {
    return std::unexpected("Saved session is too large.");
  }
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

// Views the text's own bytes without copying them, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// A target that is not official must have `custom` set, since its id forms both names. An id of
// abc gives refresh-token:abc and session-abc.dpapi, which keeps one server's copies apart from
// another's.
SavedSessionNames saved_session_names(const backend::BackendTarget& target) {
  if (target.is_official()) return {"refresh-token", "session.dpapi"};
  const std::string& id = target.custom->id;
  return {"refresh-token:" + id, "session-" + id + ".dpapi"};
}

VaultSessionStore::VaultSessionStore(platform::CredentialVault& vault,
                                     platform::DataProtection& protection, fs::path data_folder,
                                     SessionEnders enders)
    : vault_(vault),
      protection_(protection),
      data_folder_(std::move(data_folder)),
      enders_(std::move(enders)) {}

std::expected<fs::path, std::string> VaultSessionStore::fallback_path(
    const backend::BackendTarget& target) const {
  std::error_code ec;
  // A folder that already exists is no error here, so this can run before each use of the file.
  fs::create_directories(data_folder_, ec);
  if (ec) return std::unexpected(describe(ec));
  return data_folder_ / saved_session_names(target).file_name;
}

std::expected<std::optional<std::string>, std::string> VaultSessionStore::read(
    const backend::BackendTarget& target) {
  const std::string user = saved_session_names(target).vault_user;
  std::string cm;
  // A vault failure and a missing entry both lead on to the file; cm keeps the reason in case the
  // file fails too.
  if (auto secret = vault_.read(config::kIdentifier, user); !secret) {
    cm = secret.error().message();
  } else if (*secret) {
    return std::move(*secret);
  } else {
    cm = kEntryMissing;
  }
  const auto fail = [&cm](std::string_view fb) {
    return std::unexpected(both("Could not read saved session", cm, fb));
  };

  auto path = fallback_path(target);
  if (!path) return fail(path.error());
  auto sealed = read_sealed_file(*path);
  if (!sealed) return fail(sealed.error());
  if (!*sealed) return std::optional<std::string>{};
  auto plain = protection_.unprotect(bytes_of(**sealed));
  if (!plain) return fail(plain.error().message());
  std::string token(plain->begin(), plain->end());
  if (!core::is_valid_utf8(token)) return fail("Saved session is not valid UTF-8.");
  // The vault copy was lost: put it back; a failure here changes nothing.
  (void)vault_.write(config::kIdentifier, user, token);
  return std::optional<std::string>(std::move(token));
}

std::expected<void, std::string> VaultSessionStore::write(const backend::BackendTarget& target,
                                                          std::string_view token) {
  const std::string user = saved_session_names(target).vault_user;
  std::string cm;
  const auto vault_written = vault_.write(config::kIdentifier, user, token);
  if (!vault_written) {
    cm = vault_written.error().message();
    // A copy of an older session may be left there; it must not be read back.
    (void)vault_.remove(config::kIdentifier, user);
  }

  std::string fb;
  bool file_written = false;
  // Each branch that leaves file_written false fills fb, so the closing sentence has a reason for
  // both copies. The token's length must fit in 32 bits before it is sealed.
  if (token.size() > kMaxSealedBytes) {
    fb = "Session is too large.";
  } else if (auto sealed = protection_.protect(bytes_of(token)); !sealed) {
    fb = sealed.error().message();
  } else if (auto path = fallback_path(target); !path) {
    fb = path.error();
  } else {
    const std::string_view content(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    if (auto replaced = platform::replace_private_file(*path, content); !replaced) {
      fb = replaced.error().message();
      std::error_code ignored;
      fs::remove(*path, ignored);  // the older session's copy must not be read back either
    } else {
      file_written = true;
    }
  }
  if (file_written || vault_written) return {};
  return std::unexpected(both("Windows secure storage failed", cm, fb));
}

std::expected<void, std::string> VaultSessionStore::clear(const backend::BackendTarget& target) {
  const std::string user = saved_session_names(target).vault_user;
  std::string cm{kCleared};
  std::string fb{kCleared};
  bool ok = true;
  // A failure here does not stop the file's removal below: both copies are tried, and ok remembers
  // whether either step failed.
  if (auto removed = vault_.remove(config::kIdentifier, user); !removed) {
    cm = removed.error().message();
    ok = false;
  }
  if (auto path = fallback_path(target); !path) {
    fb = path.error();
    ok = false;
  } else {
    std::error_code ec;
    // Removing a file that does not exist leaves ec clear, which is why an absent copy counts as
    // success.
    fs::remove(*path, ec);
    if (ec) {
      fb = describe(ec);
      ok = false;
    }
  }
  if (ok) return {};
  return std::unexpected(both("Could not clear saved session", cm, fb));
}

void VaultSessionStore::end_session(const backend::BackendTarget& target) {
  if (target.is_official() && enders_.host_sessions != nullptr) {
    (void)enders_.host_sessions->stop_all_player_host_sessions();
  }
  std::optional<std::string> running;
  if (enders_.current_game_server) running = enders_.current_game_server();
  // With a game running for server abc, ending the official session leaves it alone and ending
  // abc's stops it. With no game recorded, or no callback to ask, only the official server counts
  // as the owner.
  const bool ours = running ? *running == target.server_key() : target.is_official();
  if (ours && enders_.end_launched_game) enders_.end_launched_game(kSessionEndedExitCode);
}

}  // namespace ql::auth
