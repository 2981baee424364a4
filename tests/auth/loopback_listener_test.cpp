// The Google loopback listener: its request parsing and page as tables, and the live listener
// on a real socket, played by the test as the browser (and as stray or hostile local clients).
#include "auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/linux/tcp_owner.hpp"
#include "testing/support/other_user.hpp"

namespace ql::auth {
namespace {

using Kind = LoopbackRequest::Kind;

TEST(LoopbackRequest, OnlyAGetOfTheRootWithOneCodeAndStateIsACallback) {
  struct Case {
    std::string head;
    Kind kind;
    // Compared for successes only, so the other rows leave it empty.
    GoogleCallback callback = {};
  };
  // One byte over the limit, the shortest value that has to be refused.
  const std::string big(kMaxCallbackValue + 1, 'c');
  // Successful rows also show the decoding: "a%2Fb+c" becomes "a/b c", and %C3%A9 gives the two
  // UTF-8 bytes of é. Unknown parameters and the fragment are dropped. An `error` parameter wins
  // even when it is empty and stands beside a code and a state. Repeated values are refused, since
  // choosing one of them would be a guess.
  const Case cases[] = {
      {"GET /?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       Kind::success,
       {"abc", "xyz"}},
      {"GET ?code=a&state=b HTTP/1.1\r\n\r\n", Kind::success, {"a", "b"}},
      {"GET /?code=a%2Fb+c&state=s%C3%A9 HTTP/1.1\r\n\r\n", Kind::success, {"a/b c", "sé"}},
      {"GET /?state=s&x=1&code=c#frag HTTP/1.1\r\n\r\n", Kind::success, {"c", "s"}},
      {"GET   /?code=a&state=b", Kind::success, {"a", "b"}},  // no CR LF, peer closed
      {"GET /?error=access_denied&state=s HTTP/1.1\r\n\r\n", Kind::error_answer},
      {"GET /?code=a&state=b&error= HTTP/1.1\r\n\r\n", Kind::error_answer},
      // Missing, empty, repeated or oversized values.
      {"GET /?code=abc&state= HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET /?code=abc HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET / HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET /?code=a&code=b&state=s HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET /?code=a&state=s&state=t HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET /?code=" + big + "&state=s HTTP/1.1\r\n\r\n", Kind::ignored},
      // Other paths, methods, targets.
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET /callback?code=a&state=b HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET //evil.example/?code=a&state=b HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET @evil.example/?code=a&state=b HTTP/1.1\r\n\r\n", Kind::ignored},
      {"POST /?code=a&state=b HTTP/1.1\r\n\r\n", Kind::ignored},
      {"get /?code=a&state=b HTTP/1.1\r\n\r\n", Kind::ignored},
      {"GET\r\n\r\n", Kind::ignored},
      {"", Kind::ignored},
  };
  for (const Case& c : cases) {
    const LoopbackRequest request = parse_loopback_request(c.head);
    // Shortened so that the row with the oversized value does not flood the failure message.
    EXPECT_EQ(request.kind, c.kind) << c.head.substr(0, 80);
    if (c.kind == Kind::success) {
      EXPECT_EQ(request.callback, c.callback) << c.head;
    }
  }
  // An error answer keeps its state so that the listener can tell its own flow from another one;
  // an absent state is nullopt, not an empty string.
  EXPECT_EQ(parse_loopback_request("GET /?error=x&state=s HTTP/1.1\r\n\r\n").error_state, "s");
  EXPECT_EQ(parse_loopback_request("GET /?error=x HTTP/1.1\r\n\r\n").error_state, std::nullopt);
}

TEST(LoopbackPage, FixedTextsInTheLanguageOfOneOfTheEightCodes) {
  struct Case {
    std::string locale;
    // The language the page must declare. It differs from `locale` just in the rows that fall back
    // to English.
    std::string lang;
    std::string done;
    std::string cancelled;
  };
  const Case cases[] = {
      {"en", "en", "All set!", "Sign-in cancelled"},
      {"pt-BR", "pt-BR", "Pronto!", "Login cancelado"},
      {"fr", "fr", "C\u2019est fait !", "Connexion annulée"},
      {"ru", "ru", "Готово!", "Вход отменён"},
      {"ja", "ja", "完了しました", "ログインがキャンセルされました"},
      // Anything else is English, and never reaches the page as given.
      {"nl", "en", "All set!", "Sign-in cancelled"},
      {"\"><script>x</script>", "en", "All set!", "Sign-in cancelled"},
  };
  for (const Case& c : cases) {
    const std::string done = loopback_page(c.locale, true);
    const std::string cancelled = loopback_page(c.locale, false);
    EXPECT_TRUE(done.starts_with("<!doctype html><html lang=\"" + c.lang + "\"><head>")) << done;
    EXPECT_NE(done.find("<title>" + c.done + "</title>"), std::string::npos) << done;
    EXPECT_NE(done.find("<h1>" + c.done + "</h1><p>"), std::string::npos);
    EXPECT_NE(cancelled.find("<h1>" + c.cancelled + "</h1>"), std::string::npos) << cancelled;
    // The markup row would fail here if the given locale were copied into the page.
    EXPECT_EQ(done.find("<script"), std::string::npos);
    EXPECT_EQ(done.find('\n'), std::string::npos);
  }
  // The address the browser opened carries the code: no-store keeps the answer out of caches, and
  // no-referrer keeps that address from being passed on. An empty body still states its length of
  // 0.
  EXPECT_EQ(loopback_response("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
            "Connection: close\r\n\r\n");
}

TEST(LoopbackCallback, JsonHasCodeThenState) {
  EXPECT_EQ(write_google_callback({"c", "s"}).dump(), R"({"code":"c","state":"s"})");
}

// ---- The live listener --------------------------------------------------------------------

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A refused connection gives -1 and leaves no descriptor open. Tests use the negative result as
  // proof that nothing listens on a port.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads the whole answer (the listener closes after it); "" when refused.
std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "";
  // The receive time-out turns a listener that never answers into a failed expectation instead of
  // a hanging test. MSG_NOSIGNAL is there because the listener may close while a long request is
  // still being sent, and SIGPIPE would end the process.
  timeval timeout{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Ends on 0, when the listener has closed, and on -1, after a time-out or a reset; whatever
  // arrived until then is returned.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// Without a CR LF, find gives npos and the whole text is returned, so an empty answer stays empty
// and fails the comparison.
std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

class LiveListener : public ::testing::Test {
 protected:
  // Starts a listener that expects `state`; the result arrives in `result`.
  std::uint16_t start(std::string state = "S", LoopbackLimits limits = {}) {
    auto socket = bind_google_loopback();
    EXPECT_TRUE(socket.has_value());
    // Read before the socket is moved into the listener below.
    const std::uint16_t port = socket->port();
    // A promise can only be moved, so sharing it makes the callback copyable and keeps the promise
    // alive for as long as the callback exists. A second set_value would throw, so the listener
    // may report just once for each start.
    auto promise = std::make_shared<std::promise<LoopbackResult>>();
    // Futures are kept in the order of the start() calls: the third start is read with result(2).
    results.push_back(promise->get_future());
    loopback.start(
        *std::move(socket), "de", std::move(state),
        [promise](const LoopbackResult& r) { promise->set_value(r); }, limits);
    return port;
  }
  // get() uses the future up, so call this once for each index, and do not call finished() for
  // that index afterwards.
  LoopbackResult result(std::size_t i = 0) {
    EXPECT_EQ(results[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return results[i].get();
  }
  bool finished(std::size_t i = 0) {
    // A wait of zero only polls and does not give the listener extra time.
    return results[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  std::vector<std::future<LoopbackResult>> results;
  GoogleLoopback loopback;
};

TEST_F(LiveListener, StrayAndHostileRequestsAreRefusedAndTheBrowserStillGetsThrough) {
  const std::uint16_t port = start("S");
  // A silent connection and a flood of connections, all left open.
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(connect_to(port));
  // The two requests with state OTHER are well formed for the parser; it is the listener that
  // turns them away, because it expects "S". The others are refused for their path, method, values
  // or size.
  const std::string refused[] = {
      "GET /favicon.ico HTTP/1.1\r\n\r\n",
      "POST /?code=C&state=S HTTP/1.1\r\n\r\n",
      "GET /?code=C&code=D&state=S HTTP/1.1\r\n\r\n",
      "GET /?code=C HTTP/1.1\r\n\r\n",
      "GET /?code=" + std::string(5000, 'x') + "&state=S HTTP/1.1\r\n\r\n",
      "GET /?code=C&state=OTHER HTTP/1.1\r\n\r\n",  // another flow's redirect
      "GET /?error=denied&state=OTHER HTTP/1.1\r\n\r\n",
      std::string(20000, 'A'),  // a head that never ends
  };
  for (const std::string& request : refused) {
    const std::string answer = exchange(port, request);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << request.substr(0, 60);
    EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
  }
  // None of the refusals may end the flow: the real redirect is still to come.
  EXPECT_FALSE(finished());
  const std::string page = exchange(port, "GET /?code=C&state=S HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  // "de" is the language that start() passes for every listener.
  EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.find("<h1>Fertig!</h1>"), std::string::npos);
  const LoopbackResult r = result();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (GoogleCallback{"C", "S"}));
  for (int fd : flood)
    if (fd >= 0) ::close(fd);
  // The listener is gone: nothing listens on the port any more.
  EXPECT_LT(connect_to(port), 0);
  // Once the flow is finished, no port is reported as waiting.
  EXPECT_EQ(loopback.waiting_port(), std::nullopt);
}

// A second local user who learnt the state (and the port) sends its own code first: its
// connection is closed unread, and the player's browser still completes the flow.
TEST_F(LiveListener, AnotherLocalUsersRedirectIsNeverRead) {
  if (!ql::testing::can_become_other_user()) GTEST_SKIP() << ql::testing::kNoOtherUser;
  const std::uint16_t port = start("S");
  // It carries the expected state, so content alone cannot tell it from the real redirect; only
  // the user who owns the connection differs.
  const std::string forged = "GET /?code=ATTACKER&state=S HTTP/1.1\r\nHost: x\r\n\r\n";
  // 1: refused or closed without an answer; 2: answered.
  const int outcome = ql::testing::run_as_other_user([port, &forged] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    timeval timeout{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)!::send(fd, forged.data(), forged.size(), MSG_NOSIGNAL);
    char byte = 0;
    // One byte is enough to know that an answer came. A clean close (0) and a reset or time-out
    // (-1) both count as unanswered.
    return ::recv(fd, &byte, 1, 0) > 0 ? 2 : 1;
  });
  EXPECT_EQ(outcome, 1);
  EXPECT_FALSE(finished());
  // Apart from the code, the same request sent by the listener's own user is answered, and its
  // code is the one reported.
  const std::string page = exchange(port, "GET /?code=C&state=S HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  const LoopbackResult r = result();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (GoogleCallback{"C", "S"}));
}

// The kernel's TCP table read as the owner lookup reads it: the peer's entry is the one whose
// local address is our remote one and the other way round.
TEST(TcpTableOwner, FindsTheUidOfThePeersEntry) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        "
      "0 2 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        "
      "0 3 1 0000000000000000 20 4 30 10 -1\n";
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  const std::string listener = ql::platform::tcp_table_address_v4(loopback, 40000);
  const std::string client = ql::platform::tcp_table_address_v4(loopback, 54321);
  EXPECT_EQ(listener, "0100007F:9C40");
  // Local D431 with remote 9C40 matches row 1 and gives 65534; swapped, it matches row 2 and gives
  // 0. Row 0 shares the local address of row 2, so both columns have to be compared.
  EXPECT_EQ(ql::platform::tcp_table_owner(table, client, listener), 65534u);
  EXPECT_EQ(ql::platform::tcp_table_owner(table, listener, client), 0u);
  // An unknown peer has to be nullopt and not 0, because 0 is a real uid, that of root.
  EXPECT_EQ(ql::platform::tcp_table_owner(table, client, "0100007F:0001"), std::nullopt);
  EXPECT_EQ(ql::platform::tcp_table_owner("garbage\n\n", client, listener), std::nullopt);
  // The same address as an IPv4-mapped IPv6 one, printed as four 32-bit words: two of zeros, then
  // FFFF with its bytes reversed, then the IPv4 word.
  EXPECT_EQ(ql::platform::tcp_table_address_v4_mapped(loopback, 40000),
            "0000000000000000FFFF00000100007F:9C40");
}

TEST_F(LiveListener, AnErrorAnswerOfItsOwnFlowShowsTheCancelledPage) {
  const std::uint16_t port = start("S");
  const std::string page = exchange(port, "GET /?error=access_denied&state=S HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("<h1>Anmeldung abgebrochen</h1>"), std::string::npos);
  // The browser gets a proper page with status 200, while the caller sees the same result as for a
  // cancel.
  EXPECT_EQ(result(), std::unexpected(std::string(kGoogleCancelled)));
}

TEST_F(LiveListener, CancelTimeOutAndANewerStartEachEndTheWaitingListener) {
  start("A");
  loopback.cancel();
  EXPECT_EQ(result(0), std::unexpected(std::string(kGoogleCancelled)));

  // Nobody connects, so the 50 ms run out; a time-out is reported just like a cancel.
  start("B", {.timeout = std::chrono::milliseconds(50)});
  EXPECT_EQ(result(1), std::unexpected(std::string(kGoogleCancelled)));

  const std::uint16_t older = start("C");
  // Starting again ends the listener that still waits: result 2 is cancelled while result 3 stays
  // open.
  const std::uint16_t newer = start("D");
  EXPECT_EQ(result(2), std::unexpected(std::string(kGoogleCancelled)));
  EXPECT_NE(older, newer);
  EXPECT_EQ(loopback.waiting_port(), newer);
  EXPECT_FALSE(finished(3));
  EXPECT_EQ(status_line(exchange(newer, "GET /?code=x&state=D HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(result(3), (LoopbackResult{GoogleCallback{"x", "D"}}));
  // A cancel with nothing waiting changes nothing.
  loopback.cancel();
}

// Out of descriptors, the waiting connection cannot be accepted and would wake the listener
// again at once: the flow ends cancelled instead of spinning until its time-out.
TEST_F(LiveListener, AcceptFailingForWantOfDescriptorsEndsTheFlow) {
  const std::uint16_t port = start("S");
  // Created while descriptors are still free; connecting it later needs no new one.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // Only the soft limit is lowered, so it can be raised again without special rights. With 64
  // descriptors, the loop below soon uses them all up.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spent;
  for (int fd; (fd = ::dup(client)) >= 0;) spent.push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The kernel completes the handshake into the listen queue, so this succeeds even though the
  // listener cannot accept the connection.
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Kept in a variable and asserted later: a failing ASSERT leaves the test at once, and the
  // descriptors and the limit have to be restored before that.
  const bool ended = results[0].wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  for (int fd : spent) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ::close(client);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(ended) << "the listener still waits";
  EXPECT_EQ(result(), std::unexpected(std::string(kGoogleCancelled)));
}

TEST_F(LiveListener, ASilentConnectionIsAnswered404AfterItsReadTimeOut) {
  const std::uint16_t port = start("S", {.read_timeout = std::chrono::milliseconds(100)});
  // An empty request sends no bytes, so the listener sees an open connection that says nothing and
  // gives up after 100 ms.
  const std::string answer = exchange(port, "");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found");
  // Giving up on one connection does not end the flow, which is why the cancel below is needed to
  // get a result.
  EXPECT_FALSE(finished());
  loopback.cancel();
  EXPECT_EQ(result(), std::unexpected(std::string(kGoogleCancelled)));
}

}  // namespace
}  // namespace ql::auth
