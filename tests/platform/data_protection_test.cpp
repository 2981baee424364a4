// AES-256-GCM data protection with its key in a real Secret Service (run under
// testing/support/with-secret-service.sh).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/aes_gcm_data_protection.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "testing/support/temp_dir.hpp"
#include "tests/platform/test_vaults.hpp"

namespace {

using ql::platform::AesGcmDataProtection;
using ql::platform::KeyPlaces;
using ql::platform::kSealedHeaderSize;
using ql::platform::kSealedNonceSize;
using ql::platform::kSealedOverhead;
using ql::platform::kSealedTagSize;
using ql::platform::SecretServiceVault;
using Bytes = std::vector<std::uint8_t>;

// Takes the characters without a terminating zero, so sizes can be compared directly with the
// text's length.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class KeyringProtection : public ::testing::Test {
 protected:
  ql::testing::TempDir folder{"ql-dp"};
  // A keyring entry does not go away with the temporary folder, so its name is made for the case,
  // and one case does not find the key of another.
  KeyPlaces places{"games.velmora.launcher",
                   ql::testing::keyring_name_of_this_case("data-protection-key"), folder / "keys"};
  SecretServiceVault vault;
  AesGcmDataProtection protection{vault, places};

  // A sample sealed under the keyring's key; a failed seal fails the case at once, so a caller
  // (under ASSERT_NO_FATAL_FAILURE) never indexes an empty result.
  void seal_sample(Bytes& sealed) {
    // The ASSERT macros return from the function they stand in, which must therefore be void; that
    // is why the sealed bytes leave through the parameter. The size check makes the header bytes
    // that callers index certain to exist.
    auto result = protection.protect(bytes("rt_refresh-token-value"));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_GE(result->size(), kSealedOverhead);
    sealed = std::move(*result);
  }
};

TEST_F(KeyringProtection, RoundTripsAnyDataWithFreshNonces) {
  // Empty data, a single byte, zero and high bytes, and a block longer than 64 KiB. GCM does not
  // pad, so each result is longer by the same overhead, and empty data gives exactly
  // kSealedOverhead bytes.
  const Bytes cases[] = {{}, bytes("x"), Bytes{0, 0, 0xFF, 0x80}, Bytes(70'000, 0xA5)};
  for (const Bytes& plain : cases) {
    auto first = protection.protect(plain);
    auto second = protection.protect(plain);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), plain.size() + kSealedOverhead);
    // Using a nonce twice with one GCM key reveals relations between the two texts and weakens the
    // authentication. Both results still open because each carries its own nonce.
    EXPECT_NE(*first, *second) << "the nonce must differ per seal";
    EXPECT_EQ(protection.unprotect(*first).value(), plain);
    EXPECT_EQ(protection.unprotect(*second).value(), plain);
  }
}

TEST_F(KeyringProtection, TheKeyIsCreatedInTheSecretServiceAndNoKeyFileIsWritten) {
  // The outer result says that the service answered; the inner nullopt says that it holds no key
  // yet. The key is therefore made by the first seal, not by constructing the objects.
  EXPECT_EQ(vault.read(places.vault_service, places.vault_user).value(), std::nullopt);
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(sealed));
  auto key = vault.read(places.vault_service, places.vault_user).value();
  ASSERT_TRUE(key.has_value());
  // 32 raw bytes are the 256 bits of the AES key.
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(sealed[5], 1) << "key source: Secret Service";
  // With a working keyring not even the fallback folder is made.
  EXPECT_FALSE(std::filesystem::exists(places.fallback_folder));
  // A second object finds the same key.
  AesGcmDataProtection again(vault, places);
  EXPECT_EQ(again.unprotect(sealed).value(), bytes("rt_refresh-token-value"));
}

struct TamperCase {
  const char* name;
  std::ptrdiff_t offset;  // from the start, or (negative) from the end
  // Tells data of an unknown format (ENOTSUP) from data that is damaged (EBADMSG).
  int expected_code;
};

void PrintTo(const TamperCase& c, std::ostream* os) {
  *os << c.name;
}

class Tampering : public KeyringProtection, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(Tampering, AnyChangedByteIsACleanError) {
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(sealed));
  // Negative offsets are resolved only now because they depend on the sealed length: -1 becomes
  // size - 1, the last byte of the tag.
  const auto offset = GetParam().offset >= 0
                          ? static_cast<std::size_t>(GetParam().offset)
                          : sealed.size() - static_cast<std::size_t>(-GetParam().offset);
  // Flipping one bit always changes the byte, whatever random value a nonce or tag has there.
  sealed[offset] ^= 0x01;
  auto opened = protection.unprotect(sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, GetParam().expected_code) << opened.error().message();
}

// Sealed data is laid out as header, nonce, ciphertext, tag. The nonce starts right after the
// header, and the tag is counted from the end because the ciphertext varies in length.
constexpr std::ptrdiff_t kNonce = kSealedHeaderSize;
constexpr std::ptrdiff_t kCiphertext = kSealedHeaderSize + kSealedNonceSize;
// Bytes 4 and 5 choose how the rest is read, so an unknown value there is ENOTSUP. A change in the
// magic, nonce, ciphertext or tag is EBADMSG. The offset -kSealedTagSize - 1 is the byte just
// before the tag, the last of the ciphertext.
INSTANTIATE_TEST_SUITE_P(
    Regions, Tampering,
    ::testing::Values(TamperCase{"Magic", 0, EBADMSG}, TamperCase{"Version", 4, ENOTSUP},
                      // 1 -> 0 is no key source at all; the file key (2) is checked below.
                      TamperCase{"KeySource", 5, ENOTSUP},
                      TamperCase{"NonceFirst", kNonce, EBADMSG},
                      TamperCase{"NonceLast", kNonce + kSealedNonceSize - 1, EBADMSG},
                      TamperCase{"CiphertextFirst", kCiphertext, EBADMSG},
                      TamperCase{"CiphertextLast", -static_cast<std::ptrdiff_t>(kSealedTagSize) - 1,
                                 EBADMSG},
                      TamperCase{"TagFirst", -static_cast<std::ptrdiff_t>(kSealedTagSize), EBADMSG},
                      TamperCase{"TagLast", -1, EBADMSG}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeyringProtection, CutShortDataIsACleanError) {
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(sealed));
  // The cuts fall at nothing, inside and at the end of the header, and one byte below the smallest
  // valid size. The last two are long enough to be valid: kSealedOverhead is the length of sealed
  // empty data, so there the tag has to give the cut away.
  for (std::size_t keep : {std::size_t{0}, std::size_t{4}, kSealedHeaderSize, kSealedOverhead - 1,
                           kSealedOverhead, sealed.size() - 1}) {
    auto opened = protection.unprotect(std::span(sealed).first(keep));
    ASSERT_FALSE(opened.has_value()) << keep;
    EXPECT_EQ(opened.error().code, EBADMSG) << keep;
  }
}

TEST_F(KeyringProtection, UnknownVersionsAreRefused) {
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(sealed));
  // Values at both ends of the byte's range are tried, so a check for newer versions alone, or for
  // older ones alone, would not pass. Only byte 4 changes between rounds; the rest stays as
  // sealed.
  for (std::uint8_t version : {0, 2, 255}) {
    sealed[4] = version;
    auto opened = protection.unprotect(sealed);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, ENOTSUP);
  }
}

TEST_F(KeyringProtection, AnotherKeyOrNoKeyOpensNothingAndCreatesNothing) {
  Bytes sealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(sealed));
  // The new key has the right length, so it is accepted as a key and the failure comes from
  // authentication: EBADMSG, not ENOKEY.
  ASSERT_TRUE(vault.write(places.vault_service, places.vault_user, std::string(32, 'k')));
  EXPECT_EQ(protection.unprotect(sealed).error().code, EBADMSG);

  ASSERT_TRUE(vault.remove(places.vault_service, places.vault_user));
  // With the entry gone the same object reports ENOKEY, so it asks the vault again instead of
  // keeping the key it sealed with.
  EXPECT_EQ(protection.unprotect(sealed).error().code, ENOKEY);
  EXPECT_EQ(vault.read(places.vault_service, places.vault_user).value(), std::nullopt);
}

TEST_F(KeyringProtection, ADamagedKeyIsAnErrorAndIsNotReplaced) {
  // Five bytes where 32 are needed.
  ASSERT_TRUE(vault.write(places.vault_service, places.vault_user, "short"));
  auto sealed = protection.protect(bytes("data"));
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().code, EBADMSG);
  // The entry is left as it was: a new key in its place could not open anything sealed earlier.
  EXPECT_EQ(vault.read(places.vault_service, places.vault_user).value(), "short");
}

TEST_F(KeyringProtection, DataSealedUnderTheFallbackKeyStaysReadableWithTheKeyring) {
  ql::testing::UnreachableVault unreachable;
  // Both objects share the same places, so the key file written here is where the keyring's object
  // will look for it.
  AesGcmDataProtection without_keyring(unreachable, places);
  auto sealed = without_keyring.protect(bytes("sealed without a keyring"));
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  ASSERT_GE(sealed->size(), kSealedOverhead);
  EXPECT_EQ((*sealed)[5], 2) << "key source: key file";

  // The vault of this object works, but byte 5 of the data says 2, so the key is taken from the
  // file.
  EXPECT_EQ(protection.unprotect(*sealed).value(), bytes("sealed without a keyring"));
  // New seals go to the keyring's key again.
  Bytes resealed;
  ASSERT_NO_FATAL_FAILURE(seal_sample(resealed));
  // An existing key file does not keep new seals on the file key; the two keys stand side by side,
  // and each piece of data names its own.
  EXPECT_EQ(resealed[5], 1);
}

}  // namespace
