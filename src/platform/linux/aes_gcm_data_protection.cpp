/*
 * Seals bytes with AES-256-GCM and opens them again. Sealed data is a header (magic, version, key
 * source), a nonce, the ciphertext and the tag, in that order. Sealing takes its key from the
 * Secret Service, or else from a key file, and records which one in the header. Opening checks the
 * header first, fetches the key it names, and hands out plaintext once the tag has matched.
 * Nothing here keeps a key from one call to the next.
 */
#include "platform/linux/aes_gcm_data_protection.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/private_key_file.hpp"
#include "platform/random.hpp"

namespace ql::platform {
namespace {

// Data that does not begin with these four bytes is reported as damaged before any key is looked
// up.
constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'L', 'D', 'P'};
constexpr std::uint8_t kVersion = 1;
// The values are stored in byte 5 of sealed data, so renumbering them would send existing data to
// the wrong key.
enum class KeySource : std::uint8_t { vault = 1, file = 2 };

OsError damaged() {
  return OsError{EBADMSG,
                 "the protected data is damaged, cut short or was sealed under another key"};
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

OsError crypto_failure(const char* what) {
  return OsError{EIO, std::string("AES-256-GCM: ") + what + " failed"};
}

// EVP wants non-null buffers even for empty data.
const unsigned char* bytes_or_empty(std::span<const std::uint8_t> data) {
  static const unsigned char empty = 0;
  return data.empty() ? &empty : data.data();
}

struct Sealing {
  const DataKey& key;
  std::span<const std::uint8_t> header;  // authenticated, not encrypted
  std::span<const std::uint8_t> nonce;
};

// Writes plain.size() bytes at `out` and kSealedTagSize bytes at `tag`. The caller provides the
// room and keeps the sizes within int, since the casts below do not check them.
[[nodiscard]] std::expected<void, OsError> seal(const Sealing& s,
                                                std::span<const std::uint8_t> plain,
                                                std::uint8_t* out, std::uint8_t* tag) {
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, s.key.bytes.data(),
                                 s.nonce.data()) != 1) {
    return std::unexpected(crypto_failure("set-up"));
  }
  // A null output buffer feeds the header in as authenticated data, which has to come before the
  // plaintext. GCM ciphertext is exactly as long as the plaintext, so the final call adds no
  // bytes; it completes the tag, which can be read only after it.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, s.header.data(),
                        static_cast<int>(s.header.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &n, bytes_or_empty(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealedTagSize), tag) !=
          1) {
    return std::unexpected(crypto_failure("sealing"));
  }
  return {};
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> open_sealed(
    const Sealing& s, std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag) {
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, s.key.bytes.data(),
                                 s.nonce.data()) != 1) {
    return std::unexpected(crypto_failure("set-up"));
  }
  std::vector<std::uint8_t> plain(ciphertext.size() + 1);  // +1: never a null data() pointer
  // EVP takes the tag through a non-const pointer, hence the copy. `tag` must not be longer than
  // kSealedTagSize, or the copy would run past the array.
  std::array<std::uint8_t, kSealedTagSize> expected_tag{};
  std::ranges::copy(tag, expected_tag.begin());
  int n = 0;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, s.header.data(),
                        static_cast<int>(s.header.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n, bytes_or_empty(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealedTagSize),
                          expected_tag.data()) != 1) {
    return std::unexpected(crypto_failure("unsealing"));
  }
  // The tag check: any change to header, nonce, ciphertext or tag, or another key, fails here.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + ciphertext.size(), &n) != 1) {
    // The decrypted bytes are already in the buffer although the tag did not match, so they are
    // wiped before the memory is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(damaged());
  }
  plain.resize(ciphertext.size());
  return plain;
}

// The key in a secret read from the Secret Service, which is wiped; EBADMSG when it has the
// wrong size.
[[nodiscard]] std::expected<DataKey, OsError> take_key(std::string& secret,
                                                       const KeyPlaces& places) {
  DataKey key;
  const bool fits = secret.size() == key.bytes.size();
  if (fits) std::memcpy(key.bytes.data(), secret.data(), key.bytes.size());
  // Cleared before the size is judged, so a secret of the wrong size is wiped as well.
  std::fill(secret.begin(), secret.end(), '\0');
  if (!fits) {
    return std::unexpected(OsError{EBADMSG, "the data-protection key in the Secret Service (" +
                                                places.vault_user + "." + places.vault_service +
                                                ") is damaged"});
  }
  return key;
}

// Stores a fresh key in the Secret Service; false when it cannot.
bool create_vault_key(CredentialVault& vault, const KeyPlaces& places) {
  DataKey fresh;
  // Without random bytes nothing is stored, and key_for_sealing goes on to the key file.
  if (!fill_random(std::as_writable_bytes(std::span(fresh.bytes)))) return false;
  std::string secret(fresh.bytes.begin(), fresh.bytes.end());
  const bool written = vault.write(places.vault_service, places.vault_user, secret).has_value();
  std::fill(secret.begin(), secret.end(), '\0');
  return written;
}

struct ChosenKey {
  DataKey key;
  KeySource source;
};

// The key for a new seal: the Secret Service's (created there when absent), or the fallback
// file's when the Secret Service cannot be used. A damaged key is an error, never replaced:
// replacing it would make everything sealed under it unreadable for good.
[[nodiscard]] std::expected<ChosenKey, OsError> key_for_sealing(CredentialVault& vault,
                                                                const KeyPlaces& places) {
  auto stored = vault.read(places.vault_service, places.vault_user);
  // Created, then read back: if another process created its key at the same moment, both use
  // the one the Secret Service kept.
  if (stored && !*stored && create_vault_key(vault, places)) {
    stored = vault.read(places.vault_service, places.vault_user);
  }
  // Does not hold when the read failed, nor when there is still no key after the attempt above;
  // both lead to the key file. A damaged key returns its error here instead of falling through.
  if (stored && *stored) {
    auto key = take_key(**stored, places);
    if (!key) return std::unexpected(key.error());
    return ChosenKey{*key, KeySource::vault};
  }
  // No usable Secret Service: the weaker key file.
  auto key = read_or_create_private_key_file(places.fallback_folder, kFallbackKeyFileName);
  if (!key) return std::unexpected(key.error());
  // Recorded as the source, so that this data is still opened with the file's key after the Secret
  // Service becomes usable again.
  return ChosenKey{*key, KeySource::file};
}

// The key that sealed data names; never created.
[[nodiscard]] std::expected<DataKey, OsError> key_for_opening(CredentialVault& vault,
                                                              const KeyPlaces& places,
                                                              KeySource source) {
  // Only the named place is asked: a key from the other one would be a different key and fail the
  // tag check.
  if (source == KeySource::vault) {
    auto stored = vault.read(places.vault_service, places.vault_user);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) {
      return std::unexpected(
          OsError{ENOKEY, "the data-protection key in the Secret Service is gone"});
    }
    return take_key(**stored, places);
  }
  auto key = read_private_key_file(places.fallback_folder, kFallbackKeyFileName);
  if (!key) return std::unexpected(key.error());
  if (!*key) {
    return std::unexpected(OsError{
        ENOKEY, "the data-protection key file in " + places.fallback_folder.string() + " is gone"});
  }
  return **key;
}

}  // namespace

// CredentialVault is abstract, so the member can only refer to the caller's vault, which must
// outlive this object.
AesGcmDataProtection::AesGcmDataProtection(CredentialVault& vault, KeyPlaces places)
    : vault_(vault), places_(std::move(places)) {}

std::expected<std::vector<std::uint8_t>, OsError> AesGcmDataProtection::protect(
    std::span<const std::uint8_t> plain) {
  // EVP takes lengths as int; this keeps the whole sealed size, overhead included, within INT_MAX.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kSealedOverhead) {
    return std::unexpected(OsError{EFBIG, "the data is too large to protect"});
  }
  auto chosen = key_for_sealing(vault_, places_);
  if (!chosen) return std::unexpected(chosen.error());

  // Allocated at its full size at once: `header`, `nonce` and `out` point into this buffer, so it
  // must not grow before sealing is done.
  std::vector<std::uint8_t> sealed(kSealedOverhead + plain.size());
  std::ranges::copy(kMagic, sealed.begin());
  sealed[4] = kVersion;
  sealed[5] = static_cast<std::uint8_t>(chosen->source);
  const auto header = std::span(sealed).first(kSealedHeaderSize);
  const auto nonce = std::span(sealed).subspan(kSealedHeaderSize, kSealedNonceSize);
  // Each seal needs a new nonce, because repeating one under the same key breaks both the secrecy
  // and the tag of GCM. It is not secret and is stored in the clear for unprotect.
  if (auto ok = fill_random(std::as_writable_bytes(nonce)); !ok) return std::unexpected(ok.error());
  std::uint8_t* out = sealed.data() + kSealedHeaderSize + kSealedNonceSize;
  // The tag covers the header and nonce as they stand now, so both must be complete here; changing
  // a byte of them later makes unprotect fail.
  if (auto ok = seal({chosen->key, header, nonce}, plain, out, out + plain.size()); !ok) {
    return std::unexpected(ok.error());
  }
  return sealed;
}

std::expected<std::vector<std::uint8_t>, OsError> AesGcmDataProtection::unprotect(
    std::span<const std::uint8_t> sealed) {
  // The length is tested first, as the fixed offsets and subtractions below rely on it. Exactly
  // kSealedOverhead bytes is accepted: that is sealed empty data.
  if (sealed.size() < kSealedOverhead || !std::ranges::equal(sealed.first(kMagic.size()), kMagic)) {
    return std::unexpected(damaged());
  }
  if (sealed[4] != kVersion) {
    return std::unexpected(OsError{ENOTSUP, "the protected data has version " +
                                                std::to_string(sealed[4]) +
                                                ", which this launcher cannot read"});
  }
  // The cast accepts every byte value, so the result has to be checked: 1 and 2 pass, 0 and 3 are
  // refused.
  const auto source = static_cast<KeySource>(sealed[5]);
  if (source != KeySource::vault && source != KeySource::file) {
    return std::unexpected(OsError{ENOTSUP, "the protected data names an unknown key"});
  }
  if (sealed.size() - kSealedOverhead > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(damaged());
  }
  auto key = key_for_opening(vault_, places_, source);
  if (!key) return std::unexpected(key.error());
  const auto header = sealed.first(kSealedHeaderSize);
  const auto nonce = sealed.subspan(kSealedHeaderSize, kSealedNonceSize);
  const auto body = sealed.subspan(kSealedHeaderSize + kSealedNonceSize);
  // The body is the ciphertext with the tag behind it: for 5 bytes of plaintext it holds 5 +
  // kSealedTagSize bytes, of which the first 5 are decrypted.
  return open_sealed({*key, header, nonce}, body.first(body.size() - kSealedTagSize),
                     body.last(kSealedTagSize));
}

}  // namespace ql::platform
