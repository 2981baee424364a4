// The owner of co-op: its state (realm hosting, host presence, the start gate of the background
// threads and p2p_control_stop) and every co-op thread, each a std::jthread stopped by its token
// and joined here. The bodies of the background threads and the hosted sessions are handed in
// (stand-ins until their part of co-op is built); they must outlive the owner.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "coop/background_threads.hpp"
#include "coop/host_sessions.hpp"
#include "coop/host_status.hpp"
#include "coop/presence_state.hpp"
#include "coop/realm/host_state.hpp"
#include "core/marked_lock.hpp"
#include "platform/memory_status.hpp"

namespace ql::coop {

class CoopOwner {
 public:
  CoopOwner(BackgroundThreads& background, HostSessions& host_sessions,
            const platform::MemoryStatusSource& memory = platform::system_memory_status());
  CoopOwner(const CoopOwner&) = delete;
  CoopOwner& operator=(const CoopOwner&) = delete;
  ~CoopOwner();

  BackgroundThreads& background() { return background_; }
  HostSessions& host_sessions() { return host_sessions_; }
  RealmHosting& realm_hosting() { return realm_hosting_; }
  // Host presence's snapshot, cycle lock and world-ready memory reading.
  PresenceState& presence() { return presence_; }
  // The co-op switch and the last presence check as the host settings view reads them; null
  // until Play's wiring binds the co-op switch (the view then shows co-op off, nothing checked).
  const HostStatus* host_status() const { return host_status_.load(); }
  // Binds the reading; `status` must outlive the binding (bind null before it goes).
  void bind_host_status(const HostStatus* status) { host_status_.store(status); }
  // The start gate of the two background threads: true once they were started.
  core::MarkedLock<bool>& p2p_threads_started() { return p2p_threads_started_; }

  // p2p_control_stop: requested once, by the exit clean-up; it only ever moves from false to
  // true.
  bool p2p_control_stop_requested() const { return p2p_control_stop_.stop_requested(); }
  // Requests p2p_control_stop and the stop of every background thread; true when this call was
  // the one that requested it.
  bool request_p2p_control_stop();

  // Starts a background thread running `body` with its own stop token, which p2p_control_stop
  // and stop() request. Starts nothing once either was requested. Throws std::system_error when
  // the thread cannot be created.
  void start_background_thread(std::function<void(std::stop_token)> body);

  // Starts a co-op thread running `body` with its own stop token (the realm heartbeat and
  // watchdog, for one); answers the thread's stop source, which whoever ends that work requests.
  // stop() requests it too; p2p_control_stop does not. Answers a source already stopped, starting
  // nothing, after stop(). Throws std::system_error when the thread cannot be created.
  std::stop_source start_thread(std::function<void(std::stop_token)> body);

  // Requests the stop of every thread and joins them, the newest first; nothing starts after it.
  void stop();

 private:
  BackgroundThreads& background_;
  HostSessions& host_sessions_;
  RealmHosting realm_hosting_;
  PresenceState presence_;
  std::atomic<const HostStatus*> host_status_{nullptr};
  core::MarkedLock<bool> p2p_threads_started_{false};
  std::stop_source p2p_control_stop_;
  struct Thread {
    std::jthread thread;
    bool background = false;  // a background thread, which p2p_control_stop ends
  };
  std::mutex threads_mutex_;
  bool stopped_ = false;         // guarded by threads_mutex_
  std::vector<Thread> threads_;  // guarded by threads_mutex_
};

}  // namespace ql::coop
