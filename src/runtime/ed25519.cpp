/*
 * Decides whether 32 bytes can serve as an Ed25519 public key and whether a 64-byte signature
 * matches a message under that key. The point check runs once, when a key is built from bytes, and
 * verify relies on it without repeating it. verify adds its own range check on the scalar and
 * leaves the curve equation to OpenSSL. Failed allocations come back as an ordinary refusal, so
 * callers can't tell them from a bad key or signature.
 */
#include "runtime/ed25519.hpp"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace ql::runtime {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BN_hex2bn allocates the number because b starts out null. If it fails, b stays null and the
// caller has to test the result.
Bn bn_from_hex(const char* hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  return Bn(b);
}

// The field prime 2^255 - 19 and the curve constant d = -121665/121666.
constexpr char kPrimeHex[] = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
constexpr char kCurveDHex[] = "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";
// The y coordinate of the order-8 points (the others are its negation, 0, 1 and -1).
constexpr char kOrder8YHex[] = "05fc536d880238b13933c6d305acdfd5f098eff289f4c345b027b2c28f95e826";

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S (little-endian) below the group order.
bool scalar_is_canonical(std::span<const std::uint8_t> s) {
  // Compares from the most significant byte down, so the first differing byte decides. A top byte
  // of 0x0f is below 0x10 and passes at once. The index also runs into kGroupOrder, so s must not
  // be longer than 32 bytes.
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  // All bytes were equal, and S equal to L is already out of range.
  return false;
}

// Decompression of an encoded point, only as far as telling whether it is a point: y below the
// prime, x^2 = (y^2 - 1) / (d y^2 + 1) a square, and x = 0 only with a clear sign bit. Points of
// small order are refused by their y coordinate.
bool is_strong_point(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  // The top bit of the last byte carries the sign of x, not part of y, and must be cleared before
  // y is read as a number.
  const bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn_from_hex(kPrimeHex);
  Bn d = bn_from_hex(kCurveDHex);
  Bn y8 = bn_from_hex(kOrder8YHex);
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  Bn one(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()), neg(BN_new());
  if (!ctx || !p || !d || !y8 || !y || !one || !y2 || !u || !v || !x2 || !neg) return false;
  // Without this, y = 1 could also be written as p + 1, giving one point two encodings.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  BN_one(one.get());
  if (BN_sub(neg.get(), p.get(), one.get()) != 1) return false;
  // At this point neg is p - 1, which is -1 in the field. The sign bit doesn't matter here,
  // because both points sharing such a y have small order.
  if (BN_is_zero(y.get()) || BN_is_one(y.get()) || BN_cmp(y.get(), neg.get()) == 0 ||
      BN_cmp(y.get(), y8.get()) == 0) {
    return false;
  }
  if (BN_sub(neg.get(), p.get(), y8.get()) != 1 || BN_cmp(y.get(), neg.get()) == 0) return false;

  // Computes u = y^2 - 1 and v = d y^2 + 1, then replaces v by its inverse so that x2 = u / v.
  if (BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr ||
      BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) != 1) {
    return false;
  }
  if (BN_is_zero(x2.get())) return !sign;
  // Only the existence of a root matters; BN_mod_sqrt gives null when x2 is not a square.
  Bn root(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
  return root != nullptr;
}

}  // namespace

Ed25519Key::Ed25519Key(std::span<const std::uint8_t, kKeySize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// The length test must come first, since first<kKeySize>() requires at least that many bytes.
std::optional<Ed25519Key> Ed25519Key::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kKeySize) return std::nullopt;
  const auto fixed = bytes.first<kKeySize>();
  if (!is_strong_point(fixed)) return std::nullopt;
  return Ed25519Key(fixed);
}

bool Ed25519Key::verify(std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> signature) const {
  if (signature.size() != kSignatureSize) return false;
  if (!scalar_is_canonical(signature.subspan(32))) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL also takes the message in one
  // call for it, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A mismatch gives 0 and other errors may be negative, so only 1 counts as success.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace ql::runtime
