/*
 * Reports to the official backend, from a background thread per launch, that the account is on a
 * realm, and logs what comes back. start creates the thread, which runs run_realm_presence:
 * heartbeats while the game is recorded, then possibly a leave. stop only signals the thread,
 * while shutdown signals and joins. The mutex guards the list and the current thread; the flags
 * the threads share with it are atomic.
 */
#include "servers/realm_presence.hpp"

#include <utility>

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::servers {
namespace {

std::optional<std::string> summary_from_json(const backend::Json& value,
                                             std::string_view realm_name) {
  backend::RecordReader view(value);
  const backend::Json* realm = view.optional_object("realm", backend::NullMeans::absent);
  if (!view.ok()) return std::nullopt;
  // No realm is a valid answer, not a malformed one: it becomes its own summary, logged like any
  // other.
  if (realm == nullptr) return no_presence_summary(realm_name);
  backend::RecordReader r(*realm);
  const std::string name = r.text("name");
  const bool serving = r.boolean("serving");
  const bool hub_ready = r.boolean("hubReady");
  const bool host_online = r.boolean("hostOnline");
  if (!r.ok()) return std::nullopt;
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

std::optional<std::string> read_presence_summary(std::string_view body,
                                                 std::string_view realm_name) {
  return backend::read_strict(body, [realm_name](const backend::Json& value) {
    return summary_from_json(value, realm_name);
  });
}

std::expected<backend::Response, std::string> post_realm_presence(
    const backend::OfficialBackend& realm, std::string_view path) {
  backend::Request request =
      backend::make_request(backend::Method::post, backend::official_url(realm, path));
  backend::set_json_body(request, backend::OrderedJson::object());
  auto sent = backend::send_official_authorised(realm, request, kPresenceUnreachable);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (sent->success()) return sent;
  const std::string_view body = sent->body_complete ? std::string_view(sent->body) : "";
  // A deactivation notice takes precedence over the bare status sentence.
  if (auto notice = backend::read_deactivation_notice(body)) return std::unexpected(*notice);
  return std::unexpected(presence_status_sentence(sent->status));
}

void run_realm_presence(const PresenceEnv& env, std::string realm_name,
                        std::optional<std::filesystem::path> log_folder, std::stop_token stop,
                        const std::atomic<bool>& leave_wanted) {
  // The folder of the session the thread started in, else whichever is current now.
  const auto log = [&](std::string_view line) {
    auto folder = log_folder ? log_folder : env.log.session_folder();
    if (folder) env.log.append(*folder, line);
  };
  const auto game_recorded = [&] { return env.launched_game_pid.load() != 0; };

  std::optional<std::string> last_summary;
  if (game_recorded()) {
    // The wait comes first, so the first heartbeat goes out one period after the start. The game
    // is checked again after the wait, so one that ended meanwhile gets no further heartbeat.
    while (env.wait.wait_for(kPresenceInterval, stop) && game_recorded()) {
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
      // Each failure is logged, but a summary only when it differs from the last one logged. A
      // failure leaves last_summary alone: the answers A, A, failure, A log A once and the failure
      // once.
      if (!summary) {
        log(std::string(kHeartbeatFailedPrefix) + summary.error());
      } else if (last_summary != *summary) {
        log(std::string(kPresenceLinePrefix) + *summary);
        last_summary = *std::move(summary);
      }
    }
  }
  // Reached after a stop, after the game ended by itself, or at once when no game was recorded at
  // the start. A null launcher_closing counts as not closing.
  if (!leave_wanted.load() || (env.launcher_closing != nullptr && env.launcher_closing->load())) {
    return;
  }
  const auto left = post_realm_presence(env.backend, kLeavePath);
  log(left ? std::string(kLeftLine) : std::string(kLeaveFailedPrefix) + left.error());
}

void RealmPresence::shutdown() {
  std::list<Thread> threads;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    // Cleared before the stop request below, so the thread finds no leave wanted when its wait
    // ends.
    if (current_ != nullptr) current_->leave_wanted.store(false);
    current_ = nullptr;
    // The threads are joined outside the lock, so stop and running need not wait for a request to
    // finish. Swapping a std::list keeps its nodes in place, so the slot each thread refers to
    // stays valid.
    threads.swap(threads_);
  }
  // All are asked to stop before the first join, so they wind down side by side and not one after
  // another.
  for (Thread& t : threads) t.thread.request_stop();
  for (Thread& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void RealmPresence::start(std::string realm_name) {
  // Taken now, so the thread keeps writing to this launch's log even if a later launch opens
  // another session.
  auto log_folder = env_.log.session_folder();
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  // The thread of the launch before leaves at once.
  if (current_ != nullptr) current_->thread.request_stop();
  current_ = nullptr;
  // Threads that have ended are joined (at once) and forgotten.
  threads_.remove_if([](Thread& t) {
    // done is the last thing a thread sets, so joining here does not hold the lock for a request.
    // Threads still sending their leave stay in the list for a later start or shutdown.
    if (!t.done.load()) return false;
    if (t.thread.joinable()) t.thread.join();
    return true;
  });
  // The thread keeps a reference to its slot, which needs a container whose elements never move; a
  // vector could reallocate under it.
  Thread& slot = threads_.emplace_back();
  try {
    slot.thread = std::jthread([this, &slot, realm_name = std::move(realm_name),
                                log_folder = std::move(log_folder)](std::stop_token stop) mutable {
      run_realm_presence(env_, std::move(realm_name), std::move(log_folder), std::move(stop),
                         slot.leave_wanted);
      slot.done.store(true);
    });
    current_ = &slot;
  } catch (const std::system_error&) {
    // The game has already started; without a thread the backend expires the presence itself.
    threads_.pop_back();
  }
}

void RealmPresence::stop() {
  std::lock_guard lock(mutex_);
  // Does not join: the thread still has its leave to send, and the caller should not wait for it.
  // It stays in threads_ and counts as running until done.
  if (current_ != nullptr) current_->thread.request_stop();
  current_ = nullptr;
}

bool RealmPresence::running() const {
  std::lock_guard lock(mutex_);
  for (const Thread& t : threads_) {
    if (!t.done.load()) return true;
  }
  return false;
}

}  // namespace ql::servers
