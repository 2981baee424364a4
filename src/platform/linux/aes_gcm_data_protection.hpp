// Per-user data protection on Linux: AES-256-GCM (OpenSSL EVP) under a 32-byte key of the user.
//
// Where the key lives:
// - In the Secret Service, through a CredentialVault (service and user given in KeyPlaces): the
//   key is created there on the first protect() and is as safe as the user's keyring.
// - Where no Secret Service answers (no session bus, no keyring daemon, a locked collection), in
//   the file "data-protection.key" (mode 0600) inside KeyPlaces::fallback_folder (mode 0700).
//   This fallback is WEAKER: the key sits on disk next to the data it protects, so anyone who can
//   read the user's files (another program of the same user, a backup, a stolen disk without
//   full-disk encryption) can unseal the data. It only keeps the data from other local users.
//   The folder and the file are refused when they are symbolic links, are not owned by the user,
//   or grant any access to group or others; they are opened without following links.
//
// Sealed format, version 1 (all of it authenticated; the header is the associated data):
//   "QLDP" | version 0x01 | key source (0x01 Secret Service, 0x02 key file) | nonce (12 bytes,
//   random per seal) | ciphertext (as long as the plain data) | GCM tag (16 bytes)
// The key source tells unprotect() which key to use, so data sealed under the fallback key stays
// readable after a Secret Service appears, and the other way round while both keys exist.
// unprotect() never creates a key.
//
// Failures are OsError values, never exceptions or crashes: EBADMSG for data that is cut short,
// damaged, tampered with or sealed under another key; ENOTSUP for an unknown version or key
// source; ENOKEY when the key the data names is gone; the vault's or the file system's own error
// otherwise. Neither keys nor plain data appear in any error.
//
//   platform::SecretServiceVault vault;
//   platform::AesGcmDataProtection protection(
//       vault, {.vault_service = "games.velmora.launcher", .vault_user = "data-protection-key",
//               .fallback_folder = data_folder / "keys"});
//   auto sealed = protection.protect(bytes);   // vector<uint8_t>
//   auto plain = protection.unprotect(*sealed);
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/credential_vault.hpp"
#include "platform/data_protection.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

struct KeyPlaces {
  // The Secret Service item that holds the key.
  std::string vault_service;
  std::string vault_user;
  // The 0700 folder for the fallback key file; created (with missing parents) when needed.
  std::filesystem::path fallback_folder;
};

inline constexpr const char* kFallbackKeyFileName = "data-protection.key";

// The fixed parts of the sealed format.
inline constexpr std::size_t kSealedHeaderSize = 6;  // magic, version, key source
inline constexpr std::size_t kSealedNonceSize = 12;
inline constexpr std::size_t kSealedTagSize = 16;
inline constexpr std::size_t kSealedOverhead =
    kSealedHeaderSize + kSealedNonceSize + kSealedTagSize;

class AesGcmDataProtection final : public DataProtection {
 public:
  // `vault` must outlive this object.
  AesGcmDataProtection(CredentialVault& vault, KeyPlaces places);

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> protect(
      std::span<const std::uint8_t> plain) override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> unprotect(
      std::span<const std::uint8_t> sealed) override;

 private:
  CredentialVault& vault_;
  KeyPlaces places_;
};

}  // namespace ql::platform
