// The realm hosting routes of the fake backend: the host's own realm in memory (members, bans,
// join requests and join policy) and its heartbeat, all authorised by the account store's bearer
// rule.
#include <algorithm>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

// The realm's data behind one lock. The route handlers and the FakeHostedRealm handle share it
// through a shared_ptr, so what a test changes by the handle shows in the next answer.
struct FakeHostedRealm::State {
  // Mutable so that readers holding a const State, such as requests_list and locked_copy, can
  // still lock it.
  mutable std::mutex mutex;
  // An empty name means that no realm is hosted: mine_answer then sends null, and the handlers for
  // members, requests and settings answer 404.
  std::string name;
  std::string join_policy;
  std::vector<FakeRealmPlayer> members;
  std::vector<FakeRealmPlayer> bans;
  std::vector<FakeRealmPlayer> requests;
};

namespace {

using Json = nlohmann::json;
using Players = std::vector<FakeRealmPlayer>;

// Both prefixes end in a slash and serve twice: with "*" added as the route pattern, and as the
// length that id_and_word cuts off the path.
constexpr std::string_view kMembersPrefix = "/launcher/v1/realms/mine/members/";
constexpr std::string_view kRequestsPrefix = "/launcher/v1/realms/mine/requests/";

Reply validation_failed(std::string_view message) {
  return realm_error_reply(400, "VALIDATION_FAILED", message);
}

Reply no_realm() {
  return realm_error_reply(404, "REALM_NOT_FOUND", "You don't host a realm.");
}

Reply done() {
  return Reply::json(200, "{}");
}

// Gives the first entry with that id, or end(). Call it with the realm's lock held, and drop the
// iterator once the vector changes.
Players::iterator find_player(Players& players, std::string_view account_id) {
  return std::ranges::find(players, account_id, &FakeRealmPlayer::account_id);
}

// Removes every entry with the id, so duplicates put in through the handle go too. The result
// tells whether there was one, which kick and unban turn into 200 or 404.
bool erase_player(Players& players, std::string_view account_id) {
  return std::erase_if(players,
                       [&](const FakeRealmPlayer& p) { return p.account_id == account_id; }) > 0;
}

// {"accountId"[, "displayName"][, "reason"][, "at"]}, leaving out what is empty or none.
Json player_json(const FakeRealmPlayer& p) {
  Json j = {{"accountId", p.account_id}};
  if (!p.display_name.empty()) j["displayName"] = p.display_name;
  // A reason that is present but empty is still written, as "reason":""; only an absent one is
  // left out.
  if (p.reason) j["reason"] = *p.reason;
  if (!p.at.empty()) j["at"] = p.at;
  return j;
}

Json players_json(const Players& players) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& p : players) list.push_back(player_json(p));
  return list;
}

// Reads the state without locking, so the caller must hold the realm's lock.
Reply mine_answer(const FakeHostedRealm::State& realm) {
  // Stays null when no realm is hosted: the answer is then 200 with {"hosted":null}, unlike the
  // 404 of the other realm handlers.
  Json hosted = nullptr;
  if (!realm.name.empty()) {
    // Only the number of pending requests is given here; the requests themselves come from
    // requests_list.
    hosted = {{"name", realm.name},
              {"members", players_json(realm.members)},
              {"bans", players_json(realm.bans)},
              {"joinPolicy", realm.join_policy},
              {"joinRequestCount", realm.requests.size()}};
  }
  return Reply::json(200, Json{{"hosted", hosted}}.dump());
}

// The request's JSON object body whose `required` members are strings and whose `optional`
// members, when present, are strings; else the refusal.
std::expected<Json, Reply> object_body(const LoggedRequest& request,
                                       std::initializer_list<std::string_view> required,
                                       std::initializer_list<std::string_view> optional = {}) {
  // A prefix match, so "application/json; charset=utf-8" passes too.
  if (!request.header("Content-Type").starts_with("application/json")) {
    return std::unexpected(validation_failed("The body must be JSON."));
  }
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next check. An empty body fails the same way: even a plain kick must send {}.
  Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return std::unexpected(validation_failed("The body must be an object."));
  for (std::string_view key : required) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
      return std::unexpected(validation_failed("A member of the body is missing."));
    }
  }
  // A member that is present but null counts as not text, so {"reason":null} is refused while {}
  // passes. Members named in neither list are ignored.
  for (std::string_view key : optional) {
    const auto it = body.find(key);
    if (it != body.end() && !it->is_string()) {
      return std::unexpected(validation_failed("A member of the body is not text."));
    }
  }
  return body;
}

// Checks the form of the heartbeat and keeps nothing: the answer is the same for online true and
// false, and whether or not a realm is hosted.
Reply heartbeat_answer(const LoggedRequest& request) {
  if (!request.header("Content-Type").starts_with("application/json")) {
    return validation_failed("The heartbeat must be JSON.");
  }
  const auto body = Json::parse(request.body, nullptr, false);
  // The order matters: body is const, and reading an absent key of a const object with [] is
  // undefined, so contains must come first.
  if (!body.is_object() || !body.contains("online") || !body["online"].is_boolean()) {
    return validation_failed("The heartbeat needs a boolean online.");
  }
  // Built by hand because a 204 carries no body.
  Reply answer;
  answer.status = 204;
  return answer;
}

// The account's user id and display name for a user name or a user id, looked up before the
// realm's lock is taken.
std::optional<FakeRealmPlayer> find_account(FakeAccounts& accounts,
                                            const std::function<bool(const FakeAccount&)>& match) {
  // Two steps: the match gives the account's email, and the email gives the record. If either
  // finds nothing the result is none, and the caller decides what that means.
  const auto email = accounts.find_email(match);
  if (!email) return std::nullopt;
  const auto account = accounts.account(*email);
  if (!account) return std::nullopt;
  return FakeRealmPlayer{.account_id = account->user_id, .display_name = account->display_name};
}

// Adds an account to the members by its display name. The body is checked first, then the realm,
// the account, the ban and the membership, so a host without a realm gets REALM_NOT_FOUND even for
// an unknown name.
Reply add_member(FakeAccounts& accounts, FakeHostedRealm::State& realm,
                 const LoggedRequest& request) {
  auto body = object_body(request, {"username"});
  if (!body) return body.error();
  const std::string username = (*body)["username"].get<std::string>();
  // The test for an empty name keeps "" from matching an account whose display name is empty.
  const auto player = find_account(accounts, [&](const FakeAccount& a) {
    return !username.empty() && a.display_name == username;
  });

  // Held until the return, so that the ban check, the member check and the insertion act on one
  // unchanged state.
  std::lock_guard lock(realm.mutex);
  if (realm.name.empty()) return no_realm();
  if (!player)
    return realm_error_reply(404, "REALM_USER_NOT_FOUND", "No player has that username.");
  if (find_player(realm.bans, player->account_id) != realm.bans.end()) {
    return realm_error_reply(409, "REALM_PLAYER_BANNED", "That player is banned from your realm.");
  }
  // Adding a member again is no error: the first call answers "added":true, a second one
  // "added":false and changes nothing.
  const bool added = find_player(realm.members, player->account_id) == realm.members.end();
  if (added) {
    realm.members.push_back(*player);
    // A player who asked to join and is now a member must not stay pending as well.
    erase_player(realm.requests, player->account_id);
  }
  return Reply::json(200, Json{{"added", added},
                               {"accountId", player->account_id},
                               {"displayName", player->display_name}}
                              .dump());
}

// "<accountId>/<word>" after `prefix`; none when the rest is not two steps.
std::optional<std::pair<std::string, std::string>> id_and_word(std::string_view path,
                                                               std::string_view prefix) {
  // The path must start with the prefix, since substr throws when the path is shorter. After the
  // prefix, "u1/kick" gives {"u1", "kick"}, while "u1", "/kick" and "u1/kick/x" give none. "u1/"
  // gives an empty word, which the callers refuse as unknown.
  const std::string_view rest = path.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 ||
      rest.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// Kicks, bans or unbans the player named in the path. An unknown word is a 404 before the body is
// looked at, and a bad body is a 400 before the realm is.
Reply member_action(FakeAccounts& accounts, FakeHostedRealm::State& realm,
                    const LoggedRequest& request) {
  const auto target = id_and_word(request.path, kMembersPrefix);
  if (!target) return Reply::error(404, "NOT_FOUND");
  const auto& [id, word] = *target;
  if (word != "kick" && word != "ban" && word != "unban") return Reply::error(404, "NOT_FOUND");
  // Only a ban reads a reason, so only there must it be text; the other two ignore the member.
  auto body = word == "ban" ? object_body(request, {}, {"reason"}) : object_body(request, {});
  if (!body) return body.error();
  const auto account =
      find_account(accounts, [&](const FakeAccount& a) { return a.user_id == id; });

  std::lock_guard lock(realm.mutex);
  if (realm.name.empty()) return no_realm();
  if (word == "kick") {
    if (!erase_player(realm.members, id)) {
      return realm_error_reply(404, "REALM_MEMBER_NOT_FOUND",
                               "That player is not a member of your realm.");
    }
    return done();
  }
  if (word == "unban") {
    if (!erase_player(realm.bans, id)) {
      return realm_error_reply(404, "REALM_BAN_NOT_FOUND", "That player is not banned.");
    }
    return done();
  }
  // A ban needs neither membership nor a known account. For an unknown id the display name stays
  // empty, and player_json then leaves it out.
  FakeRealmPlayer ban{.account_id = id, .display_name = account ? account->display_name : ""};
  if (const auto reason = body->find("reason"); reason != body->end()) {
    ban.reason = reason->get<std::string>();
  }
  // A fixed time in place of the clock, so that the ban list is the same in each run.
  ban.at = std::string(kFakeRealmTime);
  // A banned player may be neither member nor pending. Erasing the old ban as well makes a second
  // ban replace the first: the list keeps one entry for the id, with the new reason, at its end.
  erase_player(realm.members, id);
  erase_player(realm.requests, id);
  erase_player(realm.bans, id);
  realm.bans.push_back(std::move(ban));
  return done();
}

// Approves or denies a pending request. Both remove it, so a second answer to the same request
// gets REALM_REQUEST_NOT_FOUND.
Reply request_answer(FakeHostedRealm::State& realm, const LoggedRequest& request) {
  const auto target = id_and_word(request.path, kRequestsPrefix);
  if (!target) return Reply::error(404, "NOT_FOUND");
  const auto& [id, word] = *target;
  if (word != "approve" && word != "deny") return Reply::error(404, "NOT_FOUND");
  // Nothing is read from the body, but it must still be a JSON object.
  if (auto body = object_body(request, {}); !body) return body.error();

  std::lock_guard lock(realm.mutex);
  if (realm.name.empty()) return no_realm();
  const auto pending = find_player(realm.requests, id);
  if (pending == realm.requests.end()) {
    return realm_error_reply(404, "REALM_REQUEST_NOT_FOUND", "That request is no longer pending.");
  }
  // Copied before the erase, which makes `pending` invalid.
  FakeRealmPlayer player = *pending;
  realm.requests.erase(pending);
  // Approving someone who is already a member only clears the request, so no duplicate arises.
  if (word == "approve" && find_player(realm.members, id) == realm.members.end()) {
    // The id and display name carry over; the request's own reason and time do not.
    realm.members.push_back({.account_id = id, .display_name = player.display_name});
  }
  return done();
}

// Sets the join policy and echoes it. The value is checked before the realm, so a wrong policy
// gets 400 even when no realm is hosted; the match is exact, and "public" is refused.
Reply settings_answer(FakeHostedRealm::State& realm, const LoggedRequest& request) {
  auto body = object_body(request, {"joinPolicy"});
  if (!body) return body.error();
  const std::string policy = (*body)["joinPolicy"].get<std::string>();
  if (policy != "INVITE_ONLY" && policy != "PUBLIC") {
    return validation_failed("The join policy is INVITE_ONLY or PUBLIC.");
  }
  std::lock_guard lock(realm.mutex);
  if (realm.name.empty()) return no_realm();
  realm.join_policy = policy;
  return Reply::json(200, Json{{"joinPolicy", policy}}.dump());
}

// Takes the lock itself, unlike mine_answer, so a caller must not already hold it: std::mutex
// cannot be locked twice by one thread.
Reply requests_list(const FakeHostedRealm::State& realm) {
  std::lock_guard lock(realm.mutex);
  if (realm.name.empty()) return no_realm();
  return Reply::json(200, Json{{"requests", players_json(realm.requests)}}.dump());
}

// The answer of a request that the store's bearer rule lets through, else the rule's refusal. The
// copy of the store shares its accounts and tokens.
RouteHandler authorised(FakeAccounts store,
                        std::function<Reply(FakeAccounts&, const LoggedRequest&)> answer) {
  // Mutable because `answer` takes the captured store by non-const reference.
  return [store, answer](const LoggedRequest& request) mutable {
    if (auto refused = store.bearer_email(request); !refused) return refused.error();
    return answer(store, request);
  };
}

// Runs `copy` under the lock and returns by value, so the vector is complete before the lock is
// released.
template <class Copy>
std::vector<FakeRealmPlayer> locked_copy(const FakeHostedRealm::State& state, Copy copy) {
  std::lock_guard lock(state.mutex);
  return copy(state);
}

}  // namespace

// Builds {"error":{"code":...,"message":...}}, with "reason" inside the error only when one is
// given.
Reply realm_error_reply(int status, std::string_view code, std::string_view message,
                        std::optional<std::string_view> reason) {
  Json error = {{"code", code}, {"message", message}};
  if (reason) error["reason"] = *reason;
  return Reply::json(status, Json{{"error", error}}.dump());
}

// Needs no lock: nothing else can hold the new state yet.
FakeHostedRealm::FakeHostedRealm(std::string name, std::string join_policy)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->join_policy = std::move(join_policy);
}

// An empty name ends the hosting for the routes but keeps the lists, which show again once a name
// is set.
void FakeHostedRealm::set_name(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->name = std::move(name);
}

// This and the next two store the player as given, without the checks of the routes, so a test can
// set up duplicates or a member who is also banned.
void FakeHostedRealm::add_member(FakeRealmPlayer player) {
  std::lock_guard lock(state_->mutex);
  state_->members.push_back(std::move(player));
}

void FakeHostedRealm::add_ban(FakeRealmPlayer player) {
  std::lock_guard lock(state_->mutex);
  state_->bans.push_back(std::move(player));
}

void FakeHostedRealm::add_request(FakeRealmPlayer player) {
  std::lock_guard lock(state_->mutex);
  state_->requests.push_back(std::move(player));
}

// A snapshot: later changes to the realm do not reach the returned vector.
std::vector<FakeRealmPlayer> FakeHostedRealm::members() const {
  return locked_copy(*state_, [](const State& s) { return s.members; });
}

std::vector<FakeRealmPlayer> FakeHostedRealm::bans() const {
  return locked_copy(*state_, [](const State& s) { return s.bans; });
}

std::vector<FakeRealmPlayer> FakeHostedRealm::requests() const {
  return locked_copy(*state_, [](const State& s) { return s.requests; });
}

std::string FakeHostedRealm::join_policy() const {
  std::lock_guard lock(state_->mutex);
  return state_->join_policy;
}

// The handlers keep the shared state alive, so the table may outlive `realm` and still follows
// changes made through it.
RouteTable realm_hosting_routes(const FakeAccounts& accounts, const FakeHostedRealm& realm) {
  const std::shared_ptr<FakeHostedRealm::State> state = realm.state_;
  const std::string mine(kRealmMinePath);
  return {
      {"GET", mine,
       authorised(accounts,
                  [state](FakeAccounts&, const LoggedRequest&) {
                    // mine_answer does not lock, so it is done here.
                    std::lock_guard lock(state->mutex);
                    return mine_answer(*state);
                  })},
      {"GET", mine + "/requests",
       authorised(accounts,
                  [state](FakeAccounts&, const LoggedRequest&) { return requests_list(*state); })},
      {"POST", std::string(kRealmHeartbeatPath),
       authorised(
           accounts,
           [](FakeAccounts&, const LoggedRequest& request) { return heartbeat_answer(request); })},
      {"POST", mine + "/members/add",
       authorised(accounts,
                  [state](FakeAccounts& store, const LoggedRequest& request) {
                    // This path needs a route of its own: member_action would answer it with 404,
                    // as "add" alone is not an id and a word.
                    return add_member(store, *state, request);
                  })},
      {"POST", std::string(kMembersPrefix) + "*",
       authorised(accounts,
                  [state](FakeAccounts& store, const LoggedRequest& request) {
                    return member_action(store, *state, request);
                  })},
      {"POST", std::string(kRequestsPrefix) + "*",
       authorised(accounts,
                  [state](FakeAccounts&, const LoggedRequest& request) {
                    return request_answer(*state, request);
                  })},
      {"POST", mine + "/settings",
       authorised(accounts,
                  [state](FakeAccounts&, const LoggedRequest& request) {
                    return settings_answer(*state, request);
                  })},
  };
}

// The temporary handle is gone on return while its state lives on in the handlers, so only the
// routes can change this realm afterwards.
RouteTable realm_hosting_routes(const FakeAccounts& accounts, std::string realm_name) {
  return realm_hosting_routes(accounts, FakeHostedRealm(std::move(realm_name)));
}

}  // namespace ql::testing
