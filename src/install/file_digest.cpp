/*
 * Runs the rest of an open file through an OpenSSL SHA-1 context, one buffer at a time, until a
 * read returns zero bytes.
 */
#include "install/file_digest.hpp"

#include <openssl/evp.h>

#include <memory>

namespace ql::install {

std::optional<Sha1> sha1_of_open_file(const platform::File& file, std::span<std::uint8_t> buffer,
                                      const std::function<bool(std::size_t)>& after_block) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
  while (true) {
    const auto n = file.read_some(buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    // The block is already in the digest here, so the callback counts hashed bytes; a false answer
    // drops the partial digest.
    if (after_block && !after_block(*n)) return std::nullopt;
  }
  Sha1 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace ql::install
