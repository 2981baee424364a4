// Minisign signatures of self-update downloads, read and checked here on top of Ed25519.
//
// Public key file: "untrusted comment: ..." and a base64 line of "Ed", the 8-byte key id and
// the 32-byte key. Signature file: "untrusted comment: ...", a base64 line of the algorithm
// ("Ed": the signature covers the data; "ED": it covers the data's BLAKE2b-512 digest), the
// key id and the 64-byte signature, then "trusted comment: ..." and a base64 line of the
// global signature, which covers the signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "runtime/ed25519.hpp"

namespace ql::runtime {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  Ed25519Key key;
};

struct MinisignSignature {
  bool prehashed = false;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr char kUpdateKeyInvalid[] = "The update public key is invalid.";
inline constexpr char kUpdateSignatureMalformed[] = "The update signature is malformed.";
inline constexpr char kUpdateSignatureWrongKey[] =
    "The update was signed with a key this launcher does not trust.";
inline constexpr char kUpdateSignatureFailed[] = "The update signature verification failed.";
inline constexpr char kUpdateTrustedCommentFailed[] =
    "The update signature's trusted comment verification failed.";
inline constexpr char kUpdateNotNewer[] = "The update is not newer than this launcher.";

// The text of a public key file; kUpdateKeyInvalid when it does not read.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> read_minisign_public_key(
    std::string_view text);
// The build setting's form: standard base64 of a public key file's text.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> minisign_public_key_from_setting(
    std::string_view base64_text);

// The text of a signature file; kUpdateSignatureMalformed when it does not read.
[[nodiscard]] std::expected<MinisignSignature, std::string> read_minisign_signature(
    std::string_view text);

// Checks `signature_file` (a signature file's text) for `data` under `key`: the key id, the
// signature over the data (or its digest), and the global signature over the trusted comment.
// Answers the trusted comment, or the sentence of the first check that fails.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign(
    const MinisignPublicKey& key, std::string_view signature_file,
    std::span<const std::uint8_t> data);

// An update is taken only when its signature verifies and its version is greater than the
// running one.
[[nodiscard]] std::expected<void, std::string> check_update_candidate(
    const MinisignPublicKey& key, std::string_view signature_file,
    std::span<const std::uint8_t> data, std::string_view version, std::string_view running_version);

}  // namespace ql::runtime
