// The saved-session store of this platform against a real Secret Service (each run in its own
// D-Bus session with an unlocked gnome-keyring), and without any (built with QL_NO_SECRET_SERVICE):
// then the vault copy cannot be written, and the sealed copy alone, under the private key file,
// keeps the session.
#include <gtest/gtest.h>

#include "app/platform_factory.hpp"
#include "auth/accounts_state.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::auth {
namespace {

#ifdef QL_NO_SECRET_SERVICE
constexpr bool kSecretService = false;
#define QL_STORE_SUITE PlatformSessionStoreWithoutSecretService
#else
constexpr bool kSecretService = true;
#define QL_STORE_SUITE PlatformSessionStore
#endif

bool secret_service_expected() {
  return kSecretService;
}

TEST(QL_STORE_SUITE, KeepsTheSessionAcrossStoresAndRestoresALostVaultCopy) {
  ::ql::testing::TempDir folder{"ql-session-store"};
  platform::SecretServiceVault vault;
  const auto official = backend::BackendTarget::official();
  {
    auto store = platform_session_store(app::make_data_protection(vault, folder.path()), vault,
                                        folder.path(), {});
    ASSERT_TRUE(store->write(official, "refresh-abc"));
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "session.dpapi"));
  const auto in_vault = vault.read("games.velmora.launcher", "refresh-token");
  if (secret_service_expected()) {
    ASSERT_TRUE(in_vault) << in_vault.error().message();
    EXPECT_EQ(*in_vault, "refresh-abc");
    ASSERT_TRUE(vault.remove("games.velmora.launcher", "refresh-token"));
  } else {
    EXPECT_FALSE(in_vault);
    EXPECT_TRUE(std::filesystem::exists(folder / "keys" / "data-protection.key"));
  }

  // A later process reads it back from the sealed copy (and puts the vault copy back).
  auto store = platform_session_store(app::make_data_protection(vault, folder.path()), vault,
                                      folder.path(), {});
  auto read = store->read(official);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "refresh-abc");
  if (secret_service_expected()) {
    const auto restored = vault.read("games.velmora.launcher", "refresh-token");
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, std::optional<std::string>("refresh-abc"));
  }
  // Without a Secret Service nothing can be stored there: the clear succeeds, so sign-out goes
  // on to revoke the session, and the sealed copy is gone.
  const auto cleared = store->clear(official);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(std::filesystem::exists(folder / "session.dpapi"));
  const auto after = store->read(official);
  if (secret_service_expected()) {
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, std::nullopt);
  }
}

}  // namespace
}  // namespace ql::auth
