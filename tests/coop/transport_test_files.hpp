// Files the co-op transport tests put in a game folder: their bytes and SHA-256 digests.
#pragma once

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ql::coop::test {

inline std::string transport_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lower-case hexadecimal SHA-256 of `bytes`.
inline std::string transport_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

}  // namespace ql::coop::test
