// The Secret Service vault against a real gnome-keyring daemon (run under
// testing/support/with-secret-service.sh).
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/secret_service_vault.hpp"
#include "tests/platform/test_vaults.hpp"

namespace {

using ql::platform::SecretServiceVault;

// Every case keeps its items under a service name of its own: the cases share one keyring.
std::string own_service() {
  // The helper appends a slash, the suite and the case, so a parameterized case ends in
  // "/Secrets/SecretRoundTrip.ReadsBackExactlyTheBytesWritten/Token".
  return ql::testing::keyring_name_of_this_case("games.velmora.launcher");
}

struct SecretCase {
  const char* name;
  std::string secret;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// secret, which may be 64 KiB long or hold unprintable bytes.
void PrintTo(const SecretCase& c, std::ostream* os) {
  *os << c.name;
}

class SecretRoundTrip : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretRoundTrip, ReadsBackExactlyTheBytesWritten) {
  SecretServiceVault vault;
  const std::string service = own_service();
  ASSERT_TRUE(vault.write(service, "refresh-token", GetParam().secret).has_value());
  auto read = vault.read(service, "refresh-token");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The result has two layers: the outer one tells whether the call worked, the inner one whether
  // an item exists. Both must hold before the double dereference below.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, GetParam().secret);
}

// Secrets with NUL bytes pass an explicit length, since a string built from the bare literal would
// stop at the first NUL: NulBytes would shrink from 6 bytes to "a". The names become test name
// suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Secrets, SecretRoundTrip,
                         ::testing::Values(SecretCase{"Token", "rt_4f1c9a0b7e3d"},
                                           SecretCase{"Utf8",
                                                      "t\xC3\xB6k\xE2\x82\xAC\xF0\x9F\x94\x91"},
                                           SecretCase{"NulBytes", std::string("a\0b\0\0c", 6)},
                                           SecretCase{"NotUtf8", std::string("\xFF\xFE\x80", 3)},
                                           SecretCase{"Long", std::string(64 * 1024, 'x')}),
                         [](const auto& info) { return info.param.name; });

TEST(SecretServiceVault, WriteOverwriteRemoveAndRemoveAgain) {
  SecretServiceVault vault;
  const std::string service = own_service();
  // An item that was never written is a successful read holding an empty optional, not an error.
  auto missing = vault.read(service, "refresh-token");
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(vault.write(service, "refresh-token", "first").has_value());
  ASSERT_TRUE(vault.write(service, "refresh-token", "second").has_value());
  EXPECT_EQ(vault.read(service, "refresh-token").value(), "second");

  ASSERT_TRUE(vault.remove(service, "refresh-token").has_value());
  EXPECT_EQ(vault.read(service, "refresh-token").value(), std::nullopt);
  // Removing what is not there succeeds.
  EXPECT_TRUE(vault.remove(service, "refresh-token").has_value());
}

TEST(SecretServiceVault, EachServiceAndUserHasItsOwnItem) {
  SecretServiceVault vault;
  const std::string service = own_service();
  const std::string other = service + ".other";
  // Two services crossed with two users, so a lookup that ignored either half of the key would mix
  // items up. The views point into service and other, which must outlive this array.
  const std::pair<std::string_view, std::string_view> keys[] = {
      {service, "refresh-token"},
      {service, "refresh-token:lan-1"},
      {other, "refresh-token"},
      {other, "refresh-token:lan-1"},
  };
  // Each secret spells out its own key, so a read that reaches the wrong item shows up as a wrong
  // value.
  for (const auto& [item_service, user] : keys) {
    ASSERT_TRUE(
        vault.write(item_service, user, std::string(item_service) + "/" + std::string(user)));
  }
  ASSERT_TRUE(vault.remove(service, "refresh-token"));
  EXPECT_EQ(vault.read(service, "refresh-token").value(), std::nullopt);
  // Skips index 0, the pair just removed; the other three must keep their values.
  for (const auto& [item_service, user] : std::span(keys).subspan(1)) {
    EXPECT_EQ(vault.read(item_service, user).value(),
              std::string(item_service) + "/" + std::string(user))
        << item_service << " " << user;
  }
}

TEST(SecretServiceVault, ANameWithNulIsRefusedNotTruncated) {
  SecretServiceVault vault;
  const std::string service = own_service();
  // The length 18 is 13 for "refresh-token", 1 for the NUL and 4 for "evil".
  const std::string user("refresh-token\0evil", 18);
  auto written = vault.write(service, user, "secret");
  ASSERT_FALSE(written.has_value());
  // Had the name been cut at the NUL, the secret would now sit under "refresh-token".
  EXPECT_EQ(vault.read(service, "refresh-token").value(), std::nullopt);
}

}  // namespace
