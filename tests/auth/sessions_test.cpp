// Sessions through the command layer and the token flows against the fake backend: restore,
// sign-out and forgetting, the token cache and its single refresh, the authorised repeat, session
// generations, and what faults and refusals do to the saved session.
#include <gmock/gmock.h>

#include <barrier>

#include "auth/sign_out.hpp"
#include "backend/calls.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using ::ql::testing::Fault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Follows a session from its saved refresh token through refresh, caching and use to its end. Most
// tests seed a token the backend knows, act through a command or the session object, then compare
// the saved copies, the refresh count, the generation and the recorded game endings. Each
// successful refresh replaces the saved token. Forgetting, logout and account refusals end the
// session, while faults leave it alone. Counts build up within a test, so added calls shift the
// later numbers.
constexpr const char* kSessionsEmail = "ada@example.com";
constexpr const char* kRefresh = "/launcher/v1/auth/refresh";

class Sessions : public AccountsFixture {
 protected:
  // An account signed in at the backend whose refresh token is the saved session.
  std::string seed_signed_in() {
    // The token goes straight into the store, so no access token is cached and the refresh count
    // is still 0 after seeding.
    fake_accounts.add_account({.email = kSessionsEmail, .password = "pw", .display_name = "Ada"});
    auto issued = fake_accounts.sign_in(kSessionsEmail);
    EXPECT_TRUE(accounts.store().write(official(), issued.refresh_token));
    return issued.refresh_token;
  }
  // get_access_token on another thread, once the backend has taken its refresh request and
  // holds the answer back for a while.
  std::future<std::expected<std::string, std::string>> refresh_under_way() {
    // The delay has to be long enough for the test to act while the refresh is open, yet shorter
    // than the client's wait: an answer after 4000 ms is reported as unreachable.
    fake_accounts.fail_next("POST", kRefresh, Fault::slow(std::chrono::milliseconds(1500)));
    // The future of std::async waits in its destructor, so the thread can't outlive the test body
    // even when an assertion ends it early.
    auto pending = std::async(std::launch::async,
                              [this] { return accounts.sessions().get_access_token(official()); });
    // Waits for a total of exactly one refresh, so this helper must run before anything else in
    // the test has refreshed.
    EXPECT_TRUE(eventually([this] { return fake_accounts.refresh_calls() == 1; }));
    return pending;
  }
  std::uint64_t generation() {
    return current_accounts->sessions().read_session_generation("official");
  }
};

TEST_F(Sessions, RestoreRefreshesOnceAndSavesTheRotatedToken) {
  const std::string first = seed_signed_in();
  auto restored = call("native_restore_session", {{"serverId", "official"}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["displayName"], "Ada");
  EXPECT_EQ((*restored)["email"], kSessionsEmail);
  // The caller gets the account alone; both tokens stay inside the launcher.
  EXPECT_FALSE(restored->contains("accessToken"));
  EXPECT_FALSE(restored->contains("refreshToken"));
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
  const auto rotated = saved();
  ASSERT_TRUE(rotated);
  // The backend retires the old token when it issues the new one. If the new one were not saved,
  // the next start would present a dead token.
  EXPECT_NE(*rotated, first);
  EXPECT_TRUE(fake_accounts.refresh_token_active(*rotated));
  EXPECT_FALSE(fake_accounts.refresh_token_active(first));
  // Both copies hold the rotated token; the sealed one not in the clear.
  EXPECT_EQ(vault.item("refresh-token"), rotated);
  vault.items.erase(MemoryVault::key("games.velmora.launcher", "refresh-token"));
  // With the vault entry erased, this read proves that the sealed file holds the rotated token as
  // well.
  EXPECT_EQ(saved(), rotated);
  EXPECT_EQ(vault.item("refresh-token"), rotated) << "the vault copy is put back";

  // The cached token serves the next caller without a refresh.
  auto token = accounts.sessions().get_access_token(official());
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
}

TEST_F(Sessions, RestoreWithoutSavedSessionIsNullAndSendsNothing) {
  auto restored = call("native_restore_session");
  ASSERT_TRUE(restored) << restored.error();
  // Having no session is a normal result, null and not an error, so the caller can tell it from a
  // failed restore.
  EXPECT_TRUE(restored->is_null());
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);
}

TEST_F(Sessions, RefusalsBeforeAnyRefresh) {
  seed_signed_in();
  EXPECT_EQ(sentence(call("native_restore_session", {{"serverId", "lan-1"}})),
            "The selected server changed. Please try again.");
  // Sets the flag directly, without the waiting that prepare_launcher_handoff does. The cancel
  // command below has to reset it, or the last restore would be refused too.
  state.handoff_pending = true;
  EXPECT_EQ(sentence(call("native_restore_session")),
            "The launcher is restarting to install its update.");
  EXPECT_EQ(call("cancel_launcher_handoff"), nlohmann::json(nullptr));
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);
  EXPECT_TRUE(call("native_restore_session"));
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
}

TEST_F(Sessions, EightThreadsAskingAtOnceCauseOneRefresh) {
  seed_signed_in();
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that they find the empty cache together and
  // not one after another.
  std::barrier start(kThreads);
  std::vector<std::expected<std::string, std::string>> tokens(kThreads);
  {
    // The inner scope joins the threads before the results are read. Each thread writes its own
    // element of a vector that is already full size, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        tokens[i] = accounts.sessions().get_access_token(official());
      });
    }
  }
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
  for (const auto& token : tokens) {
    ASSERT_TRUE(token) << token.error();
    // Equal tokens show that the waiting threads took the result of the one refresh.
    EXPECT_EQ(*token, *tokens[0]);
  }
}

TEST_F(Sessions, AuthorisedCallRefreshesOnceAndRepeatsOnceAfter401) {
  seed_signed_in();
  auto client = backend::get_official_client(clients, settings.backend);
  ASSERT_TRUE(client);
  const auto me = backend::make_request(backend::Method::get, fake.url() + "/launcher/v1/me");
  // Fills the cache first, so that the next call starts with a token that can be refused. Starting
  // empty, it would refresh before sending and never meet the 401.
  ASSERT_TRUE(accounts.sessions().get_access_token(official()));
  ASSERT_EQ(fake_accounts.refresh_calls(), 1);

  fake_accounts.expire_access_tokens();  // the cached token is refused now
  auto answer = backend::send_authorised(*client, accounts.sessions(), official(), me);
  ASSERT_TRUE(answer) << answer.error();
  // There are two layers: the outer one fails when no token could be had, the inner one holds the
  // outcome of the request itself. An HTTP refusal such as 401 is still an answer in both.
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->status, 200);
  EXPECT_EQ(fake_accounts.refresh_calls(), 2);

  // A second 401 after the refresh goes to the caller: no third attempt, no second refresh.
  fake_accounts.fail_always("GET", "/launcher/v1/me", Fault::error(401, "AUTH_UNAUTHORIZED"));
  answer = backend::send_authorised(*client, accounts.sessions(), official(), me);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->status, 401);
  EXPECT_EQ(fake_accounts.refresh_calls(), 3);
}

TEST_F(Sessions, ALateRefreshAnswerOfAnEndedSessionIsDropped) {
  seed_signed_in();
  auto pending = refresh_under_way();
  // The player forgets the session while the refresh's answer is on its way.
  ASSERT_EQ(call("native_forget_session"), nlohmann::json(nullptr));
  // The backend did answer with a new token, but the session it belongs to ended in the meantime.
  // Saving it would bring the forgotten session back, so it is dropped and the waiting caller gets
  // an error.
  EXPECT_EQ(pending.get(),
            std::unexpected(std::string("Your account session changed. Please try again.")));
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(vault.item("refresh-token"), std::nullopt);
  EXPECT_EQ(accounts.sessions().get_access_token(official()),
            std::unexpected(std::string("Your session expired. Sign in again.")));
}

TEST_F(Sessions, LogoutClearsBothCopiesEndsTheGameAndRevokesInTheBackground) {
  seed_signed_in();
  ASSERT_TRUE(call("native_restore_session"));
  const auto before = generation();
  ASSERT_TRUE(accounts.sessions().get_access_token(official()));
  // Takes the exit codes recorded so far and drops them, so the check after logout sees its own
  // entry alone.
  jobs.taken();

  ASSERT_EQ(call("native_logout", {{"serverId", "official"}}), nlohmann::json(nullptr));
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(vault.item("refresh-token"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sealed_file()));
  EXPECT_THAT(jobs.taken(), ElementsAre(kSessionEndedExitCode));
  // The command returns before the backend is told, so the revocation has to be waited for;
  // checking at once would be a race.
  ASSERT_TRUE(eventually([this] { return fake_accounts.logout_calls() == 1; }));
  EXPECT_TRUE(eventually([this] {
    // Goes through every token the backend issued, so both the seeded one and its rotated
    // successor must be revoked.
    for (const auto& t : fake_accounts.refresh_tokens()) {
      if (!t.revoked) return false;
    }
    return true;
  }));
  // Nothing of the old session serves a caller any more.
  EXPECT_EQ(accounts.sessions().get_access_token(official()),
            std::unexpected(std::string("Your session expired. Sign in again.")));
}

TEST_F(Sessions, LogoutWithoutSavedSessionRevokesNothing) {
  ASSERT_EQ(call("native_logout"), nlohmann::json(nullptr));
  // The game is ended even though there was no session to clear.
  EXPECT_THAT(jobs.taken(), ElementsAre(kSessionEndedExitCode));
  // Zero counts mean something only after background work has finished; read earlier, they could
  // miss a request about to be sent.
  ASSERT_TRUE(background_ended());
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);
  EXPECT_EQ(fake_accounts.logout_calls(), 0);
}

// A refresh that gets no readable answer leaves the saved session as it was.
struct FaultCase {
  const char* name;
  Fault fault;
  const char* sentence;
};

class RefreshFaults : public Sessions, public ::testing::WithParamInterface<FaultCase> {};

// Nobody has said that the token is bad, so both copies, the generation and the running game must
// be left as they were; the player can try again later.
TEST_P(RefreshFaults, LeaveTheSavedSessionAsItWas) {
  const std::string token = seed_signed_in();
  fake_accounts.fail_next("POST", kRefresh, GetParam().fault);
  const auto before = generation();
  EXPECT_EQ(sentence(call("native_restore_session")), GetParam().sentence);
  EXPECT_EQ(saved(), token);
  EXPECT_EQ(vault.item("refresh-token"), token);
  EXPECT_EQ(generation(), before);
  EXPECT_THAT(jobs.taken(), IsEmpty());
}

// An error code alone does not end a session: AUTH_RATE_LIMITED concerns the number of attempts
// and not the account, so it belongs here with the network faults and the 500.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshFaults,
    ::testing::Values(FaultCase{"html", Fault::html(),
                                "The account server returned an invalid response."},
                      FaultCase{"truncated", Fault::truncated(),
                                "The account server returned an invalid response."},
                      FaultCase{"slow", Fault::slow(std::chrono::milliseconds(4000)),
                                "Couldn't reach the Velmora Games account server."},
                      FaultCase{"server_error", Fault::error(500, "INTERNAL"),
                                "Couldn't restore your launcher session. (server status 500)"},
                      FaultCase{"rate_limited", Fault::error("AUTH_RATE_LIMITED"),
                                "Too many attempts. Wait a moment and try again."}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal for the account's state ends the session: decided by the error code.
struct RefusalCase {
  const char* code;
  const char* sentence;
};

class RefreshRefusals : public Sessions, public ::testing::WithParamInterface<RefusalCase> {};

// The opposite of the fault cases: both copies go, the generation rises by one and the game is
// ended, while the command still gives the reason for the refusal.
TEST_P(RefreshRefusals, ClearTheSavedSessionAndEndTheGame) {
  seed_signed_in();
  fake_accounts.fail_next("POST", kRefresh, Fault::error(GetParam().code));
  const auto before = generation();
  EXPECT_EQ(sentence(call("native_restore_session")), GetParam().sentence);
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(vault.item("refresh-token"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(sealed_file()));
  EXPECT_EQ(generation(), before + 1);
  EXPECT_THAT(jobs.taken(), ElementsAre(kSessionEndedExitCode));
}

// The first two codes concern the token and share one sentence; the other four concern the
// account, and each has its own.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefreshRefusals,
    ::testing::Values(RefusalCase{"AUTH_REFRESH_INVALID", "Your session expired. Sign in again."},
                      RefusalCase{"AUTH_UNAUTHORIZED", "Your session expired. Sign in again."},
                      RefusalCase{"AUTH_ACCOUNT_BANNED", "This account has been banned."},
                      RefusalCase{"AUTH_ACCOUNT_DISABLED", "This account has been disabled."},
                      RefusalCase{"AUTH_APPROVAL_PENDING",
                                  "Your closed-test access request is waiting for approval."},
                      RefusalCase{"AUTH_APPROVAL_REJECTED",
                                  "Your closed-test access request was not approved."}),
    [](const auto& info) { return std::string(info.param.code); });

TEST_F(Sessions, HandoffWaitsForARunningRefreshAndRefusesLaterOnes) {
  const std::string first = seed_signed_in();
  auto running = refresh_under_way();
  // This must not return while the refresh is open. If the launcher restarted in between, the
  // backend would have retired the old token and the new one would be lost.
  ASSERT_EQ(call("prepare_launcher_handoff"), nlohmann::json(nullptr));
  // The running refresh had committed its rotated token before the command answered (the
  // refresh's own thread may return a moment later).
  const auto rotated = saved();
  ASSERT_TRUE(rotated);
  EXPECT_NE(*rotated, first);
  // The refresh that was already running finishes normally; the handoff turns away those that
  // begin after it.
  EXPECT_TRUE(running.get());
  EXPECT_EQ(accounts.sessions().force_refresh_session(official()),
            std::unexpected(std::string("The launcher is restarting to install its update.")));
  EXPECT_EQ(call("cancel_launcher_handoff"), nlohmann::json(nullptr));
  // Succeeds with the rotated token, which shows that the refused attempt did not harm the saved
  // session.
  EXPECT_TRUE(accounts.sessions().force_refresh_session(official()));
}

TEST_F(Sessions, ForgetReportsAClearThatLeftACopy) {
  seed_signed_in();
  vault.fail_remove = true;
  auto forgotten = call("native_forget_session");
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(),
            "Could not clear saved session (Credential Manager: vault refused the removal (os "
            "error 5); encrypted fallback: cleared)");
  // The game is ended although the clear failed, so a stubborn vault entry does not keep it
  // running.
  EXPECT_THAT(jobs.taken(), ElementsAre(kSessionEndedExitCode));
  vault.fail_remove = false;
  // A second try finishes the job: the sealed file is already gone, which counts as cleared, and
  // the vault now lets its entry go.
  EXPECT_EQ(call("native_forget_session"), nlohmann::json(nullptr));
  EXPECT_EQ(saved(), std::nullopt);
}

}  // namespace
}  // namespace ql::auth::test
