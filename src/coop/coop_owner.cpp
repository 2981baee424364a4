/*
 * Keeps every co-op thread in one list under threads_mutex_ and ends them by two routes. The
 * control stop only requests the stop of threads marked background and joins none, while stop()
 * takes the whole list, requests every stop and joins. Both starters check for a stop under that
 * mutex, so no thread joins the list once stop() has emptied it.
 */
#include "coop/coop_owner.hpp"

#include <ranges>
#include <utility>

namespace ql::coop {

CoopOwner::CoopOwner(BackgroundThreads& background, HostSessions& host_sessions,
                     const platform::MemoryStatusSource& memory)
    : background_(background), host_sessions_(host_sessions), realm_hosting_(memory) {}

CoopOwner::~CoopOwner() {
  stop();
}

bool CoopOwner::request_p2p_control_stop() {
  const bool first = p2p_control_stop_.request_stop();
  std::lock_guard lock(threads_mutex_);
  for (auto& thread : threads_) {
    if (thread.background) thread.thread.request_stop();
  }
  return first;
}

void CoopOwner::start_background_thread(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threads_mutex_);
  // Looked at under the lock that request_p2p_control_stop takes after requesting: a thread
  // either starts before its stop request reaches every thread, or not at all.
  if (stopped_ || p2p_control_stop_.stop_requested()) return;
  threads_.push_back(Thread{.thread = std::jthread([body = std::move(body)](std::stop_token stop) {
                              body(std::move(stop));
                            }),
                            .background = true});
}

std::stop_source CoopOwner::start_thread(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threads_mutex_);
  if (stopped_) {
    std::stop_source stopped;
    stopped.request_stop();
    return stopped;
  }
  threads_.push_back(Thread{.thread = std::jthread([body = std::move(body)](std::stop_token stop) {
                              body(std::move(stop));
                            }),
                            .background = false});
  // Shares the thread's stop state, so it still works after stop() has moved the thread out of the
  // list.
  return threads_.back().thread.get_stop_source();
}

void CoopOwner::stop() {
  std::vector<Thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    stopped_ = true;
    // Taken out so that the joins run without the mutex: a body calling start_thread meanwhile
    // gets a stopped source instead of a deadlock.
    threads.swap(threads_);
  }
  // All stops are requested before the first join, so the threads wind down side by side.
  for (auto& thread : threads) thread.thread.request_stop();
  for (auto& thread : std::views::reverse(threads)) {
    if (thread.thread.joinable()) thread.thread.join();
  }
}

}  // namespace ql::coop
