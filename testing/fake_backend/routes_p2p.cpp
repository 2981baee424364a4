// The co-op routes of the fake backend: a session's transport configuration, answered by the
// test's script; the route-ready reports, signals, observations and host-start failures, kept
// for the test to inspect; and the control side: the long-polled control queue with its
// acknowledgements, host presence and host offer answers. All are authorised by the account
// store's bearer rule.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_backend/fake_coop_control.hpp"

namespace ql::testing {

// Plays the server side of co-op sessions: it validates requests, keeps them for the test to read
// back, and answers from what the test has set up. FakeP2pHunts covers the calls under the hunts
// prefix, and FakeCoopControl adds the control queue, presence and offers, passing on the hunt
// calls it does not answer itself. Handlers and the test-facing objects share a State through a
// shared_ptr, and its mutex guards the members, as both sides may run on different threads. Test
// callbacks are copied under the lock and called after it is released, so they may use the same
// object. Set scripts and hooks before the request that needs them.
struct FakeP2pHunts::State {
  std::mutex mutex;
  std::map<std::string, ConfigScript> scripts;
  // Holds only sessions that had a script; a request answered with 404 is not added.
  std::vector<std::string> config_requests;
  std::vector<FakeRouteReport> route_reports;
  std::vector<FakeRouteReport> signals;
};

namespace {

Reply invalid_body(std::string_view message) {
  return realm_error_reply(400, "VALIDATION_FAILED", message);
}

// The session id and the endpoint of a path under the hunts prefix; the id may hold "/" when the
// client sent an encoded one.
std::pair<std::string, std::string> split_hunt_path(const std::string& path) {
  const std::string rest = path.substr(kP2pHuntsPrefix.size());
  // The last slash separates the endpoint, so "a/b/signal" gives the id "a/b" and the endpoint
  // "signal". Without a slash the endpoint is empty, which matches no route.
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return {rest, ""};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// The JSON object of a request sent as application/json; a discarded value when it is none.
nlohmann::json json_object_body(const LoggedRequest& request) {
  // A prefix test, so that "application/json; charset=utf-8" is accepted too.
  if (!request.header("Content-Type").starts_with("application/json")) {
    return nlohmann::json::value_t::discarded;
  }
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  // Arrays and plain values are turned into a discarded value as well, so callers need just the
  // one is_discarded test before they look up members.
  return body.is_object() ? body : nlohmann::json(nlohmann::json::value_t::discarded);
}

bool is_unsigned_within(const nlohmann::json& value, std::uint64_t largest) {
  // The comparison is made in 64 bits, before any narrowing: with a 32-bit limit, 4294967296 is
  // refused instead of wrapping to 0. Negative numbers and fractions fail the type test.
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= largest;
}

Reply transport_config_answer(FakeP2pHunts::State& state, const std::string& session_id,
                              const LoggedRequest& request) {
  const auto body = json_object_body(request);
  // The bound matters for the narrowing get<unsigned> at the end of this function.
  if (body.is_discarded() || !body.contains("generation") ||
      !is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max())) {
    return invalid_body("The transport configuration needs an unsigned generation.");
  }
  // The script is copied out under the lock and run after it. A script that calls config_requests
  // or set_transport_config would otherwise deadlock on the mutex, and a slow one would hold up
  // the other handlers.
  FakeP2pHunts::ConfigScript script;
  {
    std::lock_guard lock(state.mutex);
    const auto it = state.scripts.find(session_id);
    if (it == state.scripts.end()) return Reply::error(404, "HUNT_NOT_FOUND");
    script = it->second;
    state.config_requests.push_back(session_id);
  }
  return script(body["generation"].get<unsigned>());
}

Reply route_ready_answer(FakeP2pHunts::State& state, const std::string& session_id,
                         const LoggedRequest& request) {
  const auto body = json_object_body(request);
  // With size 4 and the four named members present, there is no room for an extra member, so an
  // unknown field makes the report invalid.
  const bool valid =
      !body.is_discarded() && body.size() == 4 && body.contains("generation") &&
      is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max()) &&
      body.contains("bridgeInstanceId") && body["bridgeInstanceId"].is_string() &&
      body.contains("localHost") && body["localHost"].is_string() && body.contains("localPort") &&
      is_unsigned_within(body["localPort"], std::numeric_limits<std::uint16_t>::max());
  if (!valid) return invalid_body("The route-ready report is not a bridge route.");
  {
    std::lock_guard lock(state.mutex);
    // The raw text is kept, not the parsed value, so a test can check what the client sent byte
    // for byte.
    state.route_reports.push_back({session_id, request.body});
  }
  Reply done;
  done.status = 204;
  return done;
}

bool is_string_member(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

Reply signal_answer(FakeP2pHunts::State& state, const std::string& session_id,
                    const LoggedRequest& request) {
  const auto body = json_object_body(request);
  // As with route-ready, the member count of 4 shuts out unknown fields. The kind and the data are
  // only checked to be strings.
  const bool valid =
      !body.is_discarded() && body.size() == 4 && body.contains("generation") &&
      is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max()) &&
      is_string_member(body, "toAccountId") && is_string_member(body, "kind") &&
      is_string_member(body, "data");
  if (!valid) return invalid_body("The signal is not a co-op signal.");
  {
    std::lock_guard lock(state.mutex);
    state.signals.push_back({session_id, request.body});
  }
  Reply done;
  done.status = 204;
  return done;
}

}  // namespace

FakeP2pHunts::FakeP2pHunts() : state_(std::make_shared<State>()) {}

RouteTable FakeP2pHunts::routes(const FakeAccounts& accounts) const {
  // The handler owns a copy of the account store object and a share of the state, so a route table
  // stays usable after this FakeP2pHunts is gone.
  auto handler = [store = accounts, state = state_](const LoggedRequest& request) mutable {
    // The bearer is checked before the path, so an unknown endpoint without a valid bearer gets
    // the refusal and not a 404.
    if (auto refused = store.bearer_email(request); !refused) return refused.error();
    const auto [session_id, endpoint] = split_hunt_path(request.path);
    if (endpoint == "transport-config") return transport_config_answer(*state, session_id, request);
    if (endpoint == "route-ready") return route_ready_answer(*state, session_id, request);
    if (endpoint == "signal") return signal_answer(*state, session_id, request);
    return Reply::error(404, "NOT_FOUND");
  };
  // FakeCoopControl::routes takes the front entry of this table as the handler for hunts, so that
  // entry must stay first.
  return {{"POST", std::string(kP2pHuntsPrefix) + "*", handler}};
}

void FakeP2pHunts::set_transport_config(std::string session_id, ConfigScript script) {
  std::lock_guard lock(state_->mutex);
  // A second call for the same session replaces its script. A request that has already copied the
  // old one still finishes with it.
  state_->scripts[std::move(session_id)] = std::move(script);
}

std::vector<std::string> FakeP2pHunts::config_requests() const {
  // The lock is held while the return value is copied, so the caller gets a snapshot that later
  // requests do not change.
  std::lock_guard lock(state_->mutex);
  return state_->config_requests;
}

std::vector<FakeRouteReport> FakeP2pHunts::route_reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->route_reports;
}

std::vector<FakeRouteReport> FakeP2pHunts::signals() const {
  std::lock_guard lock(state_->mutex);
  return state_->signals;
}

// ---- The control side ----

struct FakeCoopControl::State {
  struct Queued {
    std::string id;                         // empty when the message has no text id
    std::optional<std::uint64_t> sequence;  // none when it has no unsigned sequence
    std::string json;
  };
  mutable std::mutex mutex;
  // Signalled by push_message, and waited on by polls that have nothing due yet.
  std::condition_variable pushed;
  // In order of pushing. A poll only reads the queue; a message leaves it when it is acknowledged.
  std::deque<Queued> queue;
  // Upper limit on how long a poll is held, whatever waitMs the client asks for.
  std::chrono::milliseconds hold{5000};
  // Called on each poll, before the wait; may be empty.
  std::function<void()> on_poll;
  bool artifacts_verified = true;
  std::vector<std::uint64_t> polls;
  std::vector<std::string> acks;
  std::vector<std::string> presence_reports;
  std::vector<FakeCoopReport> offer_answers;
  std::vector<FakeCoopReport> observations;
  std::vector<FakeCoopReport> host_start_failures;
};

namespace {

constexpr std::string_view kFakeControlAckPrefix = "/launcher/v1/p2p/control/";
constexpr std::string_view kFakeHostOffersPrefix = "/launcher/v1/p2p/host-offers/";

Reply no_content() {
  Reply done;
  done.status = 204;
  return done;
}

std::uint64_t unsigned_param(const LoggedRequest& request, const char* name) {
  // A missing, non-numeric or too large value counts as 0. For afterSequence that excludes only
  // sequence 0, and for waitMs it means an answer without waiting.
  const auto it = request.params.find(name);
  if (it == request.params.end()) return 0;
  try {
    return std::stoull(it->second);
  } catch (const std::exception&) {
    return 0;
  }
}

Reply control_poll_answer(FakeCoopControl::State& state, const LoggedRequest& request) {
  const std::uint64_t after = unsigned_param(request, "afterSequence");
  const auto wait = std::chrono::milliseconds(unsigned_param(request, "waitMs"));
  std::function<void()> hook;
  {
    std::lock_guard lock(state.mutex);
    // Recorded before the hook and the wait, so a test sees the poll in polls() while it is still
    // being held.
    state.polls.push_back(after);
    hook = state.on_poll;
  }
  // Runs without the lock because a hook may call push_message, which takes the same mutex. What
  // it pushes can then go out in this very answer.
  if (hook) hook();
  std::unique_lock lock(state.mutex);
  // A message without a sequence is due for every poll until it is acknowledged, so while one is
  // queued no poll waits.
  const auto due = [&] {
    return std::any_of(state.queue.begin(), state.queue.end(), [after](const auto& queued) {
      return !queued.sequence || *queued.sequence > after;
    });
  };
  // The condition is tested before sleeping, so a message already queued is answered at once. With
  // waitMs 25000 and a hold of 5000 the poll lasts at most about 5 seconds. The result is not
  // needed: on a timeout the loop below finds nothing due and the message list is empty.
  state.pushed.wait_for(lock, std::min(wait, state.hold), due);
  std::string body = R"({"messages":[)";
  bool first = true;
  for (const auto& queued : state.queue) {
    // The same rule as in due, the other way round: with afterSequence 7, sequence 7 is left out
    // and 8 is sent. Change the two together, or a poll could wake with nothing to send.
    if (queued.sequence && *queued.sequence <= after) continue;
    if (!first) body += ',';
    // The text goes in as it was pushed, without being serialised again.
    body += queued.json;
    first = false;
  }
  body += "]}";
  return Reply::json(200, body);
}

Reply control_ack_answer(FakeCoopControl::State& state, const LoggedRequest& request) {
  std::string rest = request.path.substr(kFakeControlAckPrefix.size());
  if (!rest.ends_with("/ack")) return Reply::error(404, "NOT_FOUND");
  // Drops the 4 characters of "/ack", so "m1/ack" leaves the id "m1".
  rest.resize(rest.size() - 4);
  std::lock_guard lock(state.mutex);
  // Recorded before the lookup, so acks() also shows repeated and unknown acknowledgements, which
  // are answered with 404.
  state.acks.push_back(rest);
  const auto it = std::find_if(state.queue.begin(), state.queue.end(),
                               [&rest](const auto& queued) { return queued.id == rest; });
  if (it == state.queue.end()) return Reply::error(404, "CONTROL_MESSAGE_NOT_FOUND");
  // Removes the first match only; two messages pushed with the same id need two acknowledgements.
  state.queue.erase(it);
  return no_content();
}

// Checks that each expected member is there with the right type; the values are not judged, and
// unknown extra members are let through.
bool is_presence_report(const nlohmann::json& body) {
  if (body.is_discarded()) return false;
  for (const char* flag :
       {"preflightOnly", "consentToHost", "powerSaver", "runtimeSupported", "transportReady"}) {
    if (!body.contains(flag) || !body[flag].is_boolean()) return false;
  }
  for (const char* count :
       {"freePhysicalMemoryMiB", "commitHeadroomMiB", "logicalCpuCount", "realmHostSessions"}) {
    if (!body.contains(count) || !body[count].is_number_unsigned()) return false;
  }
  for (const char* number :
       {"cpuLoadPercent", "backendRttMs", "worstPeerRttMs", "jitterMs", "packetLossPercent"}) {
    // Null is accepted for a measurement, but the key itself must be present.
    if (!body.contains(number) || !(body[number].is_number() || body[number].is_null())) {
      return false;
    }
  }
  if (!is_string_member(body, "observedAt") || !is_string_member(body, "launcherVersion")) {
    return false;
  }
  // Optional, but a null peerId is refused because only a string counts.
  if (body.contains("peerId") && !body["peerId"].is_string()) return false;
  if (!body.contains("artifacts") || !body["artifacts"].is_object()) return false;
  for (const char* key : {"gameExe", "internalServer", "winmmProxy", "transportModule",
                          "transportRuntime", "admissionPublicKey"}) {
    if (!is_string_member(body["artifacts"], key)) return false;
  }
  return true;
}

Reply host_presence_answer(FakeCoopControl::State& state, const LoggedRequest& request) {
  const auto body = json_object_body(request);
  if (!is_presence_report(body)) return invalid_body("The host presence report is incomplete.");
  std::lock_guard lock(state.mutex);
  state.presence_reports.push_back(request.body);
  // Verified needs both the client's own runtimeSupported and the test's switch. The get cannot
  // throw, as is_presence_report has already made sure the flag is a boolean.
  const bool verified = body["runtimeSupported"].get<bool>() && state.artifacts_verified;
  return Reply::json(
      200, nlohmann::json{{"artifactsVerified", verified}, {"zodudVerified", false}}.dump());
}

Reply host_offer_answer(FakeCoopControl::State& state, const LoggedRequest& request) {
  std::string rest = request.path.substr(kFakeHostOffersPrefix.size());
  if (!rest.ends_with("/respond")) return Reply::error(404, "NOT_FOUND");
  // "/respond" is 8 characters long; what remains is the offer's id.
  rest.resize(rest.size() - 8);
  const auto body = json_object_body(request);
  // The reason must be sent even when there is none, as null; a third member makes the answer
  // invalid.
  const bool valid = !body.is_discarded() && body.size() == 2 && body.contains("accept") &&
                     body["accept"].is_boolean() && body.contains("reason") &&
                     (body["reason"].is_string() || body["reason"].is_null());
  if (!valid) return invalid_body("The host offer answer needs accept and reason.");
  std::lock_guard lock(state.mutex);
  state.offer_answers.push_back({rest, request.body});
  return no_content();
}

Reply session_report_answer(FakeCoopControl::State& state, const std::string& session_id,
                            const std::string& endpoint, const LoggedRequest& request) {
  const auto body = json_object_body(request);
  // Only the generation is checked. Other members are allowed and can be read in the kept body.
  if (body.is_discarded() || !body.contains("generation") ||
      !is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max())) {
    return invalid_body("The report needs an unsigned generation.");
  }
  std::lock_guard lock(state.mutex);
  // Anything but "observation" lands among the host-start failures, so the caller must pass one of
  // the two endpoint names only, as the hunts route does.
  auto& kept = endpoint == "observation" ? state.observations : state.host_start_failures;
  kept.push_back({session_id, request.body});
  return no_content();
}

}  // namespace

std::string coop_policy_body() {
  // The ordered type keeps the members in the order of the default policy, so the text differs
  // from it only in the changed flag.
  auto policy = nlohmann::ordered_json::parse(default_policy_body());
  policy["coopHunts"] = true;
  return policy.dump();
}

FakeCoopControl::FakeCoopControl() : state_(std::make_shared<State>()) {}

RouteTable FakeCoopControl::routes(const FakeAccounts& accounts, const FakeP2pHunts& hunts) const {
  // Taken out once and kept by value, so the FakeP2pHunts object is not needed after this call;
  // its handler still shares the state that the test reads through that object.
  const RouteHandler hunt_routes = hunts.routes(accounts).front().handler;
  // Wraps an answer function so that the bearer check runs before it. Each wrapped handler has its
  // own copy of the account store object and a share of the control state, and the answer function
  // is called without the state's lock held.
  const auto authorised = [store = accounts, state = state_](auto answer) {
    return [store, state, answer](const LoggedRequest& request) mutable {
      if (auto refused = store.bearer_email(request); !refused) return refused.error();
      return answer(*state, request);
    };
  };
  return {
      {"GET", std::string(kControlPollPath), authorised(control_poll_answer)},
      {"POST", std::string(kFakeControlAckPrefix) + "*", authorised(control_ack_answer)},
      {"POST", std::string(kFakeHostPresencePath), authorised(host_presence_answer)},
      {"POST", std::string(kFakeHostOffersPrefix) + "*", authorised(host_offer_answer)},
      {"GET", "/launcher/v1/policy", authorised([](State&, const LoggedRequest&) {
         return Reply::json(200, coop_policy_body());
       })},
      {"POST", std::string(kP2pHuntsPrefix) + "*",
       authorised([hunt_routes](State& state, const LoggedRequest& request) {
         const auto [session_id, endpoint] = split_hunt_path(request.path);
         // The two reports are answered and kept here; other endpoints go on to the hunts handler,
         // which checks the bearer a second time.
         if (endpoint == "observation" || endpoint == "host-start-failed") {
           return session_report_answer(state, session_id, endpoint, request);
         }
         return hunt_routes(request);
       })},
  };
}

// Queues the text unchanged and only peeks into it for the id and the sequence. Text that is no
// JSON object is queued too, but with neither, so it is due on every poll.
void FakeCoopControl::push_message(std::string json) {
  State::Queued queued{.id = {}, .sequence = {}, .json = std::move(json)};
  const auto parsed = nlohmann::json::parse(queued.json, nullptr, false);
  // Members of the wrong type are passed over, so a negative or fractional sequence leaves the
  // message without one.
  if (parsed.is_object()) {
    if (parsed.contains("messageId") && parsed["messageId"].is_string()) {
      queued.id = parsed["messageId"].get<std::string>();
    }
    if (parsed.contains("sequence") && parsed["sequence"].is_number_unsigned()) {
      queued.sequence = parsed["sequence"].get<std::uint64_t>();
    }
  }
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(queued));
  // Wakes all waiting polls, since each has its own afterSequence and the message may be due for
  // some of them only.
  state_->pushed.notify_all();
}

void FakeCoopControl::push_message(std::string message_id, std::uint64_t sequence,
                                   std::string message_type, std::string payload_json,
                                   std::string session_id,
                                   std::optional<std::uint32_t> generation) {
  nlohmann::ordered_json message;
  message["messageId"] = std::move(message_id);
  message["sequence"] = sequence;
  message["messageType"] = std::move(message_type);
  // Malformed payload text throws here, before anything is queued.
  message["payload"] = nlohmann::ordered_json::parse(payload_json);
  message["expiresAt"] = "2026-03-01T12:05:00Z";
  // An empty session id and an absent generation leave their members out altogether; they are not
  // sent as null.
  if (!session_id.empty()) message["sessionId"] = std::move(session_id);
  if (generation) message["generation"] = *generation;
  push_message(message.dump());
}

void FakeCoopControl::set_poll_hold(std::chrono::milliseconds hold) {
  std::lock_guard lock(state_->mutex);
  // Applies from the next wait on. A poll already being held keeps the deadline it started with.
  state_->hold = hold;
}

void FakeCoopControl::on_poll(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  // An empty function turns the hook off again.
  state_->on_poll = std::move(hook);
}

void FakeCoopControl::set_artifacts_verified(bool verified) {
  std::lock_guard lock(state_->mutex);
  state_->artifacts_verified = verified;
}

std::vector<std::uint64_t> FakeCoopControl::polls() const {
  std::lock_guard lock(state_->mutex);
  return state_->polls;
}
std::vector<std::string> FakeCoopControl::acks() const {
  std::lock_guard lock(state_->mutex);
  return state_->acks;
}
std::size_t FakeCoopControl::queued() const {
  std::lock_guard lock(state_->mutex);
  // Counts messages not yet acknowledged, including those that polls have already delivered.
  return state_->queue.size();
}
std::vector<std::string> FakeCoopControl::presence_reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->presence_reports;
}
std::vector<FakeCoopReport> FakeCoopControl::offer_answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->offer_answers;
}
std::vector<FakeCoopReport> FakeCoopControl::observations() const {
  std::lock_guard lock(state_->mutex);
  return state_->observations;
}
std::vector<FakeCoopReport> FakeCoopControl::host_start_failures() const {
  std::lock_guard lock(state_->mutex);
  return state_->host_start_failures;
}

}  // namespace ql::testing
