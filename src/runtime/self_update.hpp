// The launcher's own update: the update endpoint is asked for an offer, the offered file is
// downloaded and taken only when its minisign signature verifies against the built-in public
// key, its trusted comment names the offered version and that version is greater than the
// running one; installing replaces the launcher's executable atomically and asks for the
// restart, which runs the new file.
//
// The endpoint answers 204 for "no update", or 200 with
//   {"version": "0.1.80", "notes": "...", "pub_date": "...", "url": "https://...",
//    "signature": "<standard base64 of the minisign signature file's text>"}
// and the signature's trusted comment carries "version:0.1.80" among its blank-separated fields.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::runtime {

inline constexpr char kUpdateCheckFailed[] = "Couldn't check for a launcher update.";
inline constexpr char kUpdateAnswerUnreadable[] = "The launcher update answer could not be read.";
inline constexpr char kUpdateAddressNotSecure[] = "The launcher update address is not secure.";
inline constexpr char kUpdateDownloadFailed[] = "Couldn't download the launcher update.";
inline constexpr char kUpdateTooLarge[] = "The launcher update is too large.";
inline constexpr char kUpdateVersionNotSigned[] =
    "The update signature does not name the offered version.";
inline constexpr char kNoUpdateOffered[] = "Check for a launcher update first.";
inline constexpr char kNoUpdateDownloaded[] = "Download the launcher update first.";
inline constexpr char kUpdateInstallFailed[] = "Couldn't install the launcher update.";

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  // The minisign signature file's text.
  std::string signature;
};

// The 200 answer's body; kUpdateAnswerUnreadable when it does not read.
[[nodiscard]] std::expected<UpdateOffer, std::string> read_update_offer(std::string_view body);

// The "version:" field of a trusted comment, if it has one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The offered file is taken only when the signature verifies under the key of `pubkey_setting`
// (base64 of a minisign public-key file), its trusted comment names `offer.version` and that
// version is greater than `running_version`.
[[nodiscard]] std::expected<void, std::string> verify_update(std::string_view pubkey_setting,
                                                             const UpdateOffer& offer,
                                                             std::span<const std::uint8_t> file,
                                                             std::string_view running_version);

struct SelfUpdateSettings {
  // The endpoint with "{{target}}", "{{arch}}" and "{{current_version}}"; must be https.
  std::string endpoint;
  std::string pubkey;
  std::string running_version;
  std::string target;
  std::string arch = "x86_64";
  // One more trusted certificate authority (PEM) besides the built-in roots; may be empty.
  std::string extra_ca_pem;
  // The launcher's executable, as the system reported it at start.
  std::optional<std::filesystem::path> executable;
  // Ends the launcher and starts the file at `executable` again.
  std::function<void()> restart;
  std::chrono::milliseconds check_time_limit{15000};
  std::chrono::milliseconds download_time_limit{600000};
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

// The updater's three steps, each called by the web UI in turn; any thread may call them, one
// at a time.
class SelfUpdater {
 public:
  explicit SelfUpdater(SelfUpdateSettings settings) : settings_(std::move(settings)) {}

  // The offer of a newer version, none for "no update" (a 204, or an offer that is not newer).
  [[nodiscard]] std::expected<std::optional<UpdateOffer>, std::string> check();
  // Downloads and verifies the offered file; answers its length.
  [[nodiscard]] std::expected<std::uint64_t, std::string> download();
  // Replaces the executable with the verified file, then asks for the restart.
  [[nodiscard]] std::expected<void, std::string> install();

  const std::string& running_version() const { return settings_.running_version; }

 private:
  std::mutex mutex_;
  SelfUpdateSettings settings_;
  std::optional<UpdateOffer> offer_;
  std::optional<std::vector<std::uint8_t>> verified_;
};

// One operation of the shell's updater by name: "check" answers null or
// {version, currentVersion, notes, date}; "download" answers {contentLength}; "install" and
// "download_and_install" answer null once the restart was asked for.
[[nodiscard]] std::expected<nlohmann::json, std::string> run_updater_operation(
    SelfUpdater& updater, std::string_view operation);

}  // namespace ql::runtime
