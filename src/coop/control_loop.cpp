/*
 * Runs a loop that keeps a backend session, sends presence and observations when they are due, and
 * long-polls for control messages. Each cycle goes from token to timed reports to poll, which
 * passes its messages to handle; that carries each out, acknowledges it and then stores its
 * sequence as the cursor for the next poll. A failed acknowledgement leaves the cursor where it
 * was, so a message can come again and its action must bear repeating. Token, timers and counters
 * live in memory, while the cursor is kept on disk.
 */
#include "coop/control_loop.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/clients.hpp"
#include "coop/presence.hpp"
#include "logs/log_time.hpp"
#include "servers/realm_directory.hpp"

namespace ql::coop {
namespace fs = std::filesystem;
namespace {

constexpr auto kPollConnectTimeout = std::chrono::milliseconds(4000);
// A long poll is held open on purpose, and that wait counts against this limit; kLongPollWaitMs
// has to stay below it or quiet polls would end as failures.
constexpr auto kRequestLimit = std::chrono::milliseconds(10000);
constexpr auto kReportLimit = std::chrono::milliseconds(8000);
constexpr std::size_t kOfferAttemptsKept = 64;

std::expected<backend::BackendClient, std::string> loop_client(const ControlLoopEnv& env,
                                                               std::chrono::milliseconds limit) {
  backend::ClientOptions options =
      backend::client_options(env.backend.settings, backend::kOfficialMaxRedirects);
  options.connect_timeout = kPollConnectTimeout;
  options.header_timeout = limit;
  options.body_timeout = limit;
  return backend::BackendClient::build(std::move(options));
}

backend::Request loop_request(backend::Method method, std::string url,
                              std::string_view access_token, std::chrono::milliseconds limit,
                              std::optional<std::string> json_body = std::nullopt) {
  backend::Request request{.method = method,
                           .url = std::move(url),
                           .headers = {{"Authorization", "Bearer " + std::string(access_token)}},
                           .body = std::move(json_body),
                           .time_limit = limit};
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

std::string hunt_url(const ControlLoopEnv& env, std::string_view session_id,
                     std::string_view endpoint) {
  return backend::official_url(env.backend, "/launcher/v1/p2p/hunts/") +
         servers::path_segment(session_id) + std::string(endpoint);
}

// A payload member that is a JSON string.
std::optional<std::string> payload_text(const core::Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The message's session id when present and not empty.
const std::string* present_session(const ControlMessage& message) {
  if (!message.session_id || message.session_id->empty()) return nullptr;
  return &*message.session_id;
}

bool is_ackable_id(std::string_view id) {
  return !id.empty() && id.size() <= kAckableIdLimit;
}

// What became of one message.
enum class Outcome {
  success,
  failure,         // failed; acknowledged after the pause
  retry_later,     // a host offer that failed for a passing reason: not acknowledged
  never_succeeds,  // acknowledged and logged, never carried out again
};

// The loop's state, private to its thread.
class ControlLoop {
 public:
  // Both timers start at the present moment, so the first cycle with a token reports presence at
  // once. env is kept by reference and must outlive the loop.
  ControlLoop(const ControlLoopEnv& env, std::stop_token stop)
      : env_(env),
        stop_(std::move(stop)),
        next_presence_(env.clock.steady_now()),
        next_observation_(env.clock.steady_now()) {}

  // Stop is looked at between cycles, and the pauses take the stop token too. A poll already on
  // its way is not given it, so ending can take until that request's time limit.
  void run() {
    while (true) {
      if (stop_.stop_requested()) {
        env_.log("p2p control loop stopped (launcher exit)");
        return;
      }
      cycle();
    }
  }

 private:
  void pause(std::chrono::steady_clock::duration period) {
    (void)env_.wait.wait_for(period, stop_);
  }

  // A failed cycle: the pause before the next poll grows with every failure in a row.
  void failed_cycle(std::chrono::seconds first) {
    // The count is shared by refresh and poll failures and returns to zero only after a readable
    // poll answer, so a refresh that works followed by another 401 still lengthens the pause.
    ++failures_;
    pause(failure_pause(first, failures_));
  }

  void cycle() {
    if (!env_.coop_on()) {
      pause(kCoopOffPause);
      return;
    }
    // From here to the end of the cycle token_ holds a value, which the later uses of *token_ rely
    // on. Only the 401 branch of poll empties it, and that branch returns without another request.
    if (!token_) {
      auto fresh = env_.backend.tokens.force_refresh_session(backend::BackendTarget::official());
      if (!fresh) {
        env_.log("p2p control session refresh failed reason=" + fresh.error());
        failed_cycle(kRefreshFailedPause);
        return;
      }
      token_ = *std::move(fresh);
    }
    if (env_.clock.steady_now() >= next_presence_) {
      auto presence = env_.report_presence(*token_, stop_);
      if (!presence) env_.log("p2p presence cycle failed reason=" + presence.error());
      // Set after success and failure alike, and counted from the end of the report, so a failing
      // report is not repeated in every cycle.
      next_presence_ = env_.clock.steady_now() + kPresenceInterval;
    }
    if (env_.clock.steady_now() >= next_observation_) {
      send_observations();
      next_observation_ = env_.clock.steady_now() + kObservationInterval;
    }
    if (stop_.stop_requested()) return;
    poll();
  }

  void poll() {
    // Read from disk for each poll, so a restarted launcher goes on after the last message whose
    // cursor was stored.
    const std::uint64_t cursor = load_control_cursor(env_);
    auto client = loop_client(env_, kRequestLimit);
    if (!client) {
      failed_cycle(kPollFailedPause);
      return;
    }
    const std::string url = backend::official_url(env_.backend, kControlPath) +
                            fmt::format("?afterSequence={}&waitMs={}", cursor, kLongPollWaitMs);
    const auto sent = client->send(loop_request(backend::Method::get, url, *token_, kRequestLimit));
    if (!sent) {
      failed_cycle(kPollFailedPause);
      return;
    }
    if (sent->status == 401) {
      // The empty token makes the next cycle fetch a new session; the pause still applies, so
      // repeated refusals do not turn into a rapid run of requests.
      token_.reset();
      env_.log("p2p control poll refused (401); the session is refreshed");
      failed_cycle(kPollFailedPause);
      return;
    }
    if (!sent->success() || !sent->body_complete) {
      env_.log(fmt::format("p2p control poll failed status={}", sent->status));
      failed_cycle(kPollFailedPause);
      return;
    }
    std::vector<Entry> entries;
    if (!read_entries(sent->body, entries)) {
      env_.log("p2p control poll answer unreadable");
      failed_cycle(kPollFailedPause);
      return;
    }
    failures_ = 0;
    handle(entries);
  }

  // One message of an answer: read, or unreadable with what could be made of it.
  struct Entry {
    std::optional<ControlMessage> message;
    std::optional<std::string> message_id;  // of an unreadable message, when it has one
    std::optional<std::uint64_t> sequence;  // of an unreadable message, when it has one
  };

  // The answer's messages. A message that does not read is kept as such (with its id and
  // sequence when those read), so that one bad message neither blocks the queue nor hides the
  // others. False when the answer itself is not an object with a list of messages.
  static bool read_entries(std::string_view body, std::vector<Entry>& entries) {
    // This reader takes or rejects the answer as a whole. Only after a rejection is the body
    // parsed again and each message tried alone.
    if (auto envelope = read_control_envelope(body)) {
      for (auto& message : envelope->messages) entries.push_back({std::move(message), {}, {}});
      return true;
    }
    const auto json = core::Json::parse(body, nullptr, false);
    if (!json.is_object()) return false;
    const auto messages = json.find("messages");
    if (messages == json.end() || !messages->is_array()) return false;
    for (const core::Json& value : *messages) {
      Entry entry{read_control_message(value), {}, {}};
      if (!entry.message && value.is_object()) {
        if (auto id = value.find("messageId"); id != value.end() && id->is_string()) {
          entry.message_id = id->get<std::string>();
        }
        // Negative and fractional numbers do not pass this test, so they cannot become a cursor.
        if (auto seq = value.find("sequence"); seq != value.end() && seq->is_number_unsigned()) {
          entry.sequence = seq->get<std::uint64_t>();
        }
      }
      entries.push_back(std::move(entry));
    }
    return true;
  }

  // Messages left over when this returns early have not moved the cursor, so a later poll, even
  // after a restart, asks for them again.
  void handle(const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      if (stop_.stop_requested()) return;
      if (!entry.message) {
        if (!pass_unreadable(entry)) return;
        continue;
      }
      const ControlMessage& message = *entry.message;
      if (!is_ackable_id(message.message_id)) {
        env_.log(fmt::format("p2p control message passed over: unusable id type={} sequence={}",
                             loggable_id(message.message_type), message.sequence));
        record_cursor(message.sequence);
        continue;
      }
      const Outcome outcome = carry_out(message);
      if (outcome == Outcome::failure || outcome == Outcome::retry_later) {
        pause(kMessageFailedPause);
      }
      // Going on to later messages would lose this one: with 7 waiting for a retry, finishing 8
      // would store cursor 8, and the next poll would ask only for what follows 8.
      if (outcome == Outcome::retry_later) return;
      // The cursor moves only after the acknowledgement. In the reverse order, a failed
      // acknowledgement would leave a message that the loop no longer asks for although the server
      // was never told it is done.
      if (!acknowledge(message.message_id)) return;
      offer_attempts_.erase(message.message_id);
      record_cursor(message.sequence);
      if (outcome == Outcome::success) note_session(message);
    }
  }

  // An unreadable message: acknowledged when its id allows, the cursor moved past it when its
  // sequence reads. False when its acknowledgement failed (the rest waits for the next poll).
  bool pass_unreadable(const Entry& entry) {
    env_.log(fmt::format("p2p control message unreadable id={}",
                         loggable_id(entry.message_id.value_or(""))));
    if (entry.message_id && is_ackable_id(*entry.message_id)) {
      if (!acknowledge(*entry.message_id)) return false;
    }
    // With neither a usable id nor a sequence, nothing here marks the message as done; only a
    // later message that moves the cursor can leave it behind.
    if (entry.sequence) record_cursor(*entry.sequence);
    return true;
  }

  bool acknowledge(std::string_view message_id) {
    auto client = loop_client(env_, kRequestLimit);
    if (!client) return false;
    const std::string url = backend::official_url(env_.backend, kControlPath) + "/" +
                            servers::path_segment(message_id) + "/ack";
    const auto sent =
        client->send(loop_request(backend::Method::post, url, *token_, kRequestLimit));
    return sent && sent->success();
  }

  void record_cursor(std::uint64_t sequence) {
    // The maximum keeps the cursor from going back: with 12 stored, a message numbered 9 leaves
    // 12.
    store_control_cursor(env_, std::max(load_control_cursor(env_), sequence));
  }

  void note_session(const ControlMessage& message) {
    const std::string* session = present_session(message);
    if (session == nullptr || !message.generation) return;
    if (message.message_type == "JOIN_RENDEZVOUS" || message.message_type == "HUNT_BOOTSTRAP") {
      observed_[*session] = Observed{*message.generation, 0};
    } else if (is_urgent_control_kind(message.message_type)) {
      observed_.erase(*session);
    }
  }

  Outcome carry_out(const ControlMessage& message) {
    const std::string& type = message.message_type;
    const std::string* session = present_session(message);
    if (type == "HOST_OFFERED") return answer_offer(message);
    // Without a session the remaining kinds have nothing to act on. Success gets them
    // acknowledged, as happens to unknown kinds at the end, so they do not hold up the queue.
    if (session == nullptr) return Outcome::success;
    if (type == "ICE_SIGNAL") {
      deliver_signal(message, *session);
      return Outcome::success;
    }
    if (type == "HUNT_BOOTSTRAP") return bootstrap(message, *session);
    if (type == "JOIN_RENDEZVOUS") {
      return env_.sessions.join_session(*token_, message) ? Outcome::success : Outcome::failure;
    }
    if (type == "REALM_PEER_EXPECTED") {
      if (message.generation)
        (void)env_.sessions.request_peer_refresh(*session, *message.generation);
      return Outcome::success;
    }
    if (type == "REALM_SESSION_LEAVE") {
      const std::string reason = payload_text(message.payload, "reason").value_or("UNKNOWN");
      env_.log("realm session left session=" + loggable_id(*session) +
               " reason=" + loggable_id(reason));
      env_.sessions.emit_realm_notice(reason);
      if (message.generation) (void)env_.sessions.stop_session(*session, *message.generation);
      return Outcome::success;
    }
    if (is_urgent_control_kind(type)) {
      if (message.generation) (void)env_.sessions.stop_session(*session, *message.generation);
      // A missing generation prevents the stop above but not this signal, which needs only the
      // session id and the notice.
      if ((type == "FENCE_NOW" || type == "RETURN_TO_CINDERMOOR") &&
          payload_text(message.payload, "notice") == "HOST_LEFT") {
        env_.sessions.signal_host_lost("backend " + type + " session=" + loggable_id(*session));
      }
      return Outcome::success;
    }
    return Outcome::success;
  }

  void deliver_signal(const ControlMessage& message, const std::string& session) {
    const auto from = payload_text(message.payload, "fromAccountId");
    const auto kind = payload_text(message.payload, "kind");
    const auto data = payload_text(message.payload, "data");
    if (!from || !kind || !data) return;
    // Without a generation nothing is submitted. The caller reports success either way, so an
    // undelivered signal is logged and acknowledged rather than tried again.
    const bool delivered =
        message.generation &&
        env_.sessions.submit_ice_signal(session, *message.generation, *from, *kind, *data);
    if (!delivered) {
      env_.log("co-op signal not delivered (no matching session) kind=" + loggable_id(*kind));
    }
  }

  Outcome answer_offer(const ControlMessage& message) {
    const auto offer = payload_text(message.payload, "offerId");
    if (!offer || !is_host_offer_id(*offer)) {
      env_.log("host offer passed over: no valid offer id message=" +
               loggable_id(message.message_id));
      return Outcome::never_succeeds;
    }
    const auto busy = env_.sessions.host_busy_reason();
    auto answered =
        busy ? answer_host_offer(env_.backend, *token_, *offer, false, *busy)
             : answer_host_offer(env_.backend, *token_, *offer, true, "AUTOMATIC_SELECTION");
    if (answered) return Outcome::success;
    // The count is kept per message across polls. If kHostOfferAttempts were 3, passing failures
    // one and two would return retry_later and the third would give up; a failure that is not
    // transient gives up at once.
    const int attempts = ++offer_attempts_[message.message_id];
    if (answered.error().transient && attempts < kHostOfferAttempts) {
      env_.log(fmt::format("host offer answer failed offer={} attempt={} reason={}", *offer,
                           attempts, answered.error().sentence));
      // Finished messages erase their own entry; this bounds what the others leave behind.
      // Emptying the map takes in this offer's count, which then starts again from one.
      if (offer_attempts_.size() > kOfferAttemptsKept) offer_attempts_.clear();
      return Outcome::retry_later;
    }
    env_.log(fmt::format("host offer answer given up offer={} attempts={} reason={}", *offer,
                         attempts, answered.error().sentence));
    return Outcome::failure;
  }

  Outcome bootstrap(const ControlMessage& message, const std::string& session) {
    // A bootstrap that comes again after a lost acknowledgement finds its session registered and
    // does not start a second host.
    if (env_.sessions.is_registered(session)) return Outcome::success;
    auto fresh = env_.backend.tokens.force_refresh_session(backend::BackendTarget::official());
    if (!fresh) {
      report_host_start_failure(message, session, fresh.error());
      return Outcome::failure;
    }
    // The fresh token replaces the loop's own, so later requests use it too. When the refresh
    // fails, the failure report goes out with the previous token.
    token_ = *std::move(fresh);
    auto started = env_.sessions.bootstrap_host_session(*token_, session);
    if (!started) {
      report_host_start_failure(message, session, started.error());
      return Outcome::failure;
    }
    return Outcome::success;
  }

  void report_host_start_failure(const ControlMessage& message, const std::string& session,
                                 const std::string& sentence) {
    env_.log("host start failed session=" + loggable_id(session) + " reason=" + sentence);
    if (!message.generation) return;
    const std::string_view code = host_start_failure_code(sentence);
    bool delivered = false;
    if (auto client = loop_client(env_, kReportLimit)) {
      nlohmann::ordered_json body;
      body["generation"] = *message.generation;
      body["reason"] = code;
      const auto sent = client->send(loop_request(backend::Method::post,
                                                  hunt_url(env_, session, "/host-start-failed"),
                                                  *token_, kReportLimit, body.dump()));
      delivered = sent && sent->success();
    }
    env_.log(
        fmt::format("host start failure reported session={} generation={} code={} "
                    "delivered={}",
                    loggable_id(session), *message.generation, code, delivered));
  }

  void send_observations() {
    for (auto it = observed_.begin(); it != observed_.end();) {
      const std::string& session = it->first;
      Observed& observed = it->second;
      const bool reachable = env_.sessions.is_registered(session);
      observed.gone = reachable ? 0 : observed.gone + 1;
      if (auto client = loop_client(env_, kReportLimit)) {
        nlohmann::ordered_json body;
        body["generation"] = observed.generation;
        body["hostReachable"] = reachable;
        body["localBridgeAlive"] = reachable;
        body["metricsAvailable"] = false;
        body["observedAt"] = logs::log_time_at(env_.clock.now());
        body["routeKind"] = "UNKNOWN";
        (void)client->send(loop_request(backend::Method::post,
                                        hunt_url(env_, session, "/observation"), *token_,
                                        kReportLimit, body.dump()));
      }
      // One sighting of a registered session clears the count, so only an unbroken row of misses
      // ends the observation. The miss that reaches the limit is still sent before the entry goes.
      if (observed.gone >= kObservationsWhileGone) {
        env_.log("p2p observation ended session=" + loggable_id(session));
        it = observed_.erase(it);
      } else {
        ++it;
      }
    }
  }

  struct Observed {
    std::uint32_t generation = 0;
    std::uint32_t gone = 0;  // observations in a row that found no registered session
  };

  const ControlLoopEnv& env_;
  std::stop_token stop_;
  std::optional<std::string> token_;
  std::chrono::steady_clock::time_point next_presence_;
  std::chrono::steady_clock::time_point next_observation_;
  std::map<std::string, Observed, std::less<>> observed_;
  std::map<std::string, int, std::less<>> offer_attempts_;
  int failures_ = 0;
};

}  // namespace

std::chrono::seconds failure_pause(std::chrono::seconds first, int failures) {
  std::chrono::seconds pause = first;
  // Each failure after the first doubles the pause: starting from 5 seconds, the third failure
  // gives 20, unless the longest pause is shorter. Ending the loop at that limit also keeps a
  // large count from overflowing the value.
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

std::string loggable_id(std::string_view id) {
  std::string text = servers::path_segment(id);
  // Cut after encoding, because encoding can lengthen the text; the end may therefore be half an
  // escape.
  if (text.size() > kLoggedIdLimit) text.resize(kLoggedIdLimit);
  return text;
}

// Failure to find, open or read the settings gives 0, as does a record without a cursor; the next
// poll then asks from the start of the queue.
std::uint64_t load_control_cursor(const ControlLoopEnv& env) {
  const auto path = env.host_settings_path();
  if (!path) return 0;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return 0;
  const auto settings = read_p2p_host_settings(text);
  if (!settings) return 0;
  return settings->control_cursor.value_or(0);
}

void store_control_cursor(const ControlLoopEnv& env, std::uint64_t cursor) {
  const auto path = env.host_settings_path();
  if (!path) return;
  // The temporary file lies in the same folder so that the rename can replace the old file without
  // copying between volumes, and a reader does not meet half-written settings.
  const fs::path temporary = path->parent_path() / kHostSettingsTempFile;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << write_p2p_host_settings(P2PHostSettings{.control_cursor = cursor});
    // Buffered text may fail only when it is flushed, so the stream is closed and checked before
    // the rename. On failure the old cursor stays in place.
    out.close();
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temporary, *path, ec);
}

void p2p_control_loop(const ControlLoopEnv& env, std::stop_token stop) {
  ControlLoop(env, std::move(stop)).run();
}

// The code is drawn from the wording of the sentence, so changing those texts where they are made
// changes what is reported. The first match wins: a sentence with both "launcher protection" and
// "runtime artifact" gives PROTECTION_JOB. Text that matches nothing ends as SERVER_START.
std::string_view host_start_failure_code(std::string_view sentence) {
  if (sentence.starts_with(
          "Co-op is blocked because these game files are not the official ones: ")) {
    return "UNEXPECTED_GAME_FILES";
  }
  if (sentence.find("launcher protection") != std::string_view::npos) return "PROTECTION_JOB";
  if (sentence.find("runtime verification failed") != std::string_view::npos ||
      sentence.find("runtime artifact") != std::string_view::npos) {
    return "RUNTIME_UNVERIFIED";
  }
  return "SERVER_START";
}

}  // namespace ql::coop
