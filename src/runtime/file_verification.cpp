/*
 * Checks runtime files held in memory and the names and addresses that go with them. The main file
 * and extra files take the same path: size, then SHA-256, then the Ed25519 signature over the
 * whole file, and the first failure ends the check with its sentence. The cheap comparisons come
 * first, so a file of the wrong size is never hashed. Addresses are compared by origin after
 * libcurl has parsed them, not by text prefix. Nothing is kept between calls.
 */
#include "runtime/file_verification.hpp"

#include <array>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "core/ascii_case.hpp"
#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/sentence_template.hpp"
#include "runtime/ed25519.hpp"

namespace ql::runtime {

namespace {

// The three parts that must agree for two addresses to count as the same server. The port is text,
// as libcurl returns it.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host (lower case) and effective port of an absolute address, or none.
std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  const std::string text(url);
  // Whitespace is refused before parsing. With no flags set, curl_url_set also refuses an address
  // without a scheme, so relative ones end here.
  if (!u || text.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Origin o;
  // Copies one part out in lower case. The string from libcurl belongs to the caller and must be
  // released with curl_free.
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK) return false;
    out = core::ascii_lower(value);
    curl_free(value);
    return true;
  };
  // CURLU_DEFAULT_PORT fills in the scheme's port when the address has none, so an https address
  // without a port and one with port 443 give the same origin.
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
    return std::nullopt;
  }
  return o;
}

// The runtime update key as a verifying key, or the key sentence.
[[nodiscard]] std::expected<Ed25519Key, std::string> update_key(
    std::string_view public_key_base64) {
  // Text that doesn't decode and 32 bytes that are not an acceptable point share one sentence;
  // only a wrong length has its own.
  const auto bytes = core::decode_base64(public_key_base64);
  if (!bytes) return std::unexpected("Runtime update public key is invalid.");
  if (bytes->size() != Ed25519Key::kKeySize) {
    return std::unexpected("Runtime update public key has the wrong size.");
  }
  auto key = Ed25519Key::from_bytes(*bytes);
  if (!key) return std::unexpected("Runtime update public key is invalid.");
  return *key;
}

// Keeps a signature that can't be read apart from one that doesn't match, because the callers word
// the two differently.
enum class SignatureCheck { ok, malformed, failed };

SignatureCheck check_signature(const Ed25519Key& key, std::string_view signature_base64,
                               std::span<const std::uint8_t> bytes) {
  const auto signature = core::decode_base64(signature_base64);
  if (!signature || signature->size() != Ed25519Key::kSignatureSize) {
    return SignatureCheck::malformed;
  }
  return key.verify(bytes, *signature) ? SignatureCheck::ok : SignatureCheck::failed;
}

}  // namespace

std::expected<std::string, std::string> runtime_manifest_url(std::string_view official_url,
                                                             std::string_view channel) {
  // The channel goes into the path unescaped, so only these three exact words get through; "Beta"
  // is refused.
  if (channel != "dev" && channel != "beta" && channel != "stable") {
    return std::unexpected("Invalid runtime update channel.");
  }
  // The base address should not end in a slash, since one is added here. For "beta" the appended
  // path is /launcher/v1/runtime/beta/windows-x86_64.
  return std::string(official_url) + "/launcher/v1/runtime/" + std::string(channel) +
         "/windows-x86_64";
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return core::to_lower_hex(digest);
}

// Only expected is folded, so the first argument must already be lower case: actual "ab" matches
// expected "AB", but actual "AB" matches nothing containing letters.
bool digest_matches(std::string_view actual_lower_hex, std::string_view expected) {
  return actual_lower_hex.size() == expected.size() &&
         core::ascii_lower(std::string(expected)) == actual_lower_hex;
}

std::expected<void, std::string> verify_runtime_manifest(const RuntimeManifest& manifest,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::string_view public_key_base64) {
  // The size limit, the game build and the listed size share one sentence. A file of exactly
  // 209715200 bytes is still within the limit.
  if (bytes.size() > kRuntimeFileSizeLimit || manifest.target_changelist != 647472 ||
      bytes.size() != manifest.size) {
    return std::unexpected("Runtime update does not match the supported game build.");
  }
  if (!digest_matches(sha256_hex(bytes), manifest.sha256)) {
    return std::unexpected("Runtime update hash verification failed.");
  }
  const auto key = update_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  // Each result other than ok returns from inside the switch, so reaching the end means the
  // signature held.
  switch (check_signature(*key, manifest.signature, bytes)) {
    case SignatureCheck::malformed:
      return std::unexpected("Runtime update signature is invalid.");
    case SignatureCheck::failed:
      return std::unexpected("Runtime update signature verification failed.");
    case SignatureCheck::ok:
      break;
  }
  return {};
}

namespace {
// The callers below pass the value under the key "name", which must stay spelled like the
// placeholder.
constexpr std::string_view kExtraSizeMismatch = "Extra file {name} size mismatch.";
constexpr std::string_view kExtraHashFailed = "Extra file {name} hash verification failed.";
constexpr std::string_view kExtraSignatureInvalid = "Extra file {name} signature is invalid.";
constexpr std::string_view kExtraSignatureFailed =
    "Extra file {name} signature verification failed.";
}  // namespace

// Unlike the main file, an extra file has no game build to compare. A file over the size limit
// gets the size mismatch sentence even when its listed size agrees. Errors about the key itself
// don't name the file.
std::expected<void, std::string> verify_extra_file(const ExtraFile& extra,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view public_key_base64) {
  const std::string& name = extra.name;
  if (bytes.size() != extra.size || bytes.size() > kRuntimeFileSizeLimit) {
    return std::unexpected(core::fill_sentence(kExtraSizeMismatch, {{"name", name}}));
  }
  if (!digest_matches(sha256_hex(bytes), extra.sha256)) {
    return std::unexpected(core::fill_sentence(kExtraHashFailed, {{"name", name}}));
  }
  const auto key = update_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  switch (check_signature(*key, extra.signature, bytes)) {
    case SignatureCheck::malformed:
      return std::unexpected(core::fill_sentence(kExtraSignatureInvalid, {{"name", name}}));
    case SignatureCheck::failed:
      return std::unexpected(core::fill_sentence(kExtraSignatureFailed, {{"name", name}}));
    case SignatureCheck::ok:
      break;
  }
  return {};
}

bool check_extra_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxExtraFileNameBytes) return false;
  // The allowed set has no slash, backslash or colon, so a name can't contain a folder or drive
  // part.
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  // The ".." search covers the whole name, so "a..b" is refused too, while a single "." needs its
  // own test. The name is folded before the comparison, so the literal must stay lower case and
  // change together with kMainRuntimeFileName.
  return name.find("..") == std::string_view::npos && name != "." &&
         core::ascii_lower(std::string(name)) != "velmora.dll";
}

// If either address can't be parsed, the answer is no. Hosts must be equal, so a subdomain of the
// official host doesn't pass. https is asked of the candidate itself, whatever scheme the official
// address has.
bool is_approved_runtime_url(std::string_view url, std::string_view official_url) {
  const auto candidate = origin_of(url);
  const auto official = origin_of(official_url);
  return candidate && official && candidate->scheme == "https" &&
         candidate->host == official->host && candidate->port == official->port;
}

}  // namespace ql::runtime
