/*
 * Exercises the backend client over real local connections: a fake server is given replies, a
 * request is sent, and both the result and the requests the server recorded are checked. A
 * received answer counts as a successful send even when its status is an error or its body is
 * incomplete; the helpers that read answers then turn it into a record or a sentence for the
 * player. The tests cover that translation, redirects, time-outs, size limits, sharing of clients
 * and connections, certificate checks and the exact bytes of requests. Settings and shared clients
 * come from the fixture and are fresh for each test.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/calls.hpp"
#include "backend/clients.hpp"
#include "backend/error_answer.hpp"
#include "backend/records.hpp"
#include "tests/backend/backend_fixture.hpp"

namespace ql::backend {
namespace {

using ::ql::testing::FakeBackend;
using ::ql::testing::Reply;

constexpr std::string_view kPolicyPath = "/launcher/v1/policy";
constexpr std::string_view kStatusPath = "/launcher/v1/status";

class BackendCalls : public BackendFixture {
 protected:
  // An empty base means the fake's TLS address; a test passes its own base to reach the plain-http
  // one.
  SendResult get(const BackendClient& client, std::string_view path, std::string base = {}) {
    if (base.empty()) base = fake.url();
    return client.send(make_request(Method::get, base + std::string(path)));
  }
};

TEST_F(BackendCalls, StatusAndPolicyAreReadAndWrittenBackExactly) {
  // The comparison is of text, not of parsed JSON, so both literals must be compact and keep their
  // keys in the order in which the writer emits them.
  constexpr std::string_view status =
      R"({"online":true,"supportedBuildChangelist":123456,)"
      R"("officialPlay":{"available":false,"message":"Back at 18:00 UTC"},)"
      R"("signIn":{"discord":false,"google":true}})";
  constexpr std::string_view policy =
      R"({"policyVersion":"2026-03","roles":["player","tester"],"channel":"beta",)"
      R"("managedFeatureIds":["VERBOSE_DIAG"],"logUpload":{"auto":true},)"
      R"("zodudEnforcement":"strict","diagnosticsProfile":"DEVELOPMENT","coopHunts":true})";
  fake.set("GET", std::string(kStatusPath), Reply::json(200, std::string(status)));
  fake.set("GET", std::string(kPolicyPath), Reply::json(200, std::string(policy)));

  auto read = read_answer<NativeServerStatus>(get(official(), kStatusPath), {"x", "y", "z"},
                                              read_native_server_status);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(write_compact(*read), status);

  auto fetched = fetch_server_policy(state, settings, BackendTarget::official(), "tok-1");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(write_compact(*fetched), policy);

  const auto sent = fake.requests_to(kPolicyPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  // HTTP libraries commonly add some of these by themselves, so their absence has to be checked at
  // the server.
  for (const char* absent : {"User-Agent", "Accept", "Accept-Language", "Content-Type"}) {
    EXPECT_FALSE(sent[0].has_header(absent)) << absent;
  }
}

// Each code is checked twice: through a real error answer, which also covers reading the code out
// of the body, and by asking the mapping directly. If only the first check fails, the fault lies
// in the reading and not in the table.
TEST_F(BackendCalls, EveryCodeOfTheTableGivesItsSentence) {
  struct Expected {
    std::string_view code, sentence;
  };
  // Some sentences begin with the code and a colon. That prefix is part of the text and must stay
  // when the wording is edited.
  constexpr Expected kTable[] = {
      {"ACCOUNT_DEACTIVATED", "Your account is deactivated and scheduled for deletion."},
      {"AUTH_ACCOUNT_BANNED", "This account has been banned."},
      {"AUTH_ACCOUNT_DISABLED", "This account has been disabled."},
      {"AUTH_APPROVAL_PENDING", "Your closed-test access request is waiting for approval."},
      {"AUTH_APPROVAL_REJECTED", "Your closed-test access request was not approved."},
      {"AUTH_CODE_INVALID",
       "AUTH_CODE_INVALID: That code is wrong or has expired. Check the latest email or resend "
       "the code."},
      {"AUTH_DISCORD_ACCOUNT_HAS_LINK", "This account already has a Discord account linked."},
      {"AUTH_DISCORD_ALREADY_LINKED",
       "That Discord account is already linked to another Velmora Games account."},
      {"AUTH_DISCORD_NOT_LINKED",
       "Discord isn't linked to this account, so there is nothing to unlink."},
      {"AUTH_DISCORD_ONLY_LOGIN",
       "Discord is this account's only sign-in, so it can't be unlinked."},
      {"AUTH_DISPLAY_NAME_TAKEN", "That username is already taken."},
      {"AUTH_EMAIL_TAKEN", "That email is already registered."},
      {"AUTH_EMAIL_UNAVAILABLE",
       "AUTH_EMAIL_UNAVAILABLE: Email isn't available on this server right now."},
      {"AUTH_EMAIL_UNVERIFIED", "AUTH_EMAIL_UNVERIFIED: Check your email for the 6-digit code."},
      {"AUTH_GOOGLE_ACCOUNT_HAS_LINK", "This account already has a Google account linked."},
      {"AUTH_GOOGLE_ALREADY_LINKED",
       "That Google account is already linked to another Velmora Games account."},
      {"AUTH_GOOGLE_CANCELLED", "Google sign-in didn't complete. Please try again."},
      {"AUTH_GOOGLE_EMAIL_UNVERIFIED",
       "Google hasn't verified this Google account's email address."},
      {"AUTH_GOOGLE_NOT_CONFIGURED", "Google sign-in isn't set up on this server yet."},
      {"AUTH_GOOGLE_NOT_LINKED",
       "Google isn't linked to this account, so there is nothing to unlink."},
      {"AUTH_GOOGLE_ONLY_LOGIN", "This account has no password, so Google can't be unlinked."},
      {"AUTH_INVALID_CREDENTIALS", "The email or password is incorrect."},
      {"AUTH_RATE_LIMITED", "Too many attempts. Wait a moment and try again."},
      {"AUTH_REFRESH_INVALID", "Your session expired. Sign in again."},
      {"AUTH_TESTER_REQUIRED", "Tester access is required for this."},
      {"AUTH_UNAUTHORIZED", "Your session expired. Sign in again."},
      {"AUTH_UNLINK_PASSWORD_INVALID", "AUTH_UNLINK_PASSWORD_INVALID: The password is incorrect."},
      {"AUTH_USERNAME_REQUIRED", "Choose your launcher username before playing."},
      {"CONSENT_AGE_REQUIRED",
       "You must meet the minimum age in the Terms of Use to create an account."},
      {"CONSENT_REQUIRED",
       "Update the launcher to read and accept the current Terms of Use and Privacy Policy, then "
       "try again."},
      {"DELETION_CONFIRMATION_MISMATCH", "Type your username exactly as it is shown to confirm."},
      {"DELETION_HOLD_EXPIRED", "This account can no longer be restored."},
      {"GAME_BUILD_UNSUPPORTED",
       "This Quellmark installation is not approved. Verify or repair it."},
      {"LEGAL_VERSION_OUTDATED",
       "Update the launcher to read and accept the current Terms of Use and Privacy Policy, then "
       "try again."},
      {"OFFICIAL_PLAY_UNAVAILABLE",
       "The official server is currently unavailable. Join or host a realm."},
  };
  const BackendClient client = official();
  // The status is 400 throughout, so only the code can select the sentence. A code that is not
  // recognised would show up as the fallback "Sign-in failed." with the status.
  for (const auto& [code, sentence] : kTable) {
    fake.push("POST", "/launcher/v1/auth/login", Reply::error(400, code));
    auto sent = client.send(make_request(Method::post, fake.url() + "/launcher/v1/auth/login"));
    ASSERT_TRUE(sent) << code;
    EXPECT_EQ(error_from_response(*sent, "Sign-in failed."), sentence) << code;
    EXPECT_EQ(backend_error_message(400, code, "Sign-in failed."), sentence) << code;
  }
}

TEST_F(BackendCalls, ErrorAnswersThroughTheFake) {
  struct Case {
    std::string_view query, expected;
  };
  // An unknown or absent code gives the fallback with the status. In the third case 01:30 at
  // +02:00 is 23:30 UTC on the day before, hence 28 February; %2B keeps the plus sign from being
  // read as a space. A date without a time is not used, so the last case gets the sentence without
  // a date.
  constexpr Case kCases[] = {
      {"status=418&code=TEAPOT_REFUSED", "Couldn't check. (server status 418)"},
      {"status=503", "Couldn't check. (server status 503)"},
      {"status=403&code=ACCOUNT_DEACTIVATED&scheduledFor=2026-03-01T01:30:00%2B02:00",
       "Your account is deactivated and will be deleted on 28 February 2026."},
      {"status=403&code=ACCOUNT_DEACTIVATED&scheduledFor=2026-03-01",
       "Your account is deactivated and scheduled for deletion."},
  };
  const BackendClient client = official();
  for (const auto& [query, expected] : kCases) {
    auto sent = get(client, "/launcher/v1/test/error?" + std::string(query));
    ASSERT_TRUE(sent) << query;
    EXPECT_EQ(error_from_response(*sent, "Couldn't check."), expected) << query;
  }
}

TEST_F(BackendCalls, UnreadableSuccessAnswersAreInvalid) {
  // The remaining fields of a policy, so that each JSON body below has one defect: a repeated key,
  // a null where a string belongs, or text after the object. The first body is not JSON at all.
  const std::string good = R"("roles":[],"channel":"c","managedFeatureIds":[],)"
                           R"("logUpload":{"auto":true},"zodudEnforcement":"z",)"
                           R"("diagnosticsProfile":"PRODUCTION")";
  const std::string bodies[] = {
      "<html>maintenance</html>",
      R"({"policyVersion":"1","policyVersion":"1",)" + good + "}",
      R"({"policyVersion":null,)" + good + "}",
      R"({"policyVersion":"1",)" + good + "} trailing",
  };
  for (const auto& body : bodies) {
    fake.push("GET", std::string(kPolicyPath), Reply::json(200, body));
    auto fetched = fetch_server_policy(state, settings, BackendTarget::official(), "t");
    ASSERT_FALSE(fetched) << body;
    EXPECT_EQ(fetched.error(), "The account server returned an invalid response.") << body;
  }
  // An error status takes the other path: the caller's fallback and the status, not the sentence
  // for an unreadable answer.
  fake.push("GET", std::string(kPolicyPath), Reply::error(500, "SOMETHING_NEW"));
  auto failed = fetch_server_policy(state, settings, BackendTarget::official(), "t");
  EXPECT_EQ(failed.error(), "Couldn't refresh your account policy. (server status 500)");
}

TEST_F(BackendCalls, CustomServerClientReturnsRedirectsAsErrorAnswers) {
  const BackendTarget box = BackendTarget::custom_server("box", fake.url());
  // The redirect points to the same origin, which the official client would follow. The custom
  // client must hand back the 302 itself, and the second path must see no request.
  fake.set("GET", std::string(kPolicyPath), Reply::redirect(302, "/launcher/v1/policy2"));
  auto fetched = fetch_server_policy(state, settings, box, "t");
  EXPECT_EQ(fetched.error(), "Couldn't refresh your account policy. (server status 302)");
  EXPECT_TRUE(fake.requests_to("/launcher/v1/policy2").empty());
}

TEST_F(BackendCalls, OfficialClientFollowsSameOriginHttpsRedirectsWithMethodAndBody) {
  // A 307 asks for the same method and body at the new address. Had the client switched to GET, as
  // is common after a 302, the POST reply set for the new path would not match.
  fake.set("POST", "/launcher/v1/old", Reply::redirect(307, "/launcher/v1/new"));
  fake.set("POST", "/launcher/v1/new", Reply::json(200, "{}"));
  Request request = make_request(Method::post, fake.url() + "/launcher/v1/old");
  set_bearer(request, "tok");
  set_json_body(request, OrderedJson{{"refreshToken", "r"}});
  auto sent = official().send(request);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  const auto followed = fake.requests_to("/launcher/v1/new");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].body, R"({"refreshToken":"r"})");
  EXPECT_EQ(followed[0].header("Authorization"), "Bearer tok");
}

TEST_F(BackendCalls, RedirectElsewhereIsAnErrorAnswerAndCarriesNothingThere) {
  FakeBackend other({.plain_http = true});
  // Each address leaves the origin of the request in its own way: another port, another port with
  // plain http, another host name, and plain http on the same fake server. Host names are compared
  // as written, so localhost and the address it resolves to count as different.
  const std::string elsewhere[] = {
      other.url() + "/launcher/v1/auth/login",
      other.http_url() + "/launcher/v1/auth/login",
      fake.localhost_url() + "/launcher/v1/auth/login",  // same server, other host name
      fake.http_url() + "/launcher/v1/auth/login",
  };
  const BackendClient client = official();
  for (const auto& location : elsewhere) {
    // A 308 would keep method and body, so following it would hand both the password and the token
    // to the other address.
    fake.push("POST", "/launcher/v1/auth/login", Reply::redirect(308, location));
    Request request = make_request(Method::post, fake.url() + "/launcher/v1/auth/login");
    set_bearer(request, "secret-token");
    set_json_body(request, OrderedJson{{"password", "hunter2"}});
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << location;
    EXPECT_EQ(sent->status, 308) << location;
    EXPECT_EQ(error_from_response(*sent, "Sign-in failed."), "Sign-in failed. (server status 308)");
  }
  EXPECT_TRUE(other.requests().empty());
  // The last two addresses lead back to this same fake, so a followed redirect would show here as
  // an extra request and not at the other server.
  EXPECT_EQ(fake.requests().size(), std::size(elsewhere));
}

// A client for public, unauthenticated files follows https redirects to other hosts, and what
// identifies the player stays behind.
TEST_F(BackendCalls, PublicFetchClientFollowsHttpsRedirectsToAnyHostWithoutCredentials) {
  FakeBackend asset_host({.plain_http = true});
  asset_host.set("GET", "/asset", Reply::json(200, "{}"));
  ClientOptions options = client_options(settings, 2);
  options.redirects_to_any_host = true;
  auto client = BackendClient::build(options);
  ASSERT_TRUE(client) << client.error();
  // Sends one request that is redirected once. It carries a harmless User-Agent beside a cookie
  // and a bearer token, so the headers that arrive at the other host show which ones were held
  // back.
  auto send_asset = [&](const std::string& location) {
    fake.push("GET", "/launcher/v1/file", Reply::redirect(302, location));
    Request request = make_request(Method::get, fake.url() + "/launcher/v1/file");
    request.headers.emplace_back("User-Agent", "agent/1");
    request.headers.emplace_back("Cookie", "session=1");
    set_bearer(request, "secret-token");
    return client->send(request);
  };
  // Both host name and port differ from the first request's, which the same-origin rule of the
  // official client would refuse.
  auto followed = send_asset(asset_host.localhost_url() + "/asset");
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->status, 200);
  const auto there = asset_host.requests_to("/asset");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].header("User-Agent"), "agent/1");
  EXPECT_FALSE(there[0].has_header("Authorization"));
  EXPECT_FALSE(there[0].has_header("Cookie"));

  auto plain = send_asset(asset_host.http_url() + "/asset");
  ASSERT_TRUE(plain) << plain.error().detail;
  EXPECT_EQ(plain->status, 302) << "never to plain http";
  // Still the one request from the https redirect above; the asset host also listens on plain
  // http, so a followed redirect would have been counted.
  EXPECT_EQ(asset_host.requests_to("/asset").size(), 1u);
}

// The limit is ten followed redirects. In the loop the first request plus ten followed ones make
// 11, and the redirect in the eleventh answer fails the send. The second half sits exactly on the
// limit: ten redirects, then a 200 for the eleventh request, which must succeed.
TEST_F(BackendCalls, MoreThanTenRedirectsInARowAreASendFailure) {
  fake.set("GET", "/launcher/v1/loop", Reply::redirect(302, "/launcher/v1/loop"));
  EXPECT_FALSE(get(official(), "/launcher/v1/loop"));
  EXPECT_EQ(fake.requests_to("/launcher/v1/loop").size(), 11u);

  for (int i = 0; i < 10; ++i) {
    fake.push("GET", "/launcher/v1/ten", Reply::redirect(301, "/launcher/v1/ten"));
  }
  fake.push("GET", "/launcher/v1/ten", Reply::json(200, "{}"));
  auto ten = get(official(), "/launcher/v1/ten");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->status, 200);
}

TEST_F(BackendCalls, SilentServerRunsIntoTheHeaderTimeout) {
  // The 20 second delay is far beyond the 300 ms limit, so the send has to fail before any answer
  // arrives.
  fake.set("GET", std::string(kStatusPath), Reply::delayed(std::chrono::seconds(20)));
  using std::chrono::milliseconds;
  EXPECT_FALSE(get(short_client(milliseconds(300), milliseconds(300)), kStatusPath));
}

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// client's connect never completes.
class FullListener {
 public:
  // Binding to port 0 lets the kernel choose a free port, and getsockname writes that choice back
  // into addr; the fillers then connect to the same address. If any step fails, the test is marked
  // as failed and no fillers are opened.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Even with a backlog of 0, Linux queues a little, so several connections are made to fill it.
    // They are non-blocking because a blocking connect would hang here once the queue is full; the
    // result is ignored since some are meant to stay pending.
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&addr), len);
    }
  }
  ~FullListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Held open until the destructor, because they are what keeps the queue occupied. Nothing ever
  // accepts them.
  int fillers_[4] = {-1, -1, -1, -1};
};

TEST_F(BackendCalls, UnansweredConnectRunsIntoTheConnectTimeout) {
  FullListener listener;
  ClientOptions o = client_options(settings, 0);
  // Far below the header limit of 60 seconds, so a quick failure must come from the connect limit.
  // The error text also tells a time-out from a refused connection.
  o.connect_timeout = std::chrono::milliseconds(300);
  o.header_timeout = std::chrono::seconds(60);
  auto client = BackendClient::build(o);
  ASSERT_TRUE(client);
  auto sent = client->send(make_request(Method::get, listener.url() + std::string(kStatusPath)));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().detail, "Timeout was reached");
}

TEST_F(BackendCalls, StalledBodyRunsIntoTheBodyTimeout) {
  using std::chrono::milliseconds;
  // The header limit is generous and the body limit short, so it is the body limit that ends the
  // read.
  const BackendClient client = short_client(milliseconds(5000), milliseconds(300));
  fake.set("GET", std::string(kStatusPath),
           Reply::stalled(200, R"({"online":true,"supportedBuildChangelist":1})"));
  auto stalled = get(client, kStatusPath);
  ASSERT_TRUE(stalled);
  // The headers did arrive, so the send itself succeeds and only this flag tells that the body was
  // cut short. Callers must look at it before they use the body.
  EXPECT_FALSE(stalled->body_complete);
  auto read =
      read_answer<NativeServerStatus>(stalled, {"x", "y", "Invalid."}, read_native_server_status);
  EXPECT_EQ(read.error(), "Invalid.");

  // The text contains a known code, but the body never completes. The code is therefore not used,
  // and the answer falls back to the caller's sentence with the status.
  fake.set("GET", std::string(kStatusPath),
           Reply::stalled(409, R"({"error":{"code":"AUTH_EMAIL_TAKEN"}})"));
  auto error = get(client, kStatusPath);
  ASSERT_TRUE(error);
  EXPECT_EQ(error_from_response(*error, "Couldn't check."), "Couldn't check. (server status 409)");
}

// A huge (here endless) answer to a JSON request is read only up to the default limit: the
// launcher never holds more of it, and the read stops there instead of waiting for the rest.
TEST_F(BackendCalls, AHugeAnswerIsReadOnlyUpToItsLimit) {
  using std::chrono::milliseconds;
  // The body limit of 60 seconds is kept out of the way, so the read ends because of the size
  // limit and not because of the stall.
  const BackendClient client = short_client(milliseconds(5000), milliseconds(60000));
  // 8 << 20 is 8,388,608 bytes, more than the default limit. The server then stalls, so a client
  // that waited for the end would hang until the time-out.
  fake.set("GET", std::string(kStatusPath), Reply::stalled(200, std::string(8 << 20, ' ')));
  auto huge = get(client, kStatusPath);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->body.size(), kDefaultMaxBodyBytes);
  auto read =
      read_answer<NativeServerStatus>(huge, {"x", "y", "Invalid."}, read_native_server_status);
  EXPECT_EQ(read.error(), "Invalid.");

  // A caller's own limit: exactly that many bytes, the rest never read.
  Request small = make_request(Method::get, fake.url() + std::string(kStatusPath));
  small.max_body_bytes = 100;
  auto cut = client.send(small);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body.size(), 100u);
}

TEST_F(BackendCalls, NoAnswerIsASendFailureWithTheTargetsSentence) {
  // The server is reached but closes without an answer. The second half covers a connection that
  // cannot be made at all; each target has its own sentence.
  fake.set("GET", std::string(kPolicyPath), Reply::closed());
  auto official_result = fetch_server_policy(state, settings, BackendTarget::official(), "t");
  EXPECT_EQ(official_result.error(), "Can't reach the Velmora Games server right now.");

  std::string closed_port_url;
  {
    // The fake lives only for this block. Its destructor frees the port, which leaves an address
    // where nothing should be listening.
    FakeBackend gone;
    closed_port_url = gone.url();
  }
  auto custom_result = fetch_server_policy(
      state, settings, BackendTarget::custom_server("gone", closed_port_url), "t");
  EXPECT_EQ(custom_result.error(), "Can't reach this server right now.");
}

TEST_F(BackendCalls, IdleConnectionsAreReusedAcrossCallsAndHandles) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(official(), kStatusPath));
  const auto sent = fake.requests_to(kStatusPath);
  ASSERT_EQ(sent.size(), 3u);
  // The remote port is the client's end of the connection, so equal ports mean that the same
  // connection carried the requests. Each call to official() returns another handle, so the idle
  // connections must belong to what the handles share.
  EXPECT_EQ(sent[1].remote_port, sent[0].remote_port);
  EXPECT_EQ(sent[2].remote_port, sent[0].remote_port);
}

TEST_F(BackendCalls, ConcurrentCallersShareOneClientPerSlot) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed. An element left empty marks a thread that got no client.
  std::vector<std::optional<BackendClient>> seen(kThreads);
  std::vector<char> ok(kThreads, 0);  // one byte each: written by different threads
  {
    // The inner block matters: jthread joins in its destructor, so all writes to seen and ok are
    // finished before the checks read them.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto client = get_official_client(state, settings);
        if (!client) return;
        seen[i] = *client;
        auto sent = client->send(make_request(Method::get, fake.url() + std::string(kStatusPath)));
        ok[i] = sent && sent->status == 200 && sent->body_complete;
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    ASSERT_TRUE(seen[i]);
    EXPECT_EQ(*seen[i], *seen[0]);
  }
  // Both ways of asking for the official target must give the client that the threads got, while
  // the custom target has its own. These lines only fetch clients, so the request count below
  // stays at 8.
  EXPECT_EQ(official(), *seen[0]);
  EXPECT_EQ(get_backend_client(state, settings, BackendTarget::official()), *seen[0]);
  EXPECT_FALSE(custom() == *seen[0]);
  EXPECT_EQ(fake.requests_to(kStatusPath).size(), std::size_t(kThreads));
}

TEST_F(BackendCalls, OneCustomClientServesEveryLocalServerAndPlainHttpOnLocalhost) {
  auto a = get_backend_client(state, settings, BackendTarget::custom_server("a", fake.url()));
  // The two targets differ in key and in scheme, yet both are used while the shared state stays
  // the same. The tls flags below confirm that the first request was encrypted and the second was
  // not.
  auto b = get_backend_client(state, settings, BackendTarget::custom_server("b", fake.http_url()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(get(*a, kStatusPath));
  auto plain = get(*b, kStatusPath, fake.http_url());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  const auto sent = fake.requests_to(kStatusPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_FALSE(sent[1].tls);
}

TEST_F(BackendCalls, ServerOutsideTheBuiltInRootsIsRefused) {
  config::BackendSettings without_test_ca = settings;
  // Takes away the fake's own certificate authority. Building the client still works, since trust
  // is decided at the TLS handshake; that fails before any HTTP request is sent, so the server
  // records nothing.
  without_test_ca.extra_ca_pem.clear();
  auto client = BackendClient::build(client_options(without_test_ca, 0));
  ASSERT_TRUE(client);
  EXPECT_FALSE(get(*client, kStatusPath));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BackendCalls, HeaderWithALineBreakIsNeverSent) {
  // A line break inside a header value would end that header and let the rest pass as a header of
  // its own, here X-Admin. CR LF, a lone LF and a lone CR must each make the send fail before
  // anything reaches the server.
  for (std::string_view token : {"tok\r\nX-Admin: yes", "tok\nX-Admin: yes", "tok\rX"}) {
    Request request = make_request(Method::get, fake.url() + std::string(kStatusPath));
    set_bearer(request, token);
    EXPECT_FALSE(official().send(request));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BackendCalls, BodiesAndQueriesAreSentAsBuilt) {
  Request request = make_request(Method::put, fake.url() + "/launcher/v1/logs");
  // The space becomes %20 and not a plus sign, while & and = inside the value become %26 and %3D
  // so that they cannot split it. The pairs keep their order.
  add_query(request, {{"session id", "a&b=c"}, {"n", "1"}});
  // The explicit length is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  set_octet_body(request, std::string("\0\x01\xff", 3));
  set_accept_language(request, "pt-BR, en;q=0.5");
  ASSERT_TRUE(official().send(request));
  const auto sent = fake.requests_to("/launcher/v1/logs");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].query, "session%20id=a%26b%3Dc&n=1");
  EXPECT_EQ(sent[0].body, std::string("\0\x01\xff", 3));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent[0].header("Accept-Language"), "pt-BR, en;q=0.5");
}

}  // namespace
}  // namespace ql::backend
