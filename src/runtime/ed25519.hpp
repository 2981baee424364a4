// Ed25519 signature checks (RFC 8032, SHA-512) on top of OpenSSL. A key is accepted only as the
// canonical encoding of a curve point that is not of small order, and a signature only with its
// scalar below the group order, so neither a weak key nor a malleated signature verifies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ql::runtime {

class Ed25519Key {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kSignatureSize = 64;

  // None when `bytes` is not 32 bytes, not a canonical point encoding, not on the curve, or a
  // point of small order (the identity and the other seven torsion points).
  static std::optional<Ed25519Key> from_bytes(std::span<const std::uint8_t> bytes);

  // True when `signature` (64 bytes: R, then S) signs exactly `message` under this key.
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;

 private:
  explicit Ed25519Key(std::span<const std::uint8_t, kKeySize> bytes);
  std::array<std::uint8_t, kKeySize> bytes_{};
};

}  // namespace ql::runtime
