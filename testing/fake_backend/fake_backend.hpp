// The fake Velmora backend: a real HTTPS server on 127.0.0.1 (and, when asked, plain HTTP on
// localhost) with a certificate from the run's own CA. Every request is logged; answers come from
// per-test scripts first, then from the route tables of the subsystems, else 404.
//
//   FakeBackend fake;
//   fake.push("GET", "/launcher/v1/policy", Reply::error(401, "AUTH_UNAUTHORIZED"));  // once
//   fake.set("GET", "/launcher/v1/status", Reply::json(200, R"({...})"));            // always
//   ... call fake.url() + "/launcher/v1/..." trusting FakeBackend::ca_pem() ...
//   EXPECT_EQ(fake.requests_to("/launcher/v1/policy").size(), 2u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::testing {

// One scripted answer.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  // Waits this long before sending anything (the status and headers are late).
  std::chrono::milliseconds delay{0};
  // Sends the status, the headers and half the body, then nothing more until the server stops.
  bool stall_body = false;
  // Closes the connection without answering (HTTPS only).
  bool close_connection = false;
  // Announces the whole body's length, sends half of it and closes the connection.
  bool truncate_body = false;

  static Reply json(int status, std::string body);
  // {"error":{"code":<code>}}
  static Reply error(int status, std::string_view code);
  // A redirect with a Location header.
  static Reply redirect(int status, std::string location);
  // Status and headers only after `delay`.
  static Reply delayed(std::chrono::milliseconds delay, int status = 200, std::string body = "{}");
  // Status, headers and half of `body`, then silence.
  static Reply stalled(int status, std::string body);
  // The connection closed without an answer.
  static Reply closed();
  // A text/html page (as a proxy or a web server's error page would answer).
  static Reply html(int status, std::string body = "<html><body>Bad gateway</body></html>");
  // Status, headers and the first half of `body`, then the connection closes.
  static Reply truncated(int status, std::string body);
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;                               // as sent, without "?"; empty when none
  std::multimap<std::string, std::string> params;  // the query decoded
  std::multimap<std::string, std::string> headers;
  std::string body;
  int remote_port = 0;  // the client's port: equal ports mean a reused connection
  bool tls = true;

  // The first header of that name (any letter case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

using RouteHandler = std::function<Reply(const LoggedRequest&)>;
struct Route {
  std::string method;
  std::string path;
  RouteHandler handler;
};
// The routes one subsystem serves by default.
using RouteTable = std::vector<Route>;

class FakeBackend {
 public:
  struct Options {
    // Also serve plain HTTP (see http_url()).
    bool plain_http = false;
    // The HTTPS port on 127.0.0.1; 0: any free port. The local sandbox keeps its ports.
    int port = 0;
  };

  FakeBackend();
  explicit FakeBackend(Options options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "https://127.0.0.1:<port>" and "https://localhost:<port>" (same server).
  std::string url() const;
  std::string localhost_url() const;
  // "http://localhost:<port>"; only with Options::plain_http.
  std::string http_url() const;
  int port() const { return port_; }

  // The run's CA certificate (PEM) that the server's certificate chains to.
  static const std::string& ca_pem();

  // Adds a subsystem's default routes (a later route of the same method and path wins). A route
  // path ending in "*" answers every path that begins with the text before it, after the exact
  // routes.
  void add_routes(const RouteTable& table);
  // The answer for every request to the route from now on, before the route tables.
  void set(std::string method, std::string path, Reply reply);
  // One answer for the next request to the route, before set() answers; queued in order.
  void push(std::string method, std::string path, Reply reply);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  void clear_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  int http_port_ = 0;
};

// The routes of the backend client's own tests and of the sandbox: service status, account
// policy (with a bearer token) and error answers on request.
RouteTable core_routes();

// The launch routes (routes_launch.cpp): POST /launcher/v1/game-sessions answers 201 with the
// exchange code exchange_code_for(n) for the n-th valid request (400 VALIDATION_FAILED for a body
// of the wrong shape); PUT /launcher/v1/logs/sessions/<session>/<file> takes an
// application/octet-stream body and answers 204. Both answer 401 without a bearer token.
RouteTable launch_routes();
std::string exchange_code_for(int n);
inline constexpr std::string_view kSessionLogUploadPrefix = "/launcher/v1/logs/sessions/";
// The installation's route: the game manifest file (its bytes as given) under its file name.
RouteTable install_routes(const std::string& manifest_file_name, std::string manifest);

// The realm hosting routes (routes_realms.cpp), authorised by the bearer rule of `accounts` (a
// missing, forged, expired or ended access token answers 401 AUTH_UNAUTHORIZED), over one
// in-memory realm that tests seed and inspect (FakeHostedRealm; the copies share it):
// - GET /launcher/v1/realms/mine answers {"hosted": {"name", "members": [{accountId,
//   displayName}], "bans": [{accountId, displayName, reason, at}], "joinPolicy",
//   "joinRequestCount"}} (a display name, reason or time that is empty or none is left out), or
//   {"hosted": null} when the realm has no name; GET .../mine/requests answers {"requests":
//   [{accountId, displayName, at}]}.
// - POST /launcher/v1/realms/mine/heartbeat wants an object with a boolean "online" and answers
//   204.
// - POST .../mine/members/add {"username"} finds the account whose display name is exactly that
//   (404 REALM_USER_NOT_FOUND), refuses a banned one (409 REALM_PLAYER_BANNED), and answers
//   {"added", "accountId", "displayName"}: added false when it already was a member, else it
//   becomes one and its pending request goes.
// - POST .../mine/members/<accountId>/kick (a member, else 404 REALM_MEMBER_NOT_FOUND), /ban
//   ({} or {"reason": text}; the player leaves the members and requests and is banned, a ban
//   of the same player replaced) and /unban (a banned player, else 404 REALM_BAN_NOT_FOUND);
//   POST .../mine/requests/<accountId>/approve (the player becomes a member) or /deny (a pending
//   request, else 404 REALM_REQUEST_NOT_FOUND); each answers 200 {}. Another action word
//   answers 404 NOT_FOUND.
// - POST .../mine/settings {"joinPolicy": "INVITE_ONLY" or "PUBLIC"} answers {"joinPolicy"}.
// - Every POST body must be an application/json object with the named members as strings (400
//   VALIDATION_FAILED); with no realm every route but GET mine answers 404 REALM_NOT_FOUND.
// Other answers (scripted errors) are set with FakeBackend::push and set on the exact path;
// realm_error_reply writes the backend's error object.
class FakeAccounts;

// A member, a ban or a pending join request of the fake realm.
struct FakeRealmPlayer {
  std::string account_id;
  std::string display_name{};           // empty: not sent
  std::optional<std::string> reason{};  // bans only; none: not sent
  std::string at{};                     // bans and requests; empty: not sent
  bool operator==(const FakeRealmPlayer&) const = default;
};

class FakeHostedRealm {
 public:
  // `name` empty: the account hosts no realm.
  explicit FakeHostedRealm(std::string name, std::string join_policy = "INVITE_ONLY");

  // Empty: the host's realm is gone.
  void set_name(std::string name);
  void add_member(FakeRealmPlayer player);
  void add_ban(FakeRealmPlayer player);
  void add_request(FakeRealmPlayer player);

  std::vector<FakeRealmPlayer> members() const;
  std::vector<FakeRealmPlayer> bans() const;
  std::vector<FakeRealmPlayer> requests() const;
  std::string join_policy() const;

  struct State;

 private:
  friend RouteTable realm_hosting_routes(const FakeAccounts& accounts,
                                         const FakeHostedRealm& realm);
  std::shared_ptr<State> state_;
};

RouteTable realm_hosting_routes(const FakeAccounts& accounts, const FakeHostedRealm& realm);
// The routes over a new realm of that name with no members, bans or requests, invite only.
RouteTable realm_hosting_routes(const FakeAccounts& accounts, std::string realm_name);
inline constexpr std::string_view kRealmMinePath = "/launcher/v1/realms/mine";
inline constexpr std::string_view kRealmHeartbeatPath = "/launcher/v1/realms/mine/heartbeat";
// The time the fake writes for a ban or a join request it makes.
inline constexpr std::string_view kFakeRealmTime = "2026-03-01T12:00:00Z";
// {"error": {"code", "message"[, "reason"]}}.
Reply realm_error_reply(int status, std::string_view code, std::string_view message,
                        std::optional<std::string_view> reason = std::nullopt);

// The co-op session routes (routes_p2p.cpp) under /launcher/v1/p2p/hunts/<session id>/, the
// session id being everything between that prefix and the last "/" (as the server decoded it),
// authorised by the bearer rule of `accounts`:
// POST .../transport-config wants an application/json object with an unsigned 32-bit
// "generation" (else 400 VALIDATION_FAILED) and answers what the session's script gives for that
// generation (404 HUNT_NOT_FOUND for a session without one); POST .../route-ready wants a route
// {generation, bridgeInstanceId, localHost, localPort} (else 400 VALIDATION_FAILED), keeps it
// and answers 204; POST .../signal wants a signal {generation, toAccountId, kind, data} (else
// 400 VALIDATION_FAILED), keeps it and answers 204. One-off answers are scripted with
// FakeBackend::push and set. Copies of a FakeP2pHunts share its scripts and records.
struct FakeRouteReport {
  std::string session_id;
  std::string body;  // as sent
};
class FakeP2pHunts {
 public:
  using ConfigScript = std::function<Reply(unsigned generation)>;
  FakeP2pHunts();
  RouteTable routes(const FakeAccounts& accounts) const;
  // The answer of the session's transport-config requests from now on.
  void set_transport_config(std::string session_id, ConfigScript script);
  // The session ids of the transport-config requests that reached the script, in order.
  std::vector<std::string> config_requests() const;
  std::vector<FakeRouteReport> route_reports() const;
  // The signals kept, in order: the session id and the body as sent.
  std::vector<FakeRouteReport> signals() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
inline constexpr std::string_view kP2pHuntsPrefix = "/launcher/v1/p2p/hunts/";

// A public release repository (routes_release.cpp): the launcher's INSTALLED-SHA256SUMS under
// /<repository>/releases/download/launcher-v<version>/, each release's SHA256SUMS under
// /<repository>/releases/download/<tag>/ (404 where a file is none), and the release list at
// /repos/<repository>/releases.
struct FakePublicRelease {
  std::string tag;
  bool draft = false;
  std::optional<std::string> sha256sums;
};
struct FakePublicReleases {
  std::string repository;
  std::string launcher_version;
  std::optional<std::string> installed_sha256sums;
  std::vector<FakePublicRelease> releases;
};
RouteTable public_release_routes(const FakePublicReleases& releases);
// The launcher's update: the check at `check_path` answers `offer` (204 when it is empty) and
// the file at `file_path` answers `file` as application/octet-stream.
RouteTable launcher_update_routes(const std::string& check_path, std::string offer,
                                  const std::string& file_path, std::string file);

// The default answers of GET /launcher/v1/status and GET /launcher/v1/policy.
std::string default_status_body();
std::string default_policy_body();

}  // namespace ql::testing
