/*
 * Reads minisign key and signature texts and decides whether an update may be taken. Both readers
 * split the text into lines, check the exact line count and prefixes, decode the base64 lines and
 * cut them at fixed offsets. verify_minisign compares key ids, then checks the data signature and
 * last the global signature, and check_update_candidate adds the version test after that. Failures
 * come back as the sentences declared in the header, and no state is kept between calls.
 */
#include "runtime/minisign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.hpp"
#include "runtime/semantic_version.hpp"

namespace ql::runtime {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their "\n" or "\r\n"; one final line break is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so its buffer must outlive them. "a\nb\n" gives two lines but
  // "a\nb\n\n" gives three, so an extra blank line at the end breaks the callers' exact counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(kUpdateKeyInvalid);
  }
  const auto bytes = core::decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test comes first so that the
  // indexing here and subspan(10) below stay in range.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(kUpdateKeyInvalid);
  }
  const auto key = Ed25519Key::from_bytes(std::span(*bytes).subspan(10));
  if (!key) return std::unexpected(kUpdateKeyInvalid);
  MinisignPublicKey out{{}, *key};
  std::copy_n(bytes->begin() + 2, out.key_id.size(), out.key_id.begin());
  return out;
}

std::expected<MinisignPublicKey, std::string> minisign_public_key_from_setting(
    std::string_view base64_text) {
  // The setting is base64 around a text that holds base64 itself, so the key bytes are decoded
  // twice, here and in read_minisign_public_key.
  const auto text = core::decode_base64(base64_text);
  if (!text) return std::unexpected(kUpdateKeyInvalid);
  return read_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(kUpdateSignatureMalformed);
  }
  const auto signature = core::decode_base64(lines[1]);
  const auto global = core::decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which gives the offsets 2 and 10
  // used below.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(kUpdateSignatureMalformed);
  }
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(kUpdateSignatureMalformed);
  }
  std::copy_n(signature->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(signature->begin() + 10, out.signature.size(), out.signature.begin());
  // The prefix is dropped because the global signature covers only the text after it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_file,
                                                        std::span<const std::uint8_t> data) {
  auto signature = read_minisign_signature(signature_file);
  if (!signature) return std::unexpected(signature.error());
  // Comparing ids first tells a wrong key from changed data. Equal ids prove nothing by
  // themselves; the signature checks below decide.
  if (signature->key_id != key.key_id) return std::unexpected(kUpdateSignatureWrongKey);

  bool verified = false;
  if (signature->prehashed) {
    const auto digest = blake2b_512(data);
    // A digest that could not be computed counts as a failed verification.
    verified = digest && key.key.verify(*digest, signature->signature);
  } else {
    verified = key.key.verify(data, signature->signature);
  }
  if (!verified) return std::unexpected(kUpdateSignatureFailed);

  // The message is the 64 signature bytes and then the comment, so a 10-byte comment gives 74
  // bytes. This ties the comment to this one signature: moved to another signature file, it no
  // longer verifies.
  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!key.key.verify(global_message, signature->global_signature)) {
    return std::unexpected(kUpdateTrustedCommentFailed);
  }
  return std::move(signature->trusted_comment);
}

std::expected<void, std::string> check_update_candidate(const MinisignPublicKey& key,
                                                        std::string_view signature_file,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view version,
                                                        std::string_view running_version) {
  // The signature goes first, so its error is the one reported even when the version is not newer
  // either.
  if (auto verified = verify_minisign(key, signature_file, data); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (!is_newer_version(version, running_version)) return std::unexpected(kUpdateNotNewer);
  return {};
}

}  // namespace ql::runtime
