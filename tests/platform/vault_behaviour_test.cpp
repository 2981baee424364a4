// The saved-session vault of this system, the same table on Linux (a private Secret Service per
// run) and on Windows (the Credential Manager).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "platform/windows/credential_manager_vault.hpp"
#else
#include "platform/linux/secret_service_vault.hpp"
#endif

namespace {

#ifdef _WIN32
using SystemVault = ql::platform::CredentialManagerVault;
#else
using SystemVault = ql::platform::SecretServiceVault;
#endif

// A service name of its own per test, so entries never meet across tests or runs.
std::string fresh_vault_service() {
  return "ql-vault-test-" + std::to_string(std::random_device{}());
}

class VaultBehaviour : public ::testing::Test {
 protected:
  SystemVault vault;
  const std::string service = fresh_vault_service();
  void TearDown() override {
    for (const char* user : {"refresh-token", "refresh-token:lan-1"}) {
      (void)vault.remove(service, user);
    }
  }
};

TEST_F(VaultBehaviour, AnEntryNeverWrittenReadsAsNone) {
  auto read = vault.read(service, "refresh-token");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(VaultBehaviour, SecretsRoundTripAndAWriteReplaces) {
  const std::vector<std::string> secrets = {
      "rt_2f9c.payload.signature",
      "ünïcødé 名前 🎮",
      std::string("binary\0with\xff\x80 bytes", 20),
      // 512 bytes: the most wine keeps (Windows keeps up to 2,560).
      std::string(512, 'x'),
  };
  for (const std::string& secret : secrets) {
    auto written = vault.write(service, "refresh-token", secret);
    ASSERT_TRUE(written) << secret.size() << ": " << written.error().message();
    auto read = vault.read(service, "refresh-token");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, secret);
  }
}

TEST_F(VaultBehaviour, UsersOfOneServiceAreSeparateAndRemovalIsFinal) {
  ASSERT_TRUE(vault.write(service, "refresh-token", "official"));
  ASSERT_TRUE(vault.write(service, "refresh-token:lan-1", "local"));
  ASSERT_TRUE(vault.remove(service, "refresh-token:lan-1"));
  EXPECT_EQ(vault.read(service, "refresh-token:lan-1").value(), std::nullopt);
  EXPECT_EQ(vault.read(service, "refresh-token").value(), "official");
  EXPECT_TRUE(vault.remove(service, "refresh-token:lan-1")) << "an absent entry counts as removed";
  EXPECT_TRUE(vault.remove(service, "never-written"));
}

TEST_F(VaultBehaviour, NamesHoldingNulAreRefusedAndAddressNothing) {
  ASSERT_TRUE(vault.write(service, "refresh-token", "kept"));
  const std::string cut("refresh-token\0other", 19);
  EXPECT_FALSE(vault.write(service, cut, "planted"));
  EXPECT_FALSE(vault.remove(service, cut));
  EXPECT_EQ(vault.read(service, "refresh-token").value(), "kept");
}

#ifdef _WIN32
// The credential is a generic one named "<user>.<service>": what a previous launcher's
// clean-up removes by service and user, and what other tools see.
TEST_F(VaultBehaviour, TheCredentialIsGenericAndNamedUserDotService) {
  ASSERT_TRUE(vault.write(service, "refresh-token", "token"));
  const std::wstring target = L"refresh-token." + std::wstring(service.begin(), service.end());
  PCREDENTIALW found = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found));
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize),
      "token");
  EXPECT_EQ(std::wstring(found->UserName), L"refresh-token");
  CredFree(found);

  ASSERT_TRUE(vault.remove(service, "refresh-token"));
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

// A previous launcher's credential, written by another program under "<user>.<service>", goes
// when the clean-up removes that service and user.
TEST_F(VaultBehaviour, RemovesACredentialAnotherProgramWrote) {
  const std::wstring target = L"refresh-token." + std::wstring(service.begin(), service.end());
  std::string blob = "legacy";
  CREDENTIALW legacy{};
  legacy.Type = CRED_TYPE_GENERIC;
  legacy.TargetName = const_cast<wchar_t*>(target.c_str());
  legacy.CredentialBlobSize = static_cast<DWORD>(blob.size());
  legacy.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  legacy.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&legacy, 0));
  EXPECT_EQ(vault.read(service, "refresh-token").value(), "legacy");
  ASSERT_TRUE(vault.remove(service, "refresh-token"));
  PCREDENTIALW found = nullptr;
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found));
}
#endif

}  // namespace
