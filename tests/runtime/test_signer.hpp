// An Ed25519 key pair made fresh for each test run (OpenSSL), to sign test files, manifests and
// update archives.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ql::testing {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::string public_key_base64() const;

  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;
  std::vector<std::uint8_t> sign(std::string_view message) const;
  std::string sign_base64(std::string_view message) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::array<std::uint8_t, 32> public_key_{};
};

std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace ql::testing
