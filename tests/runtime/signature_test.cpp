// Ed25519 keys and signatures, and semantic versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "runtime/ed25519.hpp"
#include "runtime/semantic_version.hpp"
#include "tests/runtime/test_signer.hpp"

namespace {

using ql::runtime::Ed25519Key;
using ql::testing::bytes_of;
using ql::testing::TestSigner;
using Bytes = std::vector<std::uint8_t>;

// Checks Ed25519 key parsing and signature verification, then the ordering of semantic versions.
// Keys and signatures are made by a TestSigner and altered one property at a time, while special
// curve points are written as hex and turned into bytes here. Parsing a key and verifying with it
// are separate steps, and a key of small order has to fail in the first. The version tests need no
// keys: they compare pairs through meets_minimum_version and is_newer_version, where unreadable
// text gives false.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Testing i + 1 rather than subtracting from the size keeps an empty string from wrapping
  // around; an odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// S + L, little-endian: the same signature with a scalar that is not reduced.
Bytes add_group_order(Bytes signature) {
  // The lowest byte comes first, so the addition can run upwards from index 0.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S fills bytes 32 to 63 and R before it stays as it is. For a byte 0xff and the first order
    // byte 0xed the sum is 0x1ec: 0xec is stored and 1 carried.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // No carry is left over: S is below the order, so the sum is under 2^254 and fits the 32 bytes.
  // Multiplying the base point by the order gives the identity, so the plain equation still holds,
  // and only a range check on S can refuse this signature.
  return signature;
}

TEST(Ed25519, AGoodSignatureVerifiesAndEveryTamperedFormIsRefused) {
  const TestSigner signer;
  const Bytes message = bytes_of("runtime file bytes");
  const Bytes good = signer.sign(message);
  const auto key = Ed25519Key::from_bytes(signer.public_key());
  ASSERT_TRUE(key);
  // Without this success the refusals below would prove nothing.
  ASSERT_TRUE(key->verify(message, good));

  struct Case {
    const char* what;
    Bytes message;
    Bytes signature;
  };
  // Takes the bytes by value, so the good signature and message stay intact for the other cases.
  // Index 3 falls in R and index 40 in S.
  auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  const std::vector<Case> cases = {
      {"a bit of R flipped", message, flip(good, 3)},
      {"a bit of S flipped", message, flip(good, 40)},
      {"a bit of the message flipped", flip(message, 0), good},
      {"S plus the group order (not canonical)", message, add_group_order(good)},
      {"S of all ones", message,
       [&] {
         Bytes s = good;
         std::fill(s.begin() + 32, s.end(), 0xff);
         return s;
       }()},
      {"63-byte signature", message, Bytes(good.begin(), good.end() - 1)},
      {"65-byte signature", message,
       [&] {
         Bytes s = good;
         // The first 64 bytes are still a good signature, so the length itself has to be checked.
         s.push_back(0);
         return s;
       }()},
      {"empty signature", message, {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(key->verify(c.message, c.signature)) << c.what;

  // A bit of the key flipped: either no longer a point, or a different key.
  auto other_key_bytes = Bytes(signer.public_key().begin(), signer.public_key().end());
  other_key_bytes[5] ^= 0x10;
  // Both outcomes are right: the changed bytes may not decode to a point, and then there is
  // nothing to verify with.
  if (const auto other = Ed25519Key::from_bytes(other_key_bytes)) {
    EXPECT_FALSE(other->verify(message, good));
  }
}

TEST(Ed25519, WeakAndMalformedKeysAreRefused) {
  const TestSigner signer;
  // A good key to cut or lengthen, so that the 31-byte and 33-byte cases can fail on their length
  // alone.
  const Bytes key(signer.public_key().begin(), signer.public_key().end());
  struct Case {
    const char* what;
    Bytes key;
  };
  const std::vector<Case> cases = {
      // The eight points of small order.
      {"identity", from_hex("0100000000000000000000000000000000000000000000000000000000000000")},
      {"order 2", from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"order 4", from_hex("0000000000000000000000000000000000000000000000000000000000000000")},
      {"order 4, other sign",
       from_hex("0000000000000000000000000000000000000000000000000000000000000080")},
      {"order 8", from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")},
      {"order 8, other sign",
       from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85")},
      {"order 8, negated y",
       from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")},
      {"order 8, negated y, other sign",
       from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")},
      // y = p + 1: a second spelling of the identity.
      {"y not below the prime",
       from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
      {"y = 2 is not on the curve",
       from_hex("0200000000000000000000000000000000000000000000000000000000000000")},
      {"31 bytes", Bytes(key.begin(), key.end() - 1)},
      {"33 bytes",
       [&] {
         Bytes k = key;
         k.push_back(0);
         return k;
       }()},
      {"empty", {}},
  };
  // The "other sign" entries differ from their partners only in the top bit of the last byte,
  // which holds the sign of x; the rest encodes y.
  for (const auto& c : cases) EXPECT_FALSE(Ed25519Key::from_bytes(c.key)) << c.what;

  // y = 3 is a point of large order: the check is not refusing everything.
  EXPECT_TRUE(Ed25519Key::from_bytes(
      from_hex("0300000000000000000000000000000000000000000000000000000000000000")));
}

TEST(Ed25519, TheIdentityKeyWouldAcceptAForgeryForAnyMessage) {
  // R = identity, S = 0 satisfies the plain verification equation under the identity key, for
  // every message: the reason small-order keys are refused before any verification.
  Bytes forged(64, 0);
  // A first byte of 1 with zeros after it encodes y = 1, the identity, as R; the last 32 bytes
  // leave S at zero.
  forged[0] = 1;
  EXPECT_FALSE(Ed25519Key::from_bytes(
      from_hex("0100000000000000000000000000000000000000000000000000000000000000")));
  const TestSigner signer;
  const auto key = Ed25519Key::from_bytes(signer.public_key());
  ASSERT_TRUE(key);
  // Under an ordinary key the same bytes fail, because the key's multiple by the message hash no
  // longer vanishes from the equation.
  EXPECT_FALSE(key->verify(bytes_of("anything"), forged));
}

TEST(SemanticVersion, MinimumVersionsAgainstTheLauncherVersion) {
  using ql::runtime::meets_minimum_version;
  // A pre-release ranks below its release, build data does not count, and leading zeros in the
  // three numbers are read, so 00.01.079 equals 0.1.79.
  for (const char* passes :
       {"0.1.79", "0.1.79-beta", "0.1.79+build.5", "0.1.78", "0.0.200", "00.01.079"}) {
    EXPECT_TRUE(meets_minimum_version("0.1.79", passes)) << passes;
  }
  // A minimum that cannot be read is refused, not ignored. The last one holds 2^64, one more than
  // 64 bits can carry; wrapped to 0 it would read as 0.1.0 and pass.
  for (const char* fails : {"0.1.80", "0.2.0", "v0.1.79", "0.1", "0.1.79-", "0.1.79.0", " 0.1.79",
                            "", "1.0.0", "0.1.18446744073709551616"}) {
    EXPECT_FALSE(meets_minimum_version("0.1.79", fails)) << fails;
  }
  struct Case {
    const char* launcher;
    const char* minimum;
    bool meets;
  };
  // Numeric identifiers compare as numbers, so 2 is below 10 although the text "10" sorts first.
  // Numbers rank below words, and when one list begins with the other, the longer is greater.
  const std::vector<Case> pre_release = {
      {"1.0.0-alpha", "1.0.0", false},        {"1.0.0-beta", "1.0.0-alpha", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true}, {"1.0.0-alpha", "1.0.0-alpha.1", false},
      {"1.0.0-2", "1.0.0-10", false},         {"1.0.0-10", "1.0.0-2", true},
      {"1.0.0-alpha", "1.0.0-1", true},       {"1.0.0-1", "1.0.0-alpha", false},
      {"1.0.0-01", "1.0.0-1", false},         {"1.0.0-rc", "1.0.0-rc", true},
  };
  for (const auto& c : pre_release) {
    EXPECT_EQ(meets_minimum_version(c.launcher, c.minimum), c.meets)
        << c.launcher << " vs " << c.minimum;
  }
}

TEST(SemanticVersion, OnlyAStrictlyGreaterVersionIsNewer) {
  using ql::runtime::is_newer_version;
  EXPECT_TRUE(is_newer_version("0.1.80", "0.1.79"));
  // The three numbers decide first: a pre-release of 0.2.0 is still above 0.1.79.
  EXPECT_TRUE(is_newer_version("0.2.0-beta", "0.1.79"));
  EXPECT_TRUE(is_newer_version("0.1.79", "0.1.79-rc.1"));
  EXPECT_FALSE(is_newer_version("0.1.79", "0.1.79"));
  // Build data gives no precedence, so this is the same version and not a newer one.
  EXPECT_FALSE(is_newer_version("0.1.79+build.7", "0.1.79"));
  EXPECT_FALSE(is_newer_version("0.1.78", "0.1.79"));
  EXPECT_FALSE(is_newer_version("0.1.80-rc.1", "0.1.80"));
  EXPECT_FALSE(is_newer_version("v0.1.80", "0.1.79"));
}

}  // namespace
