// Per-user data protection of this system, the same table on Linux (AES-256-GCM with its key in
// a private Secret Service per run) and on Windows (DPAPI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/data_protection.hpp"
#include "testing/support/temp_dir.hpp"

#ifdef _WIN32
#include "platform/windows/dpapi_data_protection.hpp"
#else
#include "platform/linux/aes_gcm_data_protection.hpp"
#include "platform/linux/secret_service_vault.hpp"
#endif

namespace {

using SealedBytes = std::vector<std::uint8_t>;

// The bytes are those of the view, with no terminating zero added.
SealedBytes protection_sample(std::string_view text) {
  return SealedBytes(text.begin(), text.end());
}

// Each test gets its own protection object on either system, and the tests use only protect and
// unprotect, so one table holds for both.
class DataProtectionBehaviour : public ::testing::Test {
 protected:
  ql::testing::TempDir folder{"ql-dp-behaviour"};
#ifdef _WIN32
  ql::platform::DpapiDataProtection protection;
#else
  ql::platform::SecretServiceVault vault;
  // The vault and the key folder are passed in here, so both must be declared earlier; they are
  // then also destroyed later.
  ql::platform::AesGcmDataProtection protection{
      vault, {"games.velmora.launcher", "data-protection-key", folder / "keys"}};
#endif

  // ASSERT macros need a void function, so a failure is recorded with EXPECT and empty bytes are
  // returned; callers carry on with those.
  SealedBytes seal(const SealedBytes& plain) {
    auto sealed = protection.protect(plain);
    EXPECT_TRUE(sealed) << sealed.error().message();
    return sealed.value_or(SealedBytes{});
  }
};

// The samples include no bytes at all, zero bytes that would end a C string, and 70,000 bytes,
// which is more than a 16-bit length can hold.
TEST_F(DataProtectionBehaviour, AnyDataRoundTripsAndIsNotLeftInTheClear) {
  const SealedBytes cases[] = {{},
                               protection_sample("x"),
                               SealedBytes{0, 0, 0xFF, 0x80},
                               protection_sample("rt_refresh-token-value.with.three.parts"),
                               SealedBytes(70'000, 0xA5)};
  for (const SealedBytes& plain : cases) {
    const SealedBytes sealed = seal(plain);
    // Short samples are left out because one byte such as "x" can turn up in sealed data by
    // chance, and an empty sequence is found everywhere.
    if (plain.size() > 8) {
      EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end())
          << "the plain bytes stand in the sealed ones";
    }
    auto opened = protection.unprotect(sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(DataProtectionBehaviour, AChangedByteAnywhereIsRefused) {
  const SealedBytes sealed = seal(protection_sample("rt_refresh-token-value"));
  // On empty data, size() - 1 would wrap round to a huge index below.
  ASSERT_FALSE(sealed.empty());
  for (const std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    SealedBytes changed = sealed;
    // Flipping one bit guarantees a different byte, whatever value stood there.
    changed[at] ^= 0x01;
    EXPECT_FALSE(protection.unprotect(changed)) << "byte " << at;
  }
}

TEST_F(DataProtectionBehaviour, DataCutShortOrForeignIsRefused) {
  const SealedBytes sealed = seal(protection_sample("rt_refresh-token-value"));
  // These lengths give empty input, a single byte, and data that lacks only its last byte.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, sealed.size() - 1}) {
    EXPECT_FALSE(protection.unprotect(SealedBytes(sealed.begin(), sealed.begin() + keep))) << keep;
  }
  EXPECT_FALSE(protection.unprotect(protection_sample("never sealed by anyone, plain text")));
}

}  // namespace
