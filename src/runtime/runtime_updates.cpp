/*
 * Checks, verifies and installs the signed runtime release beside the game executable. The three
 * operations share one path: a local server is answered at once, then the channel's manifest is
 * fetched with the account session, then the folder is resolved, and after that they part. The
 * token that fetched the manifest travels with it, so the install's downloads use the same
 * session. install_runtime_files wraps the blocking install in a coroutine that takes the lock
 * first and keeps it until the job has answered.
 */
#include "runtime/runtime_updates.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "install/epic_manifest.hpp"
#include "install/install_config.hpp"
#include "install/legacy_game_files.hpp"
#include "runtime/file_verification.hpp"

namespace ql::runtime {

namespace fs = std::filesystem;

namespace {

constexpr char kStableChannel[] = "stable";

FileHasher hasher_of(const RuntimeUpdateEnv& env) {
  return env.hash ? env.hash : FileHasher(hash_runtime_file);
}

// An unpublished channel still counts as feed managed, which sets this row apart from
// local_runtime_status, where the flag keeps its default.
RuntimeUpdateStatus no_release_status() {
  RuntimeUpdateStatus status;
  status.feed_managed = true;
  return status;
}

// The whole file, or nothing when it cannot be read (a missing file included).
std::optional<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::array<char, 1 << 16> buffer{};
  // The last read usually comes up short and sets the fail state, so gcount() is what saves the
  // tail: a file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop. The early
  // break leaves more than the limit in the vector, so the excess size stays visible to the
  // caller.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer.data(), buffer.data() + in.gcount());
    // The verification refuses anything larger; no need to hold more.
    if (bytes.size() > kRuntimeFileSizeLimit) break;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

RuntimeUpdateEnv official_runtime_env(const config::Settings& settings,
                                      backend::TokenProvider& tokens) {
  RuntimeUpdateEnv env;
  env.feed.official_url = settings.backend.official_url;
  env.feed.extra_ca_pem = settings.backend.extra_ca_pem;
  // Kept as a pointer, so the token provider must outlive the returned env. The install settings
  // further down are copied into their callback instead and carry no such condition.
  env.tokens = &tokens;
  env.public_key = settings.runtime.update_public_key;
  env.ops = &system_runtime_file_ops();
  env.remove_legacy_game_files = [](const fs::path& folder) {
    install::remove_legacy_game_files(folder, std::cerr);
  };
  env.game_file_names = [install = settings.install] {
    return game_file_names_beside_executable(install);
  };
  return env;
}

std::vector<std::string> game_file_names_beside_executable(const config::InstallSettings& install) {
  const auto list =
      install::parse_builtin_file_list(install.builtin_manifest, install.expected_manifest_sha1);
  if (!list) return {};
  // The leading slash makes the name match a whole path segment, so "bin/mygame.exe" does not pass
  // for "game.exe". Only the executable's name is lowered here, so the listed paths must already
  // be lower case to match.
  const std::string exe = "/" + core::ascii_lower(install::kGameExeName);
  std::vector<std::string> names;
  for (const auto& [path, file] : list->files) {
    if (!("/" + path).ends_with(exe)) continue;
    // For "bin/game.exe" and "/game.exe" the length is 12 - 9 + 1 = 4, which gives "bin/". For
    // "game.exe" at the root, 8 - 9 + 1 wraps in unsigned arithmetic and comes back to 0, an empty
    // folder that every path starts with.
    const std::string folder = path.substr(0, path.size() - exe.size() + 1);  // with its "/"
    for (const auto& [other, entry] : list->files) {
      // A further slash after the folder means a subfolder, so "bin/data/a.pak" is left out while
      // "bin/a.pak" gives "a.pak". The executable's own name is collected too.
      if (other.starts_with(folder) && other.find('/', folder.size()) == std::string::npos)
        names.push_back(other.substr(folder.size()));
    }
  }
  return names;
}

std::expected<std::string, std::string> hash_runtime_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(kRuntimeFileUnreadable);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(kRuntimeFileUnreadable);
  }
  std::array<char, 1 << 16> buffer{};
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount())) != 1) {
      return std::unexpected(kRuntimeFileUnreadable);
    }
  }
  // Reaching the end of the file sets other flags than bad(), which marks a real read error.
  // Without this test the digest of a partly read file would be returned as a valid one.
  if (in.bad()) return std::unexpected(kRuntimeFileUnreadable);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    return std::unexpected(kRuntimeFileUnreadable);
  }
  // The buffer has room for the largest digest OpenSSL supports, so just the first length bytes
  // count: 32 for SHA-256, giving 64 hex digits.
  return core::to_lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

std::expected<std::optional<std::string>, std::string> runtime_access_token(
    backend::TokenProvider& tokens, std::string_view channel) {
  // An empty optional is a success here: the stable channel is asked without a token, so it needs
  // no token lookup and works with nobody signed in.
  if (channel == kStableChannel) return std::optional<std::string>();
  auto token = tokens.get_access_token(backend::BackendTarget::official());
  if (!token) return std::unexpected(std::move(token.error()));
  return std::optional<std::string>(std::move(*token));
}

std::expected<SessionManifest, std::string> fetch_runtime_manifest_with_session(
    const RuntimeFeedClient& feed, backend::TokenProvider& tokens, std::string_view channel) {
  auto token = runtime_access_token(tokens, channel);
  if (!token) return std::unexpected(std::move(token.error()));
  auto outcome = fetch_runtime_manifest(feed, channel, *token);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->kind == RuntimeFeedOutcome::Kind::unauthorized) {
    // The cached token has to go before the second lookup, or the provider could hand back the one
    // just refused. On the stable channel both tries go out without a token. A second refusal ends
    // in kSessionExpired, so there is no further loop.
    tokens.drop_cached_access_token(backend::BackendTarget::official());
    token = runtime_access_token(tokens, channel);
    if (!token) return std::unexpected(std::move(token.error()));
    outcome = fetch_runtime_manifest(feed, channel, *token);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (outcome->kind == RuntimeFeedOutcome::Kind::unauthorized) {
      return std::unexpected(kSessionExpired);
    }
  }
  return SessionManifest{std::move(outcome->manifest), std::move(*token)};
}

RuntimeUpdateStatus local_runtime_status() {
  return RuntimeUpdateStatus{};
}

std::expected<RuntimeUpdateStatus, std::string> check_runtime_update(const RuntimeServer& server,
                                                                     std::string_view channel,
                                                                     const RuntimeUpdateEnv& env) {
  if (server.local) return local_runtime_status();
  const auto fetched = fetch_runtime_manifest_with_session(env.feed, *env.tokens, channel);
  if (!fetched) return std::unexpected(fetched.error());
  if (!fetched->manifest) return no_release_status();
  const RuntimeManifest& manifest = *fetched->manifest;
  const auto folder = resolve_runtime_folder(server.folder_error, server.game_exe);
  if (!folder) return std::unexpected(folder.error());
  const auto state = inspect_installed_runtime(*folder, manifest, hasher_of(env));
  if (!state) return std::unexpected(state.error());
  RuntimeUpdateStatus status;
  // An outdated extra file is enough to offer an update, so available can be true while the main
  // file is current. The hashes and the size below describe the main file alone.
  status.available = !(state->main_current && state->all_current);
  status.version = manifest.version;
  status.current_sha256 = state->main_sha256;
  status.latest_sha256 = manifest.sha256;
  status.size = manifest.size;
  status.feed_managed = true;
  return status;
}

std::expected<RuntimeVerification, std::string> verify_installed_runtime(
    const RuntimeServer& server, std::string_view channel, const RuntimeUpdateEnv& env) {
  // Findings about the installed file come back as a value with verified false and a reason; the
  // error side is kept for when no finding could be reached, such as a failed fetch or an unusable
  // folder.
  if (server.local) return RuntimeVerification{false, kLocalRuntimeReason, std::nullopt};
  const auto fetched = fetch_runtime_manifest_with_session(env.feed, *env.tokens, channel);
  if (!fetched) return std::unexpected(fetched.error());
  if (!fetched->manifest) return RuntimeVerification{false, kNoSignedRuntime, std::nullopt};
  const RuntimeManifest& manifest = *fetched->manifest;
  const auto folder = resolve_runtime_folder(server.folder_error, server.game_exe);
  if (!folder) return std::unexpected(folder.error());
  const auto bytes = read_whole_file(*folder / kMainRuntimeFileName);
  if (!bytes) return RuntimeVerification{false, kRuntimeNotInstalled, manifest.version};
  if (auto verified = verify_runtime_manifest(manifest, *bytes, env.public_key); !verified) {
    return RuntimeVerification{false, kNotTheSignedRelease + verified.error(), manifest.version};
  }
  return RuntimeVerification{true, std::nullopt, manifest.version};
}

std::expected<RuntimeUpdateStatus, std::string> install_runtime_files_locked(
    const RuntimeServer& server, std::string_view channel, const RuntimeUpdateEnv& env) {
  if (server.local) return local_runtime_status();
  const auto fetched = fetch_runtime_manifest_with_session(env.feed, *env.tokens, channel);
  if (!fetched) return std::unexpected(fetched.error());
  // The check reports an unpublished channel as an ordinary status, but an install has nothing to
  // write and answers with an error.
  if (!fetched->manifest) return std::unexpected(kNoReleaseToInstall);
  const auto folder = resolve_runtime_folder(server.folder_error, server.game_exe);
  if (!folder) return std::unexpected(folder.error());

  RuntimeInstallEnv install;
  install.official_url = env.feed.official_url;
  install.public_key = env.public_key;
  install.ops = env.ops != nullptr ? env.ops : &system_runtime_file_ops();
  install.hash = hasher_of(env);
  install.game_or_server_running = env.game_or_server_running;
  install.remove_legacy_game_files = env.remove_legacy_game_files;
  if (env.game_file_names) install.game_file_names = env.game_file_names();
  const RuntimeFeedClient& feed = env.feed;
  const std::optional<std::string>& token = fetched->token;
  const std::uint64_t main_size = fetched->manifest->size;
  // The references point at env and at the local fetched, so the callback must not be kept beyond
  // this function. A null extra means the main file, whose expected size comes from the manifest
  // itself.
  install.download = [&feed, &token, main_size](const std::string& url, const ExtraFile* extra) {
    return download_runtime_file(feed, url, token, extra, extra ? extra->size : main_size);
  };
  return install_runtime_release(*folder, *fetched->manifest, install);
}

asio::awaitable<InstallOutcome> install_runtime_files(core::TaskRuntime& runtime,
                                                      std::shared_ptr<core::AsyncSemaphore> lock,
                                                      RuntimeServer server, std::string channel,
                                                      RuntimeUpdateEnv env) {
  // Answered before the lock is asked for, so a local server does not wait behind a running
  // install.
  if (server.local) co_return local_runtime_status();
  auto acquiring = lock->acquire();
  core::AsyncSemaphore::Permit permit = co_await std::move(acquiring);
  // The job borrows the by-value parameters, which live in this coroutine's frame together with
  // the permit. The frame stays suspended here until the job answers, so both are still held while
  // it runs.
  auto job = [&server, &channel, &env]() {
    return install_runtime_files_locked(server, channel, env);
  };
  auto awaitable = runtime.blocking(std::move(job));
  std::optional<InstallOutcome> outcome = co_await std::move(awaitable);
  if (!outcome) co_return std::unexpected(std::string(kRuntimeInstallLost));
  co_return std::move(*outcome);
}

}  // namespace ql::runtime
