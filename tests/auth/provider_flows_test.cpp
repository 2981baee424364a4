// Google and Discord sign-in and linking and unlinking through the command layer against the
// fake backend. The test plays the browser: it reads the URL the launcher opened (the opener is a
// recording fake) and requests the loopback listener's redirect itself, or hands the launcher
// the deep link the browser would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>

#include "auth/authorize_url.hpp"
#include "auth/deep_links.hpp"
#include "auth/discord_pkce.hpp"
#include "auth/discord_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/provider_flows.hpp"
#include "auth/unlink.hpp"
#include "testing/fake_backend/fake_providers.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using nlohmann::json;

// The shell as the flows see it: events and opened URLs are recorded; the deep-link source
// keeps the start-up links it is given.
class RecordingShell final : public ProviderShell, public DeepLinkSource {
 public:
  // Copies the event under the lock before waking the waiter, so a test blocked in next_event()
  // can take an event that was emitted on another thread.
  void emit(std::string_view event, const json& payload) override {
    std::scoped_lock lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }
  // The URL is recorded before the refusal is decided, so opened() holds it even when refuse_open
  // makes the call fail.
  std::expected<void, std::string> open_in_browser(std::string_view url) override {
    std::scoped_lock lock(mutex_);
    opened_.emplace_back(url);
    if (refuse_open) return std::unexpected(std::string("xdg-open: no handler"));
    return {};
  }
  // The handler is kept and not called here. A test plays a link reaching the running launcher by
  // calling on_new_url with a payload of its own.
  void listen(std::function<void(const json&)> handler) override { on_new_url = handler; }
  std::optional<std::vector<std::string>> launch_urls() override { return start_links; }

  // The next event (bounded wait); none when nothing came.
  std::optional<std::pair<std::string, json>> next_event() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an event emitted before this call is returned
    // at once, and a spurious wake-up goes back to waiting. The 30 seconds bound a failing test
    // and do not slow a passing one.
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    auto event = events_.front();
    // Taking the event removes it, so events_so_far() shows just what no test has consumed yet.
    // That is how a test proves that nothing came besides the events it expected.
    events_.erase(events_.begin());
    return event;
  }
  // A snapshot without any wait. An empty result proves silence only for work that has already
  // ended, which is why some tests wait for background_ended() first.
  std::vector<std::pair<std::string, json>> events_so_far() {
    std::scoped_lock lock(mutex_);
    return events_;
  }
  // Returns a copy, so callers read it without the lock. The tests call back() on it, which needs
  // at least one opened URL: a start must have succeeded before.
  std::vector<std::string> opened() {
    std::scoped_lock lock(mutex_);
    return opened_;
  }

  bool refuse_open = false;
  // Unset stands for a launcher started without links; a test fills it before the router asks for
  // the start-up links.
  std::optional<std::vector<std::string>> start_links;
  std::function<void(const json&)> on_new_url;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::string> opened_;
};

// Finds the first value of a query key, or an empty string when the key is absent. The value stays
// percent-encoded: for "?a=1&state=s%20t#f" and "state" the result is "s%20t". The leading [?&]
// keeps "state" from matching inside a longer key such as "xstate". The key goes into the pattern
// as it is, so it must hold no regex characters.
std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&#]*)"))) return "";
  return m[1];
}

// Requests the listener's redirect as the browser would; the whole answer.
std::string browser_get(std::uint16_t port, const std::string& target) {
  // A listener that is gone refuses the connection, and the function then returns an empty string.
  // The cancel test relies on this to tell a closed port from one that still answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // Reads until the peer closes (0) or an error (-1), since one answer may arrive in several
    // pieces. The listener therefore has to close the connection after its page, or this loop
    // would block.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Joins the flows of the base fixture to a recording shell, a deep-link inbox and the fake
// providers. The flows outlive the members declared here, so they must be stopped before those
// members are destroyed; the destructor body runs early enough for that.
class ProviderFlowsTest : public AccountsFixture {
 protected:
  // The routes come first so that a flow finds its endpoints, then the flows get their shell, and
  // the inbox is joined last because attaching it needs both. Members are built before this body
  // runs, so the flows reference is already bound.
  ProviderFlowsTest() {
    fake.add_routes(fake_providers.routes());
    flows.attach(shell);
    attach_deep_links(inbox, flows, shell);
  }
  // The flows forget the shell before it ends.
  ~ProviderFlowsTest() override { flows.stop(); }

  // The code the fake Discord issues to `username` for the authorize URL opened last.
  std::string discord_code_of(std::string_view username) {
    // The code is tied to the challenge in the newest URL. A test that wants a code of an earlier
    // start must therefore ask for it before starting again.
    return ::ql::testing::fake_discord_code(query_value(shell.opened().back(), "code_challenge"),
                                            username);
  }

  // The opened Google URL's loopback port and state.
  struct GoogleStart {
    std::uint16_t port;
    std::string state;
  };
  // Reads what the browser would need to follow the redirect. The checks are EXPECT because
  // gtest's ASSERT macros return without a value and cannot stand in a function that returns one.
  GoogleStart google_started() {
    const std::string url = shell.opened().back();
    EXPECT_TRUE(url.starts_with("https://accounts.google.com/")) << url;
    const std::string redirect = query_value(url, "redirect_uri");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(redirect, m, std::regex("127\\.0\\.0\\.1%3A([0-9]+)")));
    // The state is returned undecoded, so tests can put it straight back into a redirect target
    // without encoding it again.
    return {static_cast<std::uint16_t>(std::stoi(m[1])), query_value(url, "state")};
  }

  // Consumes the oldest pending event, so calls must follow the order of emission. A failed ASSERT
  // leaves this helper but not the calling test. A payload of nullptr is compared as JSON null.
  void expect_event(const std::string& name, const json& payload) {
    auto event = shell.next_event();
    ASSERT_TRUE(event.has_value()) << "no " << name;
    EXPECT_EQ(event->first, name);
    EXPECT_EQ(event->second, payload);
  }

  ::ql::testing::FakeProviders fake_providers{fake_accounts};
  RecordingShell shell;
  DeepLinkInbox inbox;
  ProviderFlows& flows = providers;
};

// ---- Google -------------------------------------------------------------------------------

TEST_F(ProviderFlowsTest, GoogleSignInThroughTheLoopbackRedirect) {
  // The fake takes the Google address itself as the authorization code, so linking this address to
  // the account is what makes the code below sign Ada in.
  fake_accounts.add_account({.email = "ada@example.com",
                             .password = "pw",
                             .display_name = "Ada",
                             .google_email = "ada@gmail.example"});
  // Set before the start, to show that the page served to the browser follows the launcher's
  // language: both the lang attribute and the heading are checked for it.
  state.ui_locale.set("pt-BR");
  ASSERT_EQ(sentence(call("native_start_google_login")), "success: null");
  const GoogleStart start = google_started();
  const std::string page =
      browser_get(start.port, "/?code=ada%40gmail.example&state=" + start.state);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("<html lang=\"pt-BR\">"), std::string::npos);
  EXPECT_NE(page.find("<h1>Pronto!</h1>"), std::string::npos);
  auto event = shell.next_event();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->first, "google-auth-callback");
  EXPECT_EQ(event->second, (json{{"code", "ada@gmail.example"}, {"state", start.state}}));

  // The event's payload is passed on unchanged as the command's arguments, so its keys must be the
  // ones the completion command reads.
  const Outcome account = call("native_google_complete", event->second);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ((*account)["displayName"], "Ada");
  EXPECT_TRUE(saved().has_value());
  const auto sent = requests_to("/launcher/v1/auth/google/complete");
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so an added or missing field fails the test. Key order does not
  // matter in a JSON comparison.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"code", "ada@gmail.example"},
                                             {"state", start.state},
                                             {"deviceId", "native-windows-launcher"},
                                             {"deviceName", "Windows PC"}}));
  // The start request carries the very port found in the opened URL. The listener must therefore
  // own its port before the server is asked for that URL.
  EXPECT_EQ(json::parse(requests_to("/launcher/v1/auth/google/start")[0].body),
            (json{{"redirectPort", start.port}}));
}

// The redirect succeeds and yields its event even though no account has this address. The refusal
// comes from the completion step, and no session may be left saved after it.
TEST_F(ProviderFlowsTest, GoogleSignInOfAnUnlinkedGoogleAccountSaysRegisterThenLink) {
  ASSERT_EQ(sentence(call("native_start_google_login")), "success: null");
  const GoogleStart start = google_started();
  browser_get(start.port, "/?code=nobody%40gmail.example&state=" + start.state);
  auto event = shell.next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(sentence(call("native_google_complete", event->second)),
            "AUTH_GOOGLE_NOT_LINKED: Your Google account isn't linked to a Velmora Games "
            "account. Register with your email, then link Google on the Account page.");
  EXPECT_FALSE(saved().has_value());
}

TEST_F(ProviderFlowsTest, CancelTimeOutAndANewerStartEachEndTheWaitWithTheCancelledCode) {
  ASSERT_EQ(sentence(call("native_start_google_login")), "success: null");
  ASSERT_EQ(sentence(call("native_cancel_google")), "success: null");
  expect_event("google-auth-error", "AUTH_GOOGLE_CANCELLED");

  ASSERT_EQ(sentence(call("native_start_google_login")), "success: null");
  const GoogleStart older = google_started();
  // Linking needs a signed-in account, whereas the sign-in wait begun above does not, so the
  // account is seeded between the two starts.
  seed_signed_in("ada@example.com", "Ada");
  ASSERT_EQ(sentence(call("native_start_google_link")), "success: null");
  // The event is named after the wait that ended, not after the one replacing it: the link start
  // ends a sign-in and emits google-auth-error, and the cancel further down ends the link and
  // emits google-link-error.
  expect_event("google-auth-error", "AUTH_GOOGLE_CANCELLED");
  // The older listener is gone; its redirect finds nothing.
  EXPECT_EQ(browser_get(older.port, "/?code=c&state=" + older.state), "");
  ASSERT_EQ(sentence(call("native_cancel_google")), "success: null");
  expect_event("google-link-error", "AUTH_GOOGLE_CANCELLED");

  // The limit has to be in place before the start it applies to. After 50 milliseconds without a
  // redirect the wait ends by itself, with the same code as a cancel.
  flows.google_limits.timeout = std::chrono::milliseconds(50);
  ASSERT_EQ(sentence(call("native_start_google_login")), "success: null");
  expect_event("google-auth-error", "AUTH_GOOGLE_CANCELLED");
  // Nothing waits now: a cancel changes nothing and emits nothing.
  ASSERT_EQ(sentence(call("native_cancel_google")), "success: null");
  EXPECT_TRUE(shell.events_so_far().empty());
}

TEST_F(ProviderFlowsTest, GoogleLinkThroughTheLoopbackRedirect) {
  seed_signed_in("ada@example.com", "Ada");
  ASSERT_EQ(sentence(call("native_start_google_link")), "success: null");
  const GoogleStart start = google_started();
  // Unlike the sign-in start, this request must name the account to link, so it carries the
  // session's bearer token.
  EXPECT_TRUE(requests_to("/launcher/v1/account/google/link/start")[0]
                  .header("Authorization")
                  .starts_with("Bearer "));
  // State and code are given in the reverse order of the sign-in test, so the listener cannot
  // depend on their position in the query.
  browser_get(start.port, "/?state=" + start.state + "&code=ada.g%40gmail.example");
  auto event = shell.next_event();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->first, "google-link-callback");
  const Outcome account = call("native_complete_google_link", event->second);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ((*account)["google"]["email"], "ada.g@gmail.example");
  // The answer alone could be made up by the launcher, so the fake's own record is checked as
  // well.
  EXPECT_EQ(fake_accounts.account("ada@example.com")->google_email, "ada.g@gmail.example");
}

TEST_F(ProviderFlowsTest, AStartThatCannotOpenTheBrowserReleasesThePortAndEmitsNothing) {
  // From here each opening fails after the URL was obtained, so a Google start has its listener
  // running when it must give up.
  shell.refuse_open = true;
  EXPECT_EQ(sentence(call("native_start_google_login")), "Couldn't open Google in your browser.");
  // No port may stay waiting, as no browser will ever reach it. The failure is reported once, as
  // the command's answer, and not again as an event.
  EXPECT_EQ(flows.google().waiting_port(), std::nullopt);
  EXPECT_EQ(sentence(call("native_start_discord_login")), "Couldn't open Discord in your browser.");
  EXPECT_TRUE(shell.events_so_far().empty());
}

TEST(AuthorizeUrl, OnlyHttpsOnTheProvidersHostIsOpenedAsBuiltFromTheCheckedParts) {
  struct Case {
    std::string text;
    std::string outcome;  // the URL to open, or the sentence
  };
  const Case cases[] = {
      {"https://accounts.google.com/o/auth?state=s", "https://accounts.google.com/o/auth?state=s"},
      {"https://ACCOUNTS.Google.COM/x?state=s", "https://accounts.google.com/x?state=s"},
      {"http://accounts.google.com/x?state=s", "Refusing to open a non-Google URL."},
      {"https://evil.accounts.google.com/x?state=s", "Refusing to open a non-Google URL."},
      {"https://accounts.google.com.evil.example/?state=s", "Refusing to open a non-Google URL."},
      {"https://accounts.google.com@evil.example/?state=s", "Refusing to open a non-Google URL."},
      {"ftp://accounts.google.com/x?state=s", "Refusing to open a non-Google URL."},
      {"file:///etc/passwd", "Google returned an invalid URL."},
      {"not a url", "Google returned an invalid URL."},
      {"", "Google returned an invalid URL."},
      // Texts a browser reads as another host than the parser does ("\\" is "/" to a browser,
      // tabs and line breaks are dropped), and user info of any kind.
      {"https://evil.example\\@accounts.google.com/x?state=s",
       "Refusing to open a non-Google URL."},
      {"https://accounts.google.com\\@evil.example/x?state=s",
       "Refusing to open a non-Google URL."},
      {"https://accounts.google.com/x\\y?state=s", "Refusing to open a non-Google URL."},
      {"https://evil.exa\tmple@accounts.google.com/?state=s", "Refusing to open a non-Google URL."},
      {"https://accounts.google.com/?state=s\r\nx", "Refusing to open a non-Google URL."},
      {"https://accounts.google.com/\n?state=s", "Refusing to open a non-Google URL."},
      {"https://user@accounts.google.com/?state=s", "Refusing to open a non-Google URL."},
      {"https://:pw@accounts.google.com/?state=s", "Refusing to open a non-Google URL."},
      // What is opened is built from the checked parts: no fragment, the host in lower case.
      {"https://Accounts.Google.com/a/b?state=s#frag", "https://accounts.google.com/a/b?state=s"},
      {"https://accounts.google.com?state=s", "https://accounts.google.com/?state=s"},
      {"https://accounts.google.com:443/x?state=s", "https://accounts.google.com:443/x?state=s"},
  };
  for (const Case& c : cases) {
    auto checked = check_google_authorize_url(c.text);
    // Success and failure are folded into one string, so a table row needs a single expected text
    // for both.
    EXPECT_EQ(checked ? checked->url : checked.error(), c.outcome) << c.text;
  }
  // The same check with another host and its own messages, which shows that neither the Google
  // host nor its sentences are built into the shared function.
  const AuthorizeUrlRules discord_rules{
      .host = kDiscordWebHost, .invalid = "invalid", .foreign = "foreign"};
  for (const auto& [text, outcome] :
       {std::pair<std::string, std::string>{
            "https://evil.example\\@discord.com/oauth2/authorize?state=s", "foreign"},
        {"https://discord.com/oauth2/authorize?a=1", "https://discord.com/oauth2/authorize?a=1"}}) {
    auto checked = check_authorize_url(text, discord_rules);
    EXPECT_EQ(checked ? checked->url : checked.error(), outcome) << text;
  }
  // The state is returned decoded, unlike the URL, which keeps its escapes.
  EXPECT_EQ(check_google_authorize_url("https://accounts.google.com/?state=a%20b")->state, "a b");
  // A repeated state is ambiguous: the URL still passes the check, but no state is reported,
  // rather than the first or the last one.
  EXPECT_EQ(check_google_authorize_url("https://accounts.google.com/?state=a&state=b")->state,
            std::nullopt);
}

// ---- Discord ------------------------------------------------------------------------------

TEST(DiscordPkce, VerifierAndChallengeAreS256InBase64url) {
  auto pkce = new_discord_pkce();
  ASSERT_TRUE(pkce);
  // 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 bits a
  // character make 42.7, rounded up. A SHA-256 digest has that size, and the verifier is held to
  // the same length.
  const std::regex base64url("[A-Za-z0-9_-]{43}");
  EXPECT_TRUE(std::regex_match(pkce->verifier, base64url));
  EXPECT_TRUE(std::regex_match(pkce->challenge, base64url));
  EXPECT_EQ(pkce->challenge, discord_challenge_of(pkce->verifier));
  // Computed independently (Python's hashlib and base64.urlsafe_b64encode, padding removed).
  EXPECT_EQ(discord_challenge_of("dBjftJeZ4CVP-mJ0kXL6bG6FdgK3D4t4E8YrCyLMSFQ"),
            "hxDtOKZL-2-cg4Ccp1UN0RyfIjxDf_coUqiDioSrPAM");
  // A second call must give another verifier; a repeated one would let a code of one start be
  // redeemed by another.
  EXPECT_NE(new_discord_pkce()->verifier, pkce->verifier);
}

TEST(DeepLinkParse, SchemeHostPathAndTheFirstCode) {
  struct Case {
    std::string url;
    std::optional<DeepLink> link;
  };
  // The scheme matches in any case, but the host is kept as written, so "AUTH" stays "AUTH" and
  // comparing it is left to the routing. The first code wins and is decoded, and an empty code
  // differs from a missing one. User info, port and fragment are dropped, and a link without "//"
  // is refused.
  const Case cases[] = {
      {"velmora://auth/complete?code=abc", DeepLink{"auth", "/complete", "abc"}},
      {"VELMORA://auth/complete?state=1&code=a%20b&code=z", DeepLink{"auth", "/complete", "a b"}},
      {"velmora://auth/complete?code=", DeepLink{"auth", "/complete", ""}},
      {"velmora://link/done", DeepLink{"link", "/done", std::nullopt}},
      {"velmora://AUTH/complete?code=x", DeepLink{"AUTH", "/complete", "x"}},
      {"velmora://user@link:99/error?code=X#f", DeepLink{"link", "/error", "X"}},
      {"https://auth/complete?code=x", std::nullopt},
      {"velmora:auth/complete", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto link = parse_deep_link(c.url);
    // Must be an ASSERT: the comparisons below dereference both optionals, and the check makes
    // them either both set or both empty.
    ASSERT_EQ(link.has_value(), c.link.has_value()) << c.url;
    if (!link) continue;
    EXPECT_EQ(link->host, c.link->host) << c.url;
    EXPECT_EQ(link->path, c.link->path) << c.url;
    EXPECT_EQ(link->code, c.link->code) << c.url;
  }
}

TEST_F(ProviderFlowsTest, DiscordSignInCompletesOnceThroughItsDeepLinkWithTheRightVerifier) {
  fake_accounts.add_account({.email = "ada@example.com",
                             .password = "pw",
                             .display_name = "Ada",
                             .discord_username = "ada_d"});
  ASSERT_EQ(sentence(call("native_start_discord_login")), "success: null");
  const std::string url = shell.opened().back();
  EXPECT_TRUE(url.starts_with("https://discord.com/oauth2/authorize?")) << url;
  const auto start = json::parse(requests_to("/launcher/v1/auth/discord/start")[0].body);
  // The challenge sent to the server and the one in the opened URL must be the same, or the code
  // issued for the URL could not be matched to this start.
  EXPECT_EQ(query_value(url, "code_challenge"), start["codeChallenge"]);
  const std::string code = discord_code_of("ada_d");

  // The same link by two roads (hand-over and start-up) and a host in capitals: one event.
  handle_deep_link(inbox, "velmora://AUTH/complete?code=" + code);
  handle_deep_link(inbox, "velmora://auth/complete?code=" + code);
  handle_deep_link(inbox, "velmora://auth/complete?code=" + code);
  // Three deliveries give one event. The first link also shows that routing ignores the case of
  // the host, although the parser preserves it.
  expect_event("discord-auth-complete", code);
  EXPECT_TRUE(shell.events_so_far().empty());

  const Outcome account = call("native_discord_complete", {{"code", code}});
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ((*account)["displayName"], "Ada");
  EXPECT_EQ(fake_providers.pkce_refusals(), 0);
  const auto completion = json::parse(requests_to("/launcher/v1/auth/discord/complete")[0].body);
  // The server sees just the challenge at the start and the verifier at completion. Hashing the
  // verifier that was sent has to give back the challenge of the start.
  EXPECT_EQ(discord_challenge_of(completion["codeVerifier"].get<std::string>()),
            start["codeChallenge"]);
  // The verifier was spent: a second completion sends nothing.
  EXPECT_EQ(sentence(call("native_discord_complete", {{"code", code}})),
            "Discord sign-in didn't complete. Please try again.");
  EXPECT_EQ(requests_to("/launcher/v1/auth/discord/complete").size(), 1u);
}

// The fake binds Discord's code to the challenge it was issued for, as the real one must: a
// code from an earlier start is not redeemed with the verifier of the newer one.
TEST_F(ProviderFlowsTest, ACodeIsRedeemedOnlyWithTheVerifierOfItsOwnStart) {
  fake_accounts.add_account({.email = "ada@example.com",
                             .password = "pw",
                             .display_name = "Ada",
                             .discord_username = "ada_d"});
  ASSERT_EQ(sentence(call("native_start_discord_login")), "success: null");
  // Taken before the second start, while the first URL is still the last one opened. The code is
  // therefore bound to the first challenge.
  const std::string earlier = discord_code_of("ada_d");
  ASSERT_EQ(sentence(call("native_start_discord_login")), "success: null");
  // The launcher now holds the second verifier, so the request goes out and the server refuses it.
  // The counter proves that the mismatch, and not an unknown code, was the cause.
  EXPECT_EQ(sentence(call("native_discord_complete", {{"code", earlier}})),
            "Discord sign-in failed. (server status 400)");
  EXPECT_EQ(fake_providers.pkce_refusals(), 1);
  ASSERT_EQ(sentence(call("native_start_discord_login")), "success: null");
  const Outcome account = call("native_discord_complete", {{"code", discord_code_of("ada_d")}});
  ASSERT_TRUE(account) << account.error();
  // The counter adds up over the test. Still 1 means that the fresh start was redeemed without
  // another mismatch.
  EXPECT_EQ(fake_providers.pkce_refusals(), 1);
}

TEST_F(ProviderFlowsTest, UnsolicitedDeepLinksAreIgnored) {
  // With a session present, a missing sign-in cannot be the reason why the links below have no
  // effect; the reason left is that no flow is waiting.
  seed_signed_in("ada@example.com", "Ada");
  for (const char* url :
       {"velmora://auth/complete?code=x", "velmora://auth/error?code=E", "velmora://link/done",
        "velmora://link/error?code=E", "velmora://link/complete?code=x", "velmora://other/x"})
    handle_deep_link(inbox, url);
  // A link's completion needs its own kind of flow: a pending sign-in does not serve it.
  ASSERT_EQ(sentence(call("native_start_discord_login")), "success: null");
  handle_deep_link(inbox, "velmora://link/complete?code=x");
  // Routing may go on in the background, so an empty event list would prove nothing until that
  // work has ended.
  ASSERT_TRUE(background_ended());
  EXPECT_TRUE(shell.events_so_far().empty());
  EXPECT_TRUE(requests_to("/launcher/v1/account/discord/link/complete").empty());
  // The server's answer shows that the request was sent, so the stray link did not spend the
  // pending sign-in's verifier. The code "x" was issued for no challenge, hence a 400 without a
  // counted mismatch.
  EXPECT_EQ(sentence(call("native_discord_complete", {{"code", "x"}})),
            "Discord sign-in failed. (server status 400)");
  EXPECT_EQ(fake_providers.pkce_refusals(), 0);
}

TEST_F(ProviderFlowsTest, DiscordLinkCompletesInTheLauncherAndReportsDone) {
  seed_signed_in("ada@example.com", "Ada");
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  // Codes of 0 or more than 256 bytes are not completions; the flow still waits.
  handle_deep_link(inbox, "velmora://link/complete?code=");
  // 257 is one byte past the limit, and the empty code above is the other edge. Neither may use up
  // the flow, because the genuine link that follows still has to complete it.
  handle_deep_link(inbox, "velmora://link/complete?code=" + std::string(257, 'x'));
  handle_deep_link(inbox, "velmora://link/complete?code=" + discord_code_of("ada_d"));
  expect_event("discord-link-done", nullptr);
  EXPECT_EQ(fake_accounts.account("ada@example.com")->discord_username, "ada_d");
  EXPECT_EQ(fake_providers.pkce_refusals(), 0);
  const auto sent = requests_to("/launcher/v1/account/discord/link/complete");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].header("Authorization").starts_with("Bearer "));

  // A refusal's code reaches the page; a link ended in the browser reports its code.
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  // The scripted reply is used for the next POST to this path in place of the fake's own route, so
  // the meaningless code "z" gets exactly this refusal.
  fake.push("POST", "/launcher/v1/account/discord/link/complete",
            ::ql::testing::Reply::error(409, "AUTH_DISCORD_ALREADY_LINKED"));
  // Here the payload is a string holding JSON text, while other tests pass a JSON array; both
  // forms are read.
  on_deep_link_event(inbox, R"(["velmora://link/complete?code=z"])");
  expect_event("discord-link-error", "AUTH_DISCORD_ALREADY_LINKED");
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  // An error link without a code still ends the flow and is reported as "UNKNOWN", so the page
  // gets a string in either case.
  handle_deep_link(inbox, "velmora://link/error");
  expect_event("discord-link-error", "UNKNOWN");
}

// Anyone can start a bare "done" link: it reports done only when the refreshed account shows
// Discord linked, and it leaves the flow's verifier for the genuine completion that follows.
TEST_F(ProviderFlowsTest, ABareDoneIsCheckedAgainstTheAccountAndSpendsNoVerifier) {
  seed_signed_in("ada@example.com", "Ada");
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  handle_deep_link(inbox, "velmora://link/done");
  ASSERT_TRUE(background_ended());
  // The bare link causes one account refresh, and the refreshed account decides whether anything
  // is reported.
  EXPECT_EQ(requests_to("/launcher/v1/me").size(), 1u);
  EXPECT_TRUE(shell.events_so_far().empty()) << "not linked: nothing to report yet";
  // The flow must stay pending, since its verifier is needed by the completion below. Once that
  // has succeeded, pending() turns false.
  EXPECT_TRUE(flows.discord().pending(DiscordFlow::link));
  handle_deep_link(inbox, "velmora://link/complete?code=" + discord_code_of("ada_d"));
  expect_event("discord-link-done", nullptr);
  EXPECT_EQ(fake_accounts.account("ada@example.com")->discord_username, "ada_d");
  EXPECT_FALSE(flows.discord().pending(DiscordFlow::link));
}

TEST_F(ProviderFlowsTest, DeepLinkEventsAreReadWholeOrNotAtAll) {
  seed_signed_in("ada@example.com", "Ada");
  // The account is already linked at the backend, so a "done" that got through would be reported.
  // Silence below therefore means that the payload was refused and not that the account check
  // failed.
  fake_accounts.update_account("ada@example.com", [](auto& a) { a.discord_username = "ada_d"; });
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  // The first payload holds one good link and one bad one, and the bad one discards both. The
  // others are text that is not JSON, an object in place of an array, and an array holding a
  // number.
  for (const json& payload : {json(R"(["velmora://link/done", "not a url"])"), json("not json"),
                              json(R"({"a":1})"), json::array({1})})
    on_deep_link_event(inbox, payload);
  EXPECT_TRUE(shell.events_so_far().empty());
  on_deep_link_event(inbox, json::array({"velmora://link/done"}));
  expect_event("discord-link-done", nullptr);
}

TEST_F(ProviderFlowsTest, LinksGivenBeforeTheFlowsExistAreRoutedOnceTheyDo) {
  seed_signed_in("ada@example.com", "Ada");
  fake_accounts.update_account("ada@example.com", [](auto& a) { a.discord_username = "ada_d"; });
  // A separate inbox that is not joined to any flows yet, so a link given to it has to be held.
  DeepLinkInbox early;
  handle_deep_link(early, "velmora://link/done");
  // The flow must be pending before the inbox is attached, because attaching routes the held link
  // at once and a "done" without a waiting link flow is ignored.
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  attach_deep_links(early, flows, shell);
  expect_event("discord-link-done", nullptr);
  // The hooks hand over the start-up links and listen to the running launcher's.
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  shell.start_links = std::vector<std::string>{"velmora://link/error?code=E"};
  // The router uses the fixture's inbox, which is attached already, so the links it passes on are
  // routed without being held first.
  DeepLinkRouter router(inbox);
  router.register_deep_link_listener();
  router.handle_launch_deep_links();
  expect_event("discord-link-error", "E");
  // Registering the listener is what filled on_new_url. Calling it while empty would throw, so
  // this is checked before the handler is used.
  ASSERT_TRUE(shell.on_new_url);
  ASSERT_EQ(sentence(call("native_start_discord_link")), "success: null");
  shell.on_new_url(json::array({"velmora://link/done"}));
  expect_event("discord-link-done", nullptr);
}

// ---- Unlinking ----------------------------------------------------------------------------

TEST(UnlinkStartAnswer, IsNormalisedOrRefused) {
  struct Case {
    std::string body;
    std::optional<std::string> reply;
  };
  // The email is dropped for the password method, and a body without a method but with an email
  // counts as the email method. Refused are the email method without an address, an unknown
  // method, a repeated key, and text that is not JSON.
  const Case cases[] = {
      {R"({"method":"password","email":"a@b"})", R"({"method":"password","email":null})"},
      {R"({"method":"email","email":"a@b"})", R"({"method":"email","email":"a@b"})"},
      {R"({"email":"a@b","x":1})", R"({"method":"email","email":"a@b"})"},
      {R"({"method":"email"})", std::nullopt},
      {R"({"method":"sms","email":"a@b"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"method":"password","method":"password"})", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto start = read_unlink_start(c.body);
    ASSERT_EQ(start.has_value(), c.reply.has_value()) << c.body;
    if (start) {
      // The dumped text is compared, so key order counts: "method" comes before "email", an order
      // that a plain nlohmann::json, which sorts its keys, would not give.
      EXPECT_EQ(encode_unlink_start_reply(*start).dump(), *c.reply);
    }
  }
}

TEST_F(ProviderFlowsTest, UnlinkGoogleWithTheEmailedCode) {
  seed_signed_in("ada@example.com", "Ada");
  fake_accounts.update_account("ada@example.com",
                               [](auto& a) { a.google_email = "ada@gmail.example"; });
  // The language is also sent to the server, with English as the fallback at lower weight: "de"
  // becomes "de, en;q=0.5".
  state.ui_locale.set("de");
  EXPECT_EQ(sentence(call("native_start_google_unlink")),
            R"(success: {"email":"ada@example.com","method":"email"})");
  EXPECT_EQ(requests_to("/launcher/v1/account/google/unlink/start")[0].header("Accept-Language"),
            "de, en;q=0.5");
  // The fake keeps codes by address and purpose, so this reads the code of the unlinking and not
  // one sent for something else.
  const auto code = fake_accounts.last_code("ada@example.com", "unlink-google");
  ASSERT_TRUE(code);
  EXPECT_EQ(
      sentence(call("native_confirm_google_unlink", {{"code", "000000x"}, {"password", nullptr}})),
      "AUTH_CODE_INVALID: That code is wrong or has expired. Check the latest email or "
      "resend the code.");
  // The wrong attempt above did not use up the emailed code, which still works here.
  const Outcome account =
      call("native_confirm_google_unlink", {{"code", *code}, {"password", nullptr}});
  ASSERT_TRUE(account) << account.error();
  EXPECT_FALSE(fake_accounts.account("ada@example.com")->google_email.has_value());
  // back() picks the successful request, as the refused one was recorded before it. The null
  // password is left out of the body instead of being sent as null.
  EXPECT_EQ(json::parse(requests_to("/launcher/v1/account/google/unlink").back().body),
            (json{{"code", *code}}));
}

TEST_F(ProviderFlowsTest, UnlinkDiscordWithThePasswordAndTheRefusals) {
  ::ql::testing::FakeProviders by_password(fake_accounts, {.unlink_method = "password"});
  // Added after the fixture's own routes, these take over the same paths, so the unlink start now
  // answers with the password method.
  fake.add_routes(by_password.routes());
  seed_signed_in("ada@example.com", "Ada");
  fake_accounts.update_account("ada@example.com", [](auto& a) { a.discord_username = "ada_d"; });
  EXPECT_EQ(sentence(call("native_start_discord_unlink")),
            R"(success: {"email":null,"method":"password"})");

  const std::string path = "/launcher/v1/account/discord/unlink";
  struct Case {
    json args;
    std::optional<::ql::testing::Reply> scripted;
    std::string outcome;
    std::size_t sends;  // a 401 answer is sent once more after a refresh
  };
  const json wrong = {{"code", nullptr}, {"password", "wrong"}};
  const json right = {{"code", nullptr}, {"password", "pw"}};
  // Missing and empty fields are refused locally with no request. A wrong password costs two
  // requests because it is answered with 401. A known error code gets its own sentence, an HTML
  // error page the general one with its status, and a 200 whose body is not an account counts as
  // invalid.
  const Case cases[] = {
      {json::object(), {}, "Enter your password to confirm.", 0},
      {{{"code", ""}, {"password", ""}}, {}, "Enter your password to confirm.", 0},
      {wrong, {}, "AUTH_UNLINK_PASSWORD_INVALID: The password is incorrect.", 2},
      {right, ::ql::testing::Reply::error(429, "AUTH_RATE_LIMITED"),
       "AUTH_RATE_LIMITED: Too many tries. Wait a minute and try again.", 1},
      {right, ::ql::testing::Reply::html(500), "Couldn't unlink Discord. (server status 500)", 1},
      {right, ::ql::testing::Reply::json(200, R"({"x":1})"),
       "The account server returned an invalid response.", 1},
  };
  for (const Case& c : cases) {
    // Requests pile up over the loop, so each row is measured against the count before it: a row
    // with 2 sends has to raise the count by exactly 2.
    const std::size_t before = requests_to(path).size();
    // A scripted reply serves one request. The rows that have one send once, so nothing is left
    // over to answer the next row.
    if (c.scripted) fake.push("POST", path, *c.scripted);
    EXPECT_EQ(sentence(call("native_confirm_discord_unlink", c.args)), c.outcome) << c.args;
    EXPECT_EQ(requests_to(path).size(), before + c.sends) << c.args;
  }
  // Both given: the password form alone is sent.
  const Outcome account =
      call("native_confirm_discord_unlink", {{"code", "123456"}, {"password", "pw"}});
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(json::parse(requests_to(path).back().body), (json{{"password", "pw"}}));
  EXPECT_FALSE(fake_accounts.account("ada@example.com")->discord_username.has_value());

  // Nothing left to unlink.
  EXPECT_EQ(sentence(call("native_start_discord_unlink")),
            "Discord isn't linked to this account, so there is nothing to unlink.");
}

TEST_F(ProviderFlowsTest, DiscordAsTheOnlySignInCannotBeUnlinked) {
  fake_accounts.add_account(
      {.email = "d@example.com", .password = "", .display_name = "D", .discord_username = "d"});
  // The account has no password, so the session is made by writing the fake's refresh token into
  // the store directly; the commands then run as this account.
  ASSERT_TRUE(
      accounts.store().write(official(), fake_accounts.sign_in("d@example.com").refresh_token));
  // "success: " is 9 characters long; the rest of the answer does not matter here.
  ASSERT_EQ(sentence(call("native_start_discord_unlink")).substr(0, 9), "success: ");
  const auto code = fake_accounts.last_code("d@example.com", "unlink-discord");
  ASSERT_TRUE(code);
  // The start is accepted and a valid code is issued, so the refusal comes at confirmation and
  // cannot be blamed on the code. The password key is simply absent, which is treated like null.
  EXPECT_EQ(sentence(call("native_confirm_discord_unlink", {{"code", *code}})),
            "Discord is this account's only sign-in, so it can't be unlinked.");
}

}  // namespace
}  // namespace ql::auth::test
