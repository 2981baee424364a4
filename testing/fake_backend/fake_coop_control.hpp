// The fake backend's co-op control side (routes_p2p.cpp), authorised by the bearer rule of the
// account store, over one in-memory control queue that tests fill and inspect (copies share it):
// - GET /launcher/v1/p2p/control?afterSequence=<n>&waitMs=<ms> answers {"messages": [...]}: the
//   queued messages not yet acknowledged whose sequence is above n (a message without an
//   unsigned sequence always), in queue order. With none it holds the request until a message is
//   pushed, waitMs ran out or the hold limit (set_poll_hold) did, and answers the empty list.
// - POST /launcher/v1/p2p/control/<messageId>/ack removes the message (the first with that id)
//   and answers 204; 404 CONTROL_MESSAGE_NOT_FOUND for an id not queued.
// - POST /launcher/v1/p2p/host-presence wants a presence report (an application/json object
//   with the report's keys, else 400 VALIDATION_FAILED), keeps it and answers {artifactsVerified:
//   the report's runtimeSupported and the fake's verification flag, zodudVerified: false}.
// - POST /launcher/v1/p2p/host-offers/<offerId>/respond wants {accept: boolean, reason: string
//   or null}, keeps it and answers 204.
// - POST /launcher/v1/p2p/hunts/<session>/observation and .../host-start-failed keep their
//   bodies and answer 204; the other session routes are the FakeP2pHunts ones.
// - GET /launcher/v1/policy answers the default policy with co-op on ("coopHunts": true).
// One-off answers (errors, delays) are scripted with FakeBackend::push and set on exact paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

inline constexpr std::string_view kControlPollPath = "/launcher/v1/p2p/control";
inline constexpr std::string_view kFakeHostPresencePath = "/launcher/v1/p2p/host-presence";

// One answer of a host offer, or one observation or host-start failure of a session.
struct FakeCoopReport {
  std::string id;    // the offer id, or the session id
  std::string body;  // as sent
  bool operator==(const FakeCoopReport&) const = default;
};

class FakeCoopControl {
 public:
  FakeCoopControl();

  // The control routes, with `hunts` answering the other co-op session routes.
  RouteTable routes(const FakeAccounts& accounts, const FakeP2pHunts& hunts = FakeP2pHunts()) const;

  // Queues one message as JSON text, sent as it stands (it may be malformed on purpose).
  void push_message(std::string json);
  // Queues a well-formed message.
  void push_message(std::string message_id, std::uint64_t sequence, std::string message_type,
                    std::string payload_json = "{}", std::string session_id = "",
                    std::optional<std::uint32_t> generation = std::nullopt);
  // The longest a poll with nothing to answer is held (default 5 s).
  void set_poll_hold(std::chrono::milliseconds hold);
  // Called at the start of every poll, before it is answered (a test moves its clock here).
  void on_poll(std::function<void()> hook);
  // Whether the backend accepts the reported co-op files (default true).
  void set_artifacts_verified(bool verified);

  // The afterSequence of every poll, in order.
  std::vector<std::uint64_t> polls() const;
  // The acknowledged message ids, in order (ids not queued included).
  std::vector<std::string> acks() const;
  // The queued messages not yet acknowledged.
  std::size_t queued() const;
  std::vector<std::string> presence_reports() const;
  std::vector<FakeCoopReport> offer_answers() const;
  std::vector<FakeCoopReport> observations() const;
  std::vector<FakeCoopReport> host_start_failures() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The default policy with co-op on.
std::string coop_policy_body();

}  // namespace ql::testing
