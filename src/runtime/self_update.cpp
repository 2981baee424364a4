/*
 * Updates the launcher in three steps that depend on each other: check stores an offer, download
 * fetches and verifies the offered file, and install writes the verified bytes over the
 * executable. offer_ and verified_ carry the state between the steps, and the mutex is held
 * through each one, network requests included, so they do not overlap. run_updater_operation maps
 * operation names to these calls and their results to JSON.
 */
#include "runtime/self_update.hpp"

#include <nlohmann/json.hpp>

#include "backend/http_client.hpp"
#include "config/app_context.hpp"
#include "core/base64.hpp"
#include "platform/atomic_file.hpp"
#include "runtime/coop_artifacts.hpp"
#include "runtime/minisign.hpp"
#include "runtime/semantic_version.hpp"

namespace ql::runtime {
namespace {

// A member of another type, null included, counts as absent. A required field is then refused,
// while notes and pub_date fall back to empty text.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<backend::BackendClient> client_for(const SelfUpdateSettings& settings) {
  backend::ClientOptions options;
  options.extra_ca_pem = settings.extra_ca_pem;
  auto client = backend::BackendClient::build(std::move(options));
  if (!client) return std::nullopt;
  return std::move(*client);
}

}  // namespace

std::expected<UpdateOffer, std::string> read_update_offer(std::string_view body) {
  // With exceptions switched off, malformed text yields a discarded value, which is not an object,
  // so the next line catches it as well as valid JSON of another shape.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::unexpected(kUpdateAnswerUnreadable);
  UpdateOffer offer;
  const auto version = text_member(json, "version");
  const auto url = text_member(json, "url");
  const auto signature = text_member(json, "signature");
  if (!version || !url || !signature) return std::unexpected(kUpdateAnswerUnreadable);
  // The field holds the signature file wrapped in base64. The offer keeps the unwrapped text,
  // which is the form verify_update hands to the minisign reader.
  const auto signature_file = core::decode_base64(*signature);
  if (!signature_file) return std::unexpected(kUpdateAnswerUnreadable);
  offer.version = *version;
  offer.url = *url;
  offer.signature.assign(signature_file->begin(), signature_file->end());
  offer.notes = text_member(json, "notes").value_or("");
  offer.date = text_member(json, "pub_date").value_or("");
  return offer;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view field = "version:";
  std::size_t at = 0;
  // Splits the comment at spaces and tabs and takes the first word that starts with the field
  // name: "timestamp:5 version:1.2.3" gives "1.2.3". A word such as "fileversion:2" does not
  // match, because the name must stand at its start.
  while (at < trusted_comment.size()) {
    const auto start = trusted_comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    auto end = trusted_comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    const auto word = trusted_comment.substr(start, end - start);
    if (word.starts_with(field)) return std::string(word.substr(field.size()));
    at = end;
  }
  return std::nullopt;
}

std::expected<void, std::string> verify_update(std::string_view pubkey_setting,
                                               const UpdateOffer& offer,
                                               std::span<const std::uint8_t> file,
                                               std::string_view running_version) {
  const auto key = minisign_public_key_from_setting(pubkey_setting);
  if (!key) return std::unexpected(key.error());
  auto accepted =
      check_update_candidate(*key, offer.signature, file, offer.version, running_version);
  if (!accepted) return accepted;
  // The offer's version is the endpoint's word; only the signed comment binds it to the file.
  const auto signature = read_minisign_signature(offer.signature);
  // A comment without a version field gives an empty optional, which equals no string, so it is
  // refused too. The comparison is of exact text: a signed "1.2" does not match an offered
  // "1.2.0".
  if (!signature || signed_version(signature->trusted_comment) != offer.version)
    return std::unexpected(kUpdateVersionNotSigned);
  return {};
}

std::expected<std::optional<UpdateOffer>, std::string> SelfUpdater::check() {
  std::lock_guard lock(mutex_);
  const auto url = config::update_check_url(settings_.endpoint, settings_.target, settings_.arch,
                                            settings_.running_version);
  if (!url) return std::unexpected(kUpdateAddressNotSecure);
  const auto client = client_for(settings_);
  if (!client) return std::unexpected(kUpdateCheckFailed);
  const auto answer = client->send({.method = backend::Method::get,
                                    .url = *url,
                                    .headers = {{"Accept", "application/json"}},
                                    .body = std::nullopt,
                                    .time_limit = settings_.check_time_limit,
                                    .max_body_bytes = 65536});
  if (!answer || !answer->body_complete) return std::unexpected(kUpdateCheckFailed);
  // Earlier results are dropped once a complete answer is in, whatever its status. A request that
  // fails before this point leaves the previous offer and any verified file usable.
  offer_.reset();
  verified_.reset();
  if (answer->status == 204) return std::nullopt;
  if (answer->status != 200) return std::unexpected(kUpdateCheckFailed);
  auto offer = read_update_offer(answer->body);
  if (!offer) return std::unexpected(offer.error());
  if (!offer->url.starts_with("https://")) return std::unexpected(kUpdateAddressNotSecure);
  // Only a greater version is an update; the download checks it again against the signature.
  if (!is_newer_version(offer->version, settings_.running_version)) return std::nullopt;
  offer_ = *offer;
  return offer_;
}

std::expected<std::uint64_t, std::string> SelfUpdater::download() {
  std::lock_guard lock(mutex_);
  if (!offer_) return std::unexpected(kNoUpdateOffered);
  const auto client = client_for(settings_);
  if (!client) return std::unexpected(kUpdateDownloadFailed);
  // The limit sent is one byte above the real one, so a body just over it can arrive complete and
  // reach the size test below, which names the size as the reason instead of a failed download.
  const auto answer = client->send({.method = backend::Method::get,
                                    .url = offer_->url,
                                    .headers = {},
                                    .body = std::nullopt,
                                    .time_limit = settings_.download_time_limit,
                                    .max_body_bytes = settings_.max_download_bytes + 1});
  if (!answer || !answer->success() || !answer->body_complete)
    return std::unexpected(kUpdateDownloadFailed);
  if (answer->body.size() > settings_.max_download_bytes) return std::unexpected(kUpdateTooLarge);
  std::vector<std::uint8_t> file(answer->body.begin(), answer->body.end());
  auto verified = verify_update(settings_.pubkey, *offer_, file, settings_.running_version);
  if (!verified) return std::unexpected(verified.error());
  // Stored after verification has passed, so install never sees unchecked bytes. A failed attempt
  // returns earlier and leaves verified_ as it was.
  verified_ = std::move(file);
  return verified_->size();
}

std::expected<void, std::string> SelfUpdater::install() {
  std::unique_lock lock(mutex_);
  if (!verified_) return std::unexpected(kNoUpdateDownloaded);
  if (!settings_.executable) return std::unexpected(kLauncherNotLocated);
  // The view borrows the bytes in verified_, so they must stay until the executable is replaced;
  // the resets come after that. When replacing fails, both members are kept and install can be
  // called again.
  const std::string_view content(reinterpret_cast<const char*>(verified_->data()),
                                 verified_->size());
  if (!platform::replace_executable(*settings_.executable, content))
    return std::unexpected(kUpdateInstallFailed);
  verified_.reset();
  offer_.reset();
  // The callback runs without the mutex, so it may use the updater again without blocking on a
  // lock this call still holds.
  lock.unlock();
  if (settings_.restart) settings_.restart();
  return {};
}

std::expected<nlohmann::json, std::string> run_updater_operation(SelfUpdater& updater,
                                                                 std::string_view operation) {
  if (operation == "check") {
    auto offer = updater.check();
    if (!offer) return std::unexpected(std::move(offer.error()));
    // Becomes JSON null, which tells the caller that the check worked and found no newer version.
    if (!*offer) return nullptr;
    return nlohmann::json{{"version", (*offer)->version},
                          {"currentVersion", updater.running_version()},
                          {"notes", (*offer)->notes},
                          {"date", (*offer)->date}};
  }
  if (operation == "download" || operation == "download_and_install") {
    auto length = updater.download();
    if (!length) return std::unexpected(std::move(length.error()));
    // A plain download ends here with its length. download_and_install goes on to the next block,
    // so it answers null like install, and a failed download has already returned before anything
    // is replaced.
    if (operation == "download") return nlohmann::json{{"contentLength", *length}};
  }
  if (operation == "install" || operation == "download_and_install") {
    auto installed = updater.install();
    if (!installed) return std::unexpected(std::move(installed.error()));
    return nullptr;
  }
  return std::unexpected("Unknown updater operation " + std::string(operation) + ".");
}

}  // namespace ql::runtime
