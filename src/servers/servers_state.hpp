// The server list's process-wide state: the locks of servers.json and of the warning choices,
// the local servers accepted in this run and the counter behind new ids. The composition root
// creates one and hands it down with the folders it works in.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/marked_lock.hpp"
#include "platform/folders.hpp"

namespace ql::servers {

class ServersState {
 public:
  ServersState() = default;
  ServersState(const ServersState&) = delete;
  ServersState& operator=(const ServersState&) = delete;

  // Held from before servers.json is read until it is written (or the change is given up).
  // A failed holder's unwinding releases it, so the next caller carries on as usual.
  std::mutex servers_file_lock;
  // Held while local-server-consent.json is read, changed and written; taken before the lock of
  // acknowledged_servers, never after it.
  std::mutex consent_file_lock;
  // The local servers whose warning was accepted in this run.
  core::MarkedLock<std::set<std::string, std::less<>>> acknowledged_servers;
  // Feeds new server ids.
  std::atomic<std::uint32_t> server_id_counter{0};
};

// Where the server list lives and what it needs from the rest of the launcher. `state` may be
// null for readers; changes then answer that the server list task stopped.
struct ServersEnv {
  const platform::KnownFolders* folders = nullptr;
  // The official backend's address (the official server's backendUrl).
  std::string_view official_url;
  ServersState* state = nullptr;
};

}  // namespace ql::servers
