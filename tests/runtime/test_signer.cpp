/*
 * Makes an Ed25519 key pair with OpenSSL on construction and signs with it in memory. The private
 * key sits behind an untyped pointer that the destructor frees, while the raw public key is copied
 * out once. Signing text first turns it into bytes, then goes through the span overload, which
 * makes the OpenSSL calls.
 */
#include "tests/runtime/test_signer.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/base64.hpp"

namespace ql::testing {

TestSigner::TestSigner() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  key_ = key;
  std::size_t size = public_key_.size();
  EVP_PKEY_get_raw_public_key(key, public_key_.data(), &size);
}

TestSigner::~TestSigner() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string TestSigner::public_key_base64() const {
  return core::encode_base64(public_key_);
}

std::vector<std::uint8_t> TestSigner::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes long, so no sizing call is needed first.
  std::vector<std::uint8_t> signature(64);
  std::size_t size = signature.size();
  // The digest stays null because Ed25519 hashes internally, and OpenSSL signs with it in one
  // call, not piecewise.
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

std::vector<std::uint8_t> TestSigner::sign(std::string_view message) const {
  return sign(bytes_of(message));
}

std::string TestSigner::sign_base64(std::string_view message) const {
  return core::encode_base64(sign(message));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace ql::testing
