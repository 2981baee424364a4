// The saved-session store over a vault whose steps can fail and the real sealed file: both copies,
// what each failure leaves behind, and the end of a session.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Tests how a refresh token is kept twice, in the vault and in a sealed file, with separate names
// for each server. Writing needs one copy to succeed, reading accepts either one and puts a lost
// vault copy back, and clearing needs both gone. The tests reach these states by setting the
// vault's fail flags, erasing its entry, or planting something at the sealed file's path. The last
// group covers which running game is ended along with a session.
const backend::BackendTarget kLan = backend::BackendTarget::custom_server("lan-1", "https://x");

class Store : public AccountsFixture {
 protected:
  SessionStore& store() { return accounts.store(); }
  // Reads raw bytes: the stream buffer iterators skip no whitespace, and binary mode leaves line
  // ends alone. A file that cannot be opened gives an empty string.
  std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The official server uses the plain names; another server's id is appended, after a colon in the
// vault and after a hyphen in the file name. This keeps two servers' sessions from overwriting
// each other.
TEST_F(Store, NamesPerServer) {
  EXPECT_EQ(saved_session_names(official()).vault_user, "refresh-token");
  EXPECT_EQ(saved_session_names(official()).file_name, "session.dpapi");
  EXPECT_EQ(saved_session_names(kLan).vault_user, "refresh-token:lan-1");
  EXPECT_EQ(saved_session_names(kLan).file_name, "session-lan-1.dpapi");
}

TEST_F(Store, KeepsTwoCopiesPerServerAndNeverTheTokenInTheClear) {
  EXPECT_EQ(saved(), std::nullopt);
  ASSERT_TRUE(store().write(official(), "official-token-123"));
  ASSERT_TRUE(store().write(kLan, "lan-token-456"));
  EXPECT_EQ(vault.item("refresh-token"), "official-token-123");
  EXPECT_EQ(vault.item("refresh-token:lan-1"), "lan-token-456");
  EXPECT_THAT(file_text(sealed_file()), Not(HasSubstr("official-token-123")));
  EXPECT_THAT(file_text(data_folder.path() / "session-lan-1.dpapi"), Not(HasSubstr("lan-token")));

  // Either copy alone serves the read.
  vault.items.erase(MemoryVault::key("games.velmora.launcher", "refresh-token"));
  EXPECT_EQ(saved(), "official-token-123");
  // The read just above came from the sealed file and put the vault copy back. Without that,
  // removing the file now would leave nothing for the next read.
  std::filesystem::remove(sealed_file());
  EXPECT_EQ(saved(), "official-token-123");

  // Clearing one server must leave the other's copies in place.
  ASSERT_TRUE(store().clear(official()));
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(saved(kLan), "lan-token-456");
  EXPECT_TRUE(store().clear(official())) << "clearing nothing succeeds";
}

TEST_F(Store, AFailedVaultWriteLeavesNoOlderCopyToReadBack) {
  ASSERT_TRUE(store().write(official(), "older"));
  vault.fail_write = true;
  // The write counts as successful because the sealed copy took the new token. The vault's older
  // entry has to go as well, or a later read could return "older".
  ASSERT_TRUE(store().write(official(), "newer"));
  EXPECT_EQ(vault.item("refresh-token"), std::nullopt);
  // fail_write is still set here, so a vault that cannot take its copy back does not make the read
  // fail.
  EXPECT_EQ(saved(), "newer");
}

TEST_F(Store, WriteFailsOnlyWhenNeitherCopyWasWritten) {
  vault.fail_write = true;
  // A directory with something in it cannot be replaced by a file or removed by a plain delete, so
  // the sealed copy fails even when the tests run as root, where permission bits would not stop
  // it.
  std::filesystem::create_directories(sealed_file() / "in-the-way");
  auto written = store().write(official(), "token");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(),
              ::testing::StartsWith("Windows secure storage failed (Credential Manager: vault "
                                    "refused the write (os error 5); encrypted fallback: "));
  EXPECT_THAT(written.error(), Not(HasSubstr("token)")));
}

TEST_F(Store, ClearSucceedsOnlyWhenBothCopiesAreGone) {
  ASSERT_TRUE(store().write(official(), "token"));
  // One half failing does not stop the other: the vault refuses, the sealed file is still cleared,
  // and the error gives the result of both.
  vault.fail_remove = true;
  auto cleared = store().clear(official());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "Could not clear saved session (Credential Manager: vault refused the removal (os "
            "error 5); encrypted fallback: cleared)");
  vault.fail_remove = false;

  // Now the other way round: the sealed path cannot be removed, while the vault entry left by the
  // first attempt is.
  std::filesystem::create_directories(sealed_file() / "in-the-way");
  cleared = store().clear(official());
  ASSERT_FALSE(cleared);
  EXPECT_THAT(cleared.error(),
              ::testing::StartsWith("Could not clear saved session (Credential Manager: cleared; "
                                    "encrypted fallback: "));
  EXPECT_EQ(vault.item("refresh-token"), std::nullopt);
}

TEST_F(Store, UnreadableFileNamesBothFailures) {
  // These bytes can't occur in UTF-8. They are sealed properly, so unsealing succeeds and the
  // failure comes from the text check after it.
  const std::string not_utf8 = "\xff\xfe";
  auto sealed = protection.protect(
      std::span(reinterpret_cast<const std::uint8_t*>(not_utf8.data()), not_utf8.size()));
  ASSERT_TRUE(sealed);
  // Nothing has been written through the store in this test, so the folder may not exist yet.
  std::filesystem::create_directories(data_folder.path());
  std::ofstream(sealed_file(), std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed->data()), static_cast<long>(sealed->size()));
  auto read = store().read(official());
  EXPECT_EQ(read, std::unexpected(std::string(
                      "Could not read saved session (Credential Manager: No saved entry.; "
                      "encrypted fallback: Saved session is not valid UTF-8.)")));

  // Opening the stream truncates the sealed file, so its whole content is now damaged. The vault
  // also changes from having no entry to failing outright, and the error must tell these apart.
  std::ofstream(sealed_file(), std::ios::binary) << "QLDP damaged";
  vault.fail_read = true;
  read = store().read(official());
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), ::testing::StartsWith("Could not read saved session (Credential "
                                                  "Manager: vault locked (os error 5); "
                                                  "encrypted fallback: "));
}

// The sealed copy is private (0600 in a 0700 folder) and only a regular file of this user of a
// small size is read: a link, a FIFO, another user's file or a huge file in its place is refused
// at once (the vault copy, when there is one, still serves the read).
TEST_F(Store, TheSealedCopyIsPrivateAndOnlyItsOwnSmallRegularFileIsRead) {
  std::filesystem::create_directories(data_folder.path());
  // The folder starts open to everyone, so the 0700 found below shows that the write tightens an
  // existing folder too.
  std::filesystem::permissions(data_folder.path(), std::filesystem::perms::all);
  ASSERT_TRUE(store().write(official(), "token"));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report its target.
  ASSERT_EQ(::lstat(sealed_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(data_folder.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  vault.items.erase(MemoryVault::key("games.velmora.launcher", "refresh-token"));
  EXPECT_EQ(saved(), "token");

  // The link and the foreign file get these valid bytes, so their refusal must come from the kind
  // or owner of the file and not from a failed unsealing.
  const std::string genuine = file_text(sealed_file());
  ql::testing::TempDir elsewhere("ql-sealed-elsewhere");
  struct Planted {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string fallback_error;
  };
  // Each case replaces the sealed file and names the error expected for it. Opening a FIFO for
  // reading normally blocks until a writer comes, so a plain open would hang the test there.
  const Planted cases[] = {
      {"a link to a sealed copy",
       [&](const auto& file) {
         std::ofstream(elsewhere / "copy", std::ios::binary) << genuine;
         std::filesystem::create_symlink(elsewhere / "copy", file);
       },
       "Operation not permitted (os error 1)"},
      {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "Operation not permitted (os error 1)"},
      {"a huge file",
       [](const auto& file) {
         std::ofstream(file, std::ios::binary) << std::string(2 * 1024 * 1024, 'x');
       },
       "Saved session is too large."},
      {"another user's file",
       [&](const auto& file) {
         std::ofstream(file, std::ios::binary) << genuine;
         // Giving a file away needs root. For other users the expected error is empty, which makes
         // the loop skip this case.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }
       },
       ::geteuid() == 0 ? "Operation not permitted (os error 1)" : ""},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fallback_error.empty()) continue;  // no other user to be without root
    // The earlier read put the vault copy back: only the planted file is left to read.
    vault.items.erase(MemoryVault::key("games.velmora.launcher", "refresh-token"));
    // Removing a link deletes the link and not its target, so each plant starts from a free path.
    std::filesystem::remove(sealed_file());
    c.plant(sealed_file());
    const auto read = store().read(official());
    ASSERT_FALSE(read);
    // The closing bracket ties the match to the end of the message, so a longer error with the
    // same beginning would fail.
    EXPECT_THAT(read.error(), HasSubstr("encrypted fallback: " + c.fallback_error + ")"));
  }
}

struct EndCase {
  const char* name;
  bool official_target;
  std::optional<std::string> running;  // the launched game's server
  bool terminates;
};

class EndOfSession : public AccountsFixture, public ::testing::WithParamInterface<EndCase> {};

// Builds its own store so that the recorded game server comes from the case; the game ending goes
// through the fixture's jobs, where the exit code can be read.
TEST_P(EndOfSession, EndsOnlyTheGameOfThatServer) {
  const EndCase& c = GetParam();
  VaultSessionStore store(vault, protection, data_folder.path(),
                          {.host_sessions = nullptr,
                           .end_launched_game = jobs.end_launched_game(),
                           .current_game_server = [&c] { return c.running; }});
  store.end_session(c.official_target ? official() : kLan);
  if (c.terminates) {
    EXPECT_THAT(jobs.taken(), ElementsAre(kSessionEndedExitCode));
  } else {
    EXPECT_THAT(jobs.taken(), IsEmpty());
  }
}

// A game with no recorded server counts as an official one: ending the official session stops it,
// ending lan-1's does not. Otherwise the recorded server must equal the one whose session ends.
INSTANTIATE_TEST_SUITE_P(
    Servers, EndOfSession,
    ::testing::Values(EndCase{"official_none_recorded", true, std::nullopt, true},
                      EndCase{"official_own_game", true, "official", true},
                      EndCase{"official_other_game", true, "lan-1", false},
                      EndCase{"local_none_recorded", false, std::nullopt, false},
                      EndCase{"local_own_game", false, "lan-1", true},
                      EndCase{"local_official_game", false, "official", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::auth::test
