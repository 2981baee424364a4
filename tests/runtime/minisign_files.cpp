/*
 * Assembles minisign key and signature files as text from a test signer. The binary lines share
 * one layout, two algorithm letters, the 8-byte key id and then the key or signature, and are
 * base64-encoded under a comment line. Signature files add a trusted comment and a second
 * signature over it.
 */
#include "tests/runtime/minisign_files.hpp"

#include <openssl/evp.h>

#include "core/base64.hpp"

namespace ql::testing {

using Bytes = std::vector<std::uint8_t>;

SignatureParts with(void (*change)(SignatureParts&)) {
  SignatureParts parts;
  change(parts);
  return parts;
}

Bytes blake2b(const Bytes& data) {
  Bytes digest(64);
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr);
  return digest;
}

std::string minisign_key_file(const TestSigner& signer, std::array<std::uint8_t, 8> key_id) {
  Bytes bytes = {'E', 'd'};
  bytes.insert(bytes.end(), key_id.begin(), key_id.end());
  bytes.insert(bytes.end(), signer.public_key().begin(), signer.public_key().end());
  // The number is the default key id's bytes from last to first; it is fixed text and does not
  // follow the key_id argument.
  return "untrusted comment: minisign public key 042A4CF2950984C8\n" +
         ql::core::encode_base64(bytes) + "\n";
}

std::string minisign_signature_file(const TestSigner& signer, const Bytes& data,
                                    const SignatureParts& parts) {
  // "ED" signs the 64-byte BLAKE2b digest; other values sign the data itself.
  Bytes signature = signer.sign(parts.algorithm == "ED" ? blake2b(data) : data);
  // Flipped before the global signature is made, which therefore covers the spoiled bytes and
  // stays valid.
  if (parts.flip_signature_byte > 0) signature[parts.flip_signature_byte - 1] ^= 0x20;
  Bytes line = {static_cast<std::uint8_t>(parts.algorithm[0]),
                static_cast<std::uint8_t>(parts.algorithm[1])};
  line.insert(line.end(), parts.key_id.begin(), parts.key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  Bytes global_message = signature;
  global_message.insert(global_message.end(), parts.trusted_comment.begin(),
                        parts.trusted_comment.end());
  // An empty shown_comment means unchanged, so an emptied comment can't be expressed.
  const std::string shown =
      parts.shown_comment.empty() ? parts.trusted_comment : parts.shown_comment;
  return "untrusted comment: signature from minisign secret key\n" + ql::core::encode_base64(line) +
         "\ntrusted comment: " + shown + "\n" +
         ql::core::encode_base64(signer.sign(global_message)) + "\n";
}

}  // namespace ql::testing
