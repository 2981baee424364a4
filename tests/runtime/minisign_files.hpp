// Minisign public-key and signature files made with a test key, with the parts a test may
// spoil: the algorithm, the key id, a flipped signature byte or a trusted comment changed after
// signing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/runtime/test_signer.hpp"

namespace ql::testing {

inline constexpr std::array<std::uint8_t, 8> kMinisignKeyId = {0xc8, 0x84, 0x09, 0x95,
                                                               0xf2, 0x4c, 0x2a, 0x04};

struct SignatureParts {
  std::string algorithm = "ED";
  std::array<std::uint8_t, 8> key_id = kMinisignKeyId;
  std::string trusted_comment = "timestamp:1790000000\tfile:launcher.AppImage\thashed";
  // Replaces the trusted comment after the global signature was made.
  std::string shown_comment;
  std::size_t flip_signature_byte = 0;  // 0: none; else the byte of the signature flipped + 1
};

SignatureParts with(void (*change)(SignatureParts&));

std::vector<std::uint8_t> blake2b(const std::vector<std::uint8_t>& data);

std::string minisign_key_file(const TestSigner& signer,
                              std::array<std::uint8_t, 8> key_id = kMinisignKeyId);
std::string minisign_signature_file(const TestSigner& signer, const std::vector<std::uint8_t>& data,
                                    const SignatureParts& parts = {});

}  // namespace ql::testing
