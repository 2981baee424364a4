/*
 * Keeps a realm's presence alive at the backend while a game is recorded, and sends a leave
 * afterwards. RealmPresence::start gives each session its own PresenceStop and a thread in
 * run_realm_presence, which waits, posts a heartbeat and logs the outcome. A later start() or
 * stop() wakes that thread through the shared PresenceStop; the destructor does so without the
 * leave and then joins. sender_mutex_ guards the current stop channel and threads_mutex_ the list
 * of threads.
 */
#include "servers/presence.hpp"

#include <utility>

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::servers {
namespace {

class RealPresenceTimer final : public PresenceTimer {
 public:
  bool wait_for_stop(PresenceStop& stop, std::chrono::milliseconds period) override {
    return stop.wait_for(period);
  }
};

std::optional<std::string> summary_from_json(const backend::Json& value,
                                             std::string_view realm_name) {
  backend::RecordReader view(value);
  const backend::Json* realm = view.optional_object("realm", backend::NullMeans::absent);
  // This must come before the null test, or an answer that failed to read would pass for one
  // without a realm.
  if (!view.ok()) return std::nullopt;
  if (realm == nullptr) return no_presence_summary(realm_name);
  backend::RecordReader r(*realm);
  const std::string name = r.text("name");
  const bool serving = r.boolean("serving");
  const bool hub_ready = r.boolean("hubReady");
  const bool host_online = r.boolean("hostOnline");
  if (!r.ok()) return std::nullopt;
  // The name is the one in the answer, giving for example "ember-hold hostOnline=true
  // serving=false hubReady=false".
  return fmt::format("{} hostOnline={} serving={} hubReady={}", name, host_online, serving,
                     hub_ready);
}

}  // namespace

std::string no_presence_summary(std::string_view realm_name) {
  return fmt::format("{}: no realm presence yet (the game login binds it)", realm_name);
}

std::string presence_status_sentence(long status) {
  return fmt::format("the server answered {}", status);
}

// The flag is set under the mutex so that a thread about to wait cannot miss the wake-up. It stays
// set, so a wait begun later returns at once.
void PresenceStop::disconnect() {
  {
    std::lock_guard lock(mutex_);
    disconnected_ = true;
  }
  changed_.notify_all();
}

// The wish to leave is withdrawn before the wake-up, so the woken thread already sees it. The lock
// is released first because disconnect() takes the same mutex.
void PresenceStop::disconnect_without_leave() {
  {
    std::lock_guard lock(mutex_);
    leave_wanted_ = false;
  }
  disconnect();
}

bool PresenceStop::leave_wanted() const {
  std::lock_guard lock(mutex_);
  return leave_wanted_;
}

bool PresenceStop::disconnected() const {
  std::lock_guard lock(mutex_);
  return disconnected_;
}

// True means stopped, false that the period ran out. The predicate handles spurious wake-ups and a
// disconnect that came before the wait.
bool PresenceStop::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, period, [this] { return disconnected_; });
}

PresenceTimer& real_presence_timer() {
  static RealPresenceTimer timer;
  return timer;
}

std::optional<std::string> read_presence_summary(std::string_view body,
                                                 std::string_view realm_name) {
  return backend::read_strict(body, [realm_name](const backend::Json& value) {
    return summary_from_json(value, realm_name);
  });
}

std::expected<backend::Response, std::string> post_realm_presence(const RealmBackend& realm,
                                                                  std::string_view path) {
  backend::Request request =
      backend::make_request(backend::Method::post, official_url(realm, path));
  backend::set_json_body(request, backend::OrderedJson::object());
  auto sent = send_official_authorised(realm, request, kPresenceUnreachable);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (sent->success()) return sent;
  const std::string_view body = sent->body_complete ? std::string_view(sent->body) : "";
  // A deactivation notice found in a complete body takes precedence over the plain status
  // sentence.
  if (auto notice = backend::read_deactivation_notice(body)) return std::unexpected(*notice);
  return std::unexpected(presence_status_sentence(sent->status));
}

void run_realm_presence(const PresenceEnv& env, std::string realm_name,
                        std::optional<std::filesystem::path> log_folder,
                        std::shared_ptr<PresenceStop> stop) {
  // The folder of the session the thread started in, else whichever is current now.
  const auto log = [&](std::string_view line) {
    auto folder = log_folder ? log_folder : env.log.session_folder();
    // With no folder known, the line is dropped.
    if (folder) env.log.append(*folder, line);
  };
  const auto game_recorded = [&] { return env.launched_game_pid.load() != 0; };

  std::optional<std::string> last_summary;
  // Without a recorded game the heartbeats are skipped, but the leave below is still considered.
  if (game_recorded()) {
    // The wait comes first, so the first heartbeat goes out one interval after the start. The game
    // is checked again after each wait, so none is sent for a game that ended meanwhile.
    while (!env.timer.wait_for_stop(*stop, kPresenceInterval) && game_recorded()) {
      auto answer = post_realm_presence(env.backend, kHeartbeatPath);
      std::expected<std::string, std::string> summary = std::unexpected(std::string());
      if (!answer) {
        summary = std::unexpected(std::move(answer.error()));
      } else if (auto read = answer->body_complete ? read_presence_summary(answer->body, realm_name)
                                                   : std::nullopt) {
        summary = *std::move(read);
      } else {
        summary = std::unexpected(std::string(kPresenceMalformed));
      }
      if (!summary) {
        // Failures are logged every time and leave last_summary alone, so an unchanged summary
        // after a failure is not logged again.
        log(std::string(kHeartbeatFailedPrefix) + summary.error());
      } else if (last_summary != *summary) {
        log(std::string(kPresenceLinePrefix) + *summary);
        last_summary = *std::move(summary);
      }
    }
  }
  // Also reached when the game ended by itself, so a leave does not depend on stop() being called.
  if (!stop->leave_wanted() || (env.launcher_closing != nullptr && env.launcher_closing->load())) {
    return;
  }
  const auto left = post_realm_presence(env.backend, kLeavePath);
  log(left ? std::string(kLeftLine) : std::string(kLeaveFailedPrefix) + left.error());
}

RealmPresence::~RealmPresence() {
  std::shared_ptr<PresenceStop> taken;
  {
    std::lock_guard lock(sender_mutex_);
    taken = std::exchange(sender_, nullptr);
  }
  // The wake-up must precede the joins below, which would otherwise wait for the game to end.
  if (taken) taken->disconnect_without_leave();
  std::list<Thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is taken out so that the joins run without the lock. Swapping lists keeps their
    // elements in place, so the `slot` reference held by a running thread stays valid.
    threads.swap(threads_);
  }
  for (Thread& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void RealmPresence::start(std::string realm_name) {
  auto stop_channel = std::make_shared<PresenceStop>();
  std::shared_ptr<PresenceStop> previous;
  {
    std::lock_guard lock(sender_mutex_);
    previous = std::exchange(sender_, stop_channel);
  }
  // The earlier session is told to stop but not waited for; its thread may still send its leave
  // while the new one starts.
  if (previous) previous->disconnect();

  auto log_folder = env_.log.session_folder();
  std::lock_guard lock(threads_mutex_);
  // Threads that have ended are joined (at once) and forgotten.
  threads_.remove_if([](Thread& t) {
    if (!t.done.load()) return false;
    if (t.thread.joinable()) t.thread.join();
    return true;
  });
  // A list keeps the address of this element as others come and go, which the thread relies on to
  // set `done`. The lock is held until the thread is stored.
  Thread& slot = threads_.emplace_back();
  try {
    slot.thread = std::jthread([this, &slot, realm_name = std::move(realm_name),
                                log_folder = std::move(log_folder), stop_channel]() mutable {
      run_realm_presence(env_, std::move(realm_name), std::move(log_folder),
                         std::move(stop_channel));
      slot.done.store(true);
    });
  } catch (const std::system_error&) {
    // The game has already started; without a thread the backend expires the presence itself.
    threads_.pop_back();
    std::lock_guard sender_lock(sender_mutex_);
    // Another start() may have installed its own channel by now, which must stay. Here
    // sender_mutex_ is taken while threads_mutex_ is held, so the opposite nesting could deadlock.
    if (sender_ == stop_channel) sender_.reset();
  }
}

void RealmPresence::stop() {
  std::shared_ptr<PresenceStop> taken;
  {
    std::lock_guard lock(sender_mutex_);
    // Emptying the slot makes a second stop() do nothing. The call returns without waiting, so
    // running() can stay true until the leave has been tried.
    taken = std::exchange(sender_, nullptr);
  }
  if (taken) taken->disconnect();
}

bool RealmPresence::running() const {
  std::lock_guard lock(threads_mutex_);
  for (const Thread& t : threads_) {
    if (!t.done.load()) return true;
  }
  return false;
}

}  // namespace ql::servers
